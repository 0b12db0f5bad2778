// The window over a Secret Service that never answers: it appears at once, stays responsive and says,
// after a few seconds, that the saved phones cannot be read.
#include "ModelRig.h"
#include "SwallowingSecretService.h"
#include "TavloCore/pairing/PairingPorts.h"
#include "app/engine/ComputerIdentity.h"
#include "app/engine/ReceiverEngine.h"
#include "app/model/DeferredEngine.h"
#include "app/views/MacView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace tavlo {
namespace {

// Ends the child without unwinding: the keychain calls still waiting are never joined, and the test
// bus must not go away under them.
[[noreturn]] void finish(int code) {
    std::fflush(stderr);
    std::_Exit(code);
}

// The child's findings, as its exit status: 0 when all held.
[[noreturn]] void windowOverAHungKeyring() {
    test::SecretServiceSession bus(false);
    test::SwallowingSecretService swallower(bus.address());
    auto engine = std::make_shared<DeferredEngine>([] {
        return ReceiverEngine::create(ReceiverEngine::Options{
            PairingPorts::discovery, ComputerIdentity::loadOrCreateIdentifier(), "Test computer", [] {
                return LocalNetwork::Scan{{0x7F000001}, {}};
            }});
    });
    test::ModelRig rig(engine);

    QElapsedTimer clock;
    clock.start();
    MacView window(*rig.model);
    window.show();
    QApplication::processEvents();
    const qint64 shownAfter = clock.elapsed();
    if (!window.isVisible() || shownAfter > 2000) {
        std::fprintf(stderr, "the window took %lld ms\n", (long long)shownAfter);
        finish(1);
    }

    // Responsive: a 50 ms timer keeps its pace while the keychain calls hang.
    qint64 last = clock.elapsed();
    qint64 longestGap = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    beat.start(50);
    QTest::qWait(int(MacModel::phonesUnreadableSeconds * 1000));
    rig.clock->advance(MacModel::phonesUnreadableSeconds);
    QApplication::processEvents();
    if (longestGap > 500) {
        std::fprintf(stderr, "the main thread stood still for %lld ms\n", (long long)longestGap);
        finish(2);
    }
    if (rig.model->message() != MacModel::phonesUnreadableText) {
        std::fprintf(stderr, "message: %s\n", rig.model->message().toUtf8().constData());
        finish(3);
    }
    // The user can still pair: the code card and its link field are there and take input.
    auto* field = window.findChild<QLineEdit*>("linkField");
    if (!field || !field->isVisibleTo(&window))
        finish(4);
    QTest::keyClicks(field, "tvl://");
    if (rig.model->linkText() != "tvl://")
        finish(5);
    finish(0);
}

TEST(HungKeyring, TheWindowAppearsAtOnceAndSaysThePhonesCannotBeRead) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    // GLib binds its session bus once per process: the hung one gets a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(windowOverAHungKeyring(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tavlo
