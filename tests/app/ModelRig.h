#pragma once

#include "FakeCameraSystem.h"
#include "ManualScheduler.h"
#include "QtPrinting.h"
#include "SecretServiceSession.h"
#include "StandInEngine.h"
#include "TavloCore/pairing/Keychain.h"
#include "app/model/MacModel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <vector>

namespace tavlo::test {

inline SavedPhone phone(uint8_t fill, std::string name) {
    return SavedPhone{Bytes(16, fill), std::move(name)};
}

inline FoundPhone foundPhone(uint8_t fill, uint16_t port, std::string name = {}) {
    return FoundPhone{0x7F000001, port, Bytes(16, fill), std::move(name)};
}

// The saved phones as stored in the keychain.
inline std::vector<SavedPhone> storedPhones() {
    auto blob = Keychain::load(Keychain::phonesAccount);
    return blob ? SavedPhone::decode(*blob) : std::vector<SavedPhone>{};
}

// The stored phones once they are `awaited` (the model writes them off the main thread), or as they
// are after two seconds.
inline std::vector<SavedPhone> storedPhones(const std::vector<SavedPhone>& awaited) {
    QDeadlineTimer deadline(2000);
    std::vector<SavedPhone> stored = storedPhones();
    while (stored != awaited && !deadline.hasExpired()) {
        QThread::msleep(5);
        stored = storedPhones();
    }
    return stored;
}

// A model with a stand-in engine, a hand-moved clock, a camera situation of the test's choosing, an
// opener that records what it is asked to open, and its login item in a private directory.
struct ModelRig {
    explicit ModelRig(SiteSettings site = loopbackSite()) : ModelRig(nullptr, std::move(site)) {}

    // With `real` as the engine instead of a stand-in (then `engine` is null).
    explicit ModelRig(std::shared_ptr<ReceiverEngineInterface> real, SiteSettings site = loopbackSite()) {
        std::shared_ptr<ReceiverEngineInterface> chosen = real;
        if (!chosen) {
            auto standIn = std::make_shared<StandInEngine>();
            engine = standIn.get();
            chosen = standIn;
        }
        auto scheduler = std::make_unique<ManualScheduler>();
        auto fakeCamera = std::make_unique<FakeCameraSystem>();
        clock = scheduler.get();
        camera = fakeCamera.get();
        MacModel::Services services{
            std::move(chosen),
            std::move(fakeCamera),
            std::move(scheduler),
            std::move(site),
            LoginItem(directory.filePath("autostart/tavlo.desktop"), "/opt/tavlo/tavlo"),
            [this](const QUrl& address) {
                opened.push_back(address);
                return openSucceeds;
            },
            [this] { return networkAllowed; }};
        model = std::make_unique<MacModel>(std::move(services));
    }

    // No server answers on port 1 of this computer: update checks fail at once and silently.
    static SiteSettings loopbackSite() {
        return SiteSettings{QUrl("http://127.0.0.1:1/"), "help@example.org"};
    }

    // Saved phones in the keychain, then start() with the engine's start-up calls forgotten.
    void startWith(const std::vector<SavedPhone>& saved) {
        if (saved.empty())
            Keychain::deleteItem(Keychain::phonesAccount);
        else
            Keychain::save(SavedPhone::encode(saved), Keychain::phonesAccount);
        model->start();
        waitForPhones();
        if (engine)
            engine->take();
    }

    // Lets the keychain's answer reach the model (it is read off the main thread). Generous: a
    // keyring daemon starting on a loaded machine can take seconds.
    void waitForPhones() {
        QDeadlineTimer deadline(30000);
        while (!model->phonesReady() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(model->phonesReady()) << "the keychain did not answer";
        // What the answer set off, such as widgets shown later by their layouts.
        QCoreApplication::processEvents();
    }

    QTemporaryDir directory;
    StandInEngine* engine = nullptr;
    ManualScheduler* clock = nullptr;
    FakeCameraSystem* camera = nullptr;
    std::vector<QUrl> opened;
    bool openSucceeds = true;
    bool networkAllowed = true;
    std::unique_ptr<MacModel> model;
};

} // namespace tavlo::test
