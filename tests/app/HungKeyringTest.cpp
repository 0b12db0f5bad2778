// The window over a Secret Service that never answers: it appears at once, stays responsive and says,
// after a few seconds, that the saved phones cannot be read; a phone paired meanwhile streams at once.
#include "ModelRig.h"
#include "PhoneProcess.h"
#include "SwallowingSecretService.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/net/UDPSocket.h"
#include "TavloCore/pairing/PairingPorts.h"
#include "app/engine/ComputerIdentity.h"
#include "app/engine/ReceiverEngine.h"
#include "app/model/DeferredEngine.h"
#include "app/views/MacView.h"
#include "support/FinishChild.h"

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
    auto* laterSection = new QWidget;
    window.addSection(laterSection);
    window.show();
    QApplication::processEvents();
    const qint64 shownAfter = clock.elapsed();
    if (!window.isVisible() || shownAfter > 2000) {
        std::fprintf(stderr, "the window took %lld ms\n", (long long)shownAfter);
        test::finishChild(1);
    }
    // Until the keyring answers, the window says it is reading the phones, and shows nothing else.
    auto* reading = window.findChild<QWidget*>("readingPhones");
    if (!reading || !reading->isVisibleTo(&window) || laterSection->isVisibleTo(&window))
        test::finishChild(6);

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
        test::finishChild(2);
    }
    if (rig.model->message() != MacModel::phonesUnreadableText) {
        std::fprintf(stderr, "message: %s\n", rig.model->message().toUtf8().constData());
        test::finishChild(3);
    }
    // The user can still pair: the code card and its link field are there and take input.
    auto* field = window.findChild<QLineEdit*>("linkField");
    if (!field || !field->isVisibleTo(&window))
        test::finishChild(4);
    QTest::keyClicks(field, "tvl://");
    if (rig.model->linkText() != "tvl://")
        test::finishChild(5);
    test::finishChild(0);
}

uint16_t freeTcpPort() {
    return TCPListener(0).port();
}
uint16_t freeUdpPort() {
    return UDPSocket(0, false, false).port();
}

// Pairs a real phone program by its scanned code over the hung keyring: the phone streams within a
// few seconds of the start, and the window says later that it cannot be saved.
[[noreturn]] void pairingOverAHungKeyring() {
    test::SecretServiceSession bus(false);
    test::SwallowingSecretService swallower(bus.address());
    const uint16_t discoveryPort = freeUdpPort();
    auto engine = std::make_shared<DeferredEngine>([discoveryPort] {
        return ReceiverEngine::create(ReceiverEngine::Options{
            discoveryPort, ComputerIdentity::loadOrCreateIdentifier(), "Test computer", [] {
                return LocalNetwork::Scan{{0x7F000001}, {}};
            }});
    });
    test::ModelRig rig(engine);
    test::PhoneProcess phone{freeTcpPort(), discoveryPort, true};
    QElapsedTimer clock;
    clock.start();
    // The phone holds this child's output pipe: it ends first.
    auto end = [&](int code, const char* what) {
        if (what)
            std::fprintf(stderr, "%s after %lld ms; message: %s\n", what, (long long)clock.elapsed(),
                         rig.model->message().toUtf8().constData());
        phone.stop();
        test::finishChild(code);
    };
    rig.model->start();
    // The saved phones cannot be read: the code comes once the window says so.
    rig.clock->advance(MacModel::phonesUnreadableSeconds);
    if (!QTest::qWaitFor([&] { return !rig.model->qrText().isEmpty(); }, 10000))
        end(1, "no pairing code");
    if (!phone.start(rig.model->qrText()))
        end(2, "the phone did not start");
    if (!QTest::qWaitFor([&] { return rig.model->live(); }, 15000))
        end(3, "not streaming");
    const qint64 liveAfter = clock.elapsed();
    if (liveAfter > 10000) {
        std::fprintf(stderr, "streaming only after %lld ms\n", (long long)liveAfter);
        end(4, nullptr);
    }
    if (rig.model->phones().size() != 1)
        end(5, "the phone is not in the list");
    // Its save hangs: after a while the window says so, and the phone streams on.
    rig.clock->advance(MacModel::phonesUnsavedSeconds);
    if (rig.model->message() != MacModel::phonesUnsavedText || !rig.model->live())
        end(6, "no word of the save");
    phone.stop();
    test::finishChild(0);
}

TEST(HungKeyring, PairingStreamsAtOnceAndSaysThePhoneCannotBeSaved) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(pairingOverAHungKeyring(), ::testing::ExitedWithCode(0), "");
}

// A session bus without a Secret Service: every save fails at once. The window says so, and says it
// again once the stream has taken the line over.
[[noreturn]] void pairingWithoutAKeyring() {
    test::SecretServiceSession bus(false);
    test::ModelRig rig;
    rig.model->start();
    rig.engine->paired(test::foundPhone(0x11, 5960));
    if (!QTest::qWaitFor([&] { return rig.model->message() == MacModel::phonesUnsavedText; }, 5000))
        test::finishChild(1);
    using Event = StreamClient::Event;
    rig.engine->event(Event::authenticated());
    rig.engine->event(Event::streaming(1920, 1080, 30, 0));
    if (!rig.model->live() || !rig.model->message().isEmpty())
        test::finishChild(2);
    rig.clock->advance(MacModel::phonesUnsavedSeconds);
    if (rig.model->message() != MacModel::phonesUnsavedText || !rig.model->live())
        test::finishChild(3);
    if (rig.model->phones().size() != 1)
        test::finishChild(4);
    test::finishChild(0);
}

TEST(HungKeyring, AFailedSaveIsSaidWhileThePhoneStreams) {
    if (auto reason = test::SecretServiceSession::unavailable())
        GTEST_SKIP() << *reason;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(pairingWithoutAKeyring(), ::testing::ExitedWithCode(0), "");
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
