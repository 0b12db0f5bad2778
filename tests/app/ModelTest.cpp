#include "ModelRig.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <cstdlib>
#include <string>
#include <vector>

namespace tavlo {
namespace {

using test::foundPhone;
using test::phone;
using test::storedPhones;
using Event = StreamClient::Event;
using Calls = std::vector<std::string>;

// The separator the model puts between width and height: a multiplication sign with a space on
// each side, not the letter x.
const QString times = QString::fromUtf8(" \u00D7 ");

// Each test gets its own rig with a model not yet started, and calls startWith() or start()
// itself. model refers to an object the rig owns, so it must stay declared after rig: members are
// initialised in that order.
class ModelTest : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running as well, so a machine without a usable secret
    // service reports skipped tests instead of keychain failures.
    void SetUp() override {
        if (auto reason = test::SecretServiceSession::unavailable())
            GTEST_SKIP() << *reason;
    }

    // Connected to saved phone `saved` (found on the network) with video flowing.
    void streamFrom(const SavedPhone& saved) {
        // The first token byte is enough to describe the phone, because phone() and foundPhone()
        // fill all 16 bytes with one value. The port must not be 0, or the model would take the
        // answer for a mere name and not connect.
        rig.engine->found(foundPhone(saved.token[0], 5960));
        rig.engine->event(Event::streaming(1920, 1080, 30, 0));
        rig.engine->take();
    }

    test::ModelRig rig;
    MacModel& model = *rig.model;
};

TEST_F(ModelTest, StartLoadsThePhonesAndStartsTheServicesOnce) {
    struct Case {
        std::vector<SavedPhone> saved;
        Calls calls;
    };
    // With no phone saved the model asks for a code and watches for nobody; with phones saved it
    // watches for them and asks for no code. The engine's record shortens a token to its first
    // four hex digits, so sixteen bytes of 0xA1 read a1a1.
    for (const Case& c : {Case{{}, {"beginCode", "watch()"}},
                          Case{{phone(0xA1, "Pixel"), phone(0xB2, "")}, {"watch(a1a1,b2b2)"}}}) {
        test::ModelRig rig;
        // The keychain is filled by hand because startWith() would take the start-up calls that
        // this test wants to see. No phones means no item at all, so the item of an earlier case
        // has to be deleted.
        if (c.saved.empty())
            Keychain::deleteItem(Keychain::phonesAccount);
        else
            Keychain::save(SavedPhone::encode(c.saved), Keychain::phonesAccount);
        rig.model->start();
        rig.waitForPhones();
        EXPECT_EQ(rig.model->phones(), c.saved);
        EXPECT_EQ(rig.engine->take(), c.calls);
        EXPECT_TRUE(rig.engine->callbacksSet);
        EXPECT_EQ(rig.model->cameraState(), CameraInstaller::State::installed());
        EXPECT_EQ(rig.camera->started, "/opt/tavlo/tavlo-camera");
        EXPECT_EQ(rig.clock->pending(), 2u) << "the 6-hourly update check and the keychain's deadline";

        rig.model->start();
        EXPECT_TRUE(rig.engine->take().empty()) << "a second start does nothing";
        EXPECT_EQ(rig.clock->pending(), 2u);
        // The deadline's task is still queued although the phones have arrived, as the count of 2
        // shows. Running the clock to it proves that it then does nothing.
        rig.clock->advance(MacModel::phonesUnreadableSeconds);
        EXPECT_TRUE(rig.engine->take().empty()) << "the phones came in time";
        EXPECT_TRUE(rig.model->message().isEmpty());
    }
}

TEST_F(ModelTest, PairingByCodeSavesThePhoneConnectsAndLearnsItsName) {
    rig.startWith({});
    EXPECT_TRUE(model.needsCode());
    rig.engine->code("tvl-pair://1/0123456789abcdef/0123456789abcdef0123456789abcdef");
    EXPECT_FALSE(model.qrImage().isNull());

    rig.engine->paired(foundPhone(0x11, 5960));
    // The pairing answer carries no name, so the phone is saved with an empty one until its
    // identify answer arrives further down.
    EXPECT_EQ(model.phones(), std::vector<SavedPhone>{phone(0x11, "")});
    // The list is given twice: as the value that ends the polling and as the value to compare
    // with. If the write never comes, the polling runs out and the comparison fails with what is
    // stored.
    EXPECT_EQ(storedPhones(model.phones()), model.phones());
    EXPECT_EQ(rig.engine->take(), Calls{"connect(127.0.0.1:5960,1111)"});
    EXPECT_TRUE(model.connecting());
    EXPECT_TRUE(model.qrImage().isNull());
    EXPECT_TRUE(model.message().isEmpty());

    rig.engine->event(Event::connecting());
    rig.engine->event(Event::authenticated());
    EXPECT_EQ(model.message(), MacModel::authenticatedText);
    rig.engine->event(Event::waitingForVideo());
    EXPECT_EQ(model.message(), "Waiting for video.");
    rig.engine->event(Event::streaming(1920, 1080, 30, 0));
    EXPECT_TRUE(model.live());
    EXPECT_FALSE(model.connecting());
    EXPECT_TRUE(model.message().isEmpty());
    EXPECT_EQ(model.pictureSize(), "1920" + times + "1080");
    EXPECT_EQ(model.targetFps(), 30);
    // Level 0 means no stream, 1 a healthy one, and 2 and 3 increasing trouble.
    EXPECT_EQ(model.healthLevel(), 1);
    EXPECT_EQ(model.healthText(), "Connection is healthy");

    // The identify answer names the phone; it does not connect again.
    rig.engine->found(foundPhone(0x11, 0, "Pixel 9"));
    EXPECT_EQ(model.phoneName(), "Pixel 9");
    EXPECT_EQ(model.phones(), std::vector<SavedPhone>{phone(0x11, "Pixel 9")});
    EXPECT_EQ(storedPhones(model.phones()), model.phones());
    EXPECT_TRUE(rig.engine->take().empty());
}

TEST_F(ModelTest, PastedLinks) {
    const SavedPhone saved = phone(0xA1, "Pixel");
    const SavedPhone fresh = phone(0x5C, "");
    struct Case {
        const char* name;
        std::string link;
        QString refusal;                       // the message of a refused link, else empty
        std::vector<SavedPhone> authenticated; // the list once the phone proved the token
    };
    // The first link has spaces before it and a line break after it, and must be accepted all the
    // same. The refused ones each break one rule: the token's length, the port, or the kind of
    // link.
    const Case cases[] = {
        {"a new phone is saved once it authenticates",
         "  tvl://10.0.0.7:5960/" + Hex::encode(fresh.token) + "\n",
         {},
         {fresh, saved}},
        {"the token of a saved phone makes no second entry",
         "tvl://10.0.0.7:5960/" + Hex::encode(saved.token),
         {},
         {saved}},
        {"a short token", "tvl://10.0.0.7:5960/a1a1", MacModel::invalidLinkText, {}},
        {"no port", "tvl://10.0.0.7/" + Hex::encode(fresh.token), MacModel::invalidLinkText, {}},
        {"a pairing code's link",
         "tvl-pair://1/0123456789abcdef/" + Hex::encode(fresh.token),
         MacModel::invalidLinkText,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ModelRig rig;
        rig.startWith({saved});
        MacModel& model = *rig.model;
        model.setLinkText(QString::fromStdString(c.link));
        model.connectLink();
        if (!c.refusal.isEmpty()) {
            EXPECT_EQ(model.message(), c.refusal);
            EXPECT_TRUE(rig.engine->take().empty());
            EXPECT_FALSE(model.connecting());
            EXPECT_EQ(model.linkText(), QString::fromStdString(c.link))
                << "the field keeps the text to correct";
            continue;
        }
        // In both accepted cases the first expected entry is the phone the link leads to: the new
        // phone goes to the front, and the saved one is alone in the list. Sixteen bytes of 0x5C
        // therefore give 5c5c.
        std::string token = Hex::encode(c.authenticated[0].token).substr(0, 4);
        // The model cancels the code even though none was asked for here, as a phone is saved. The
        // extra parentheses around the list keep the preprocessor from splitting the macro's
        // argument at the commas.
        EXPECT_EQ(rig.engine->take(), (Calls{"cancelCode", "connect(10.0.0.7:5960," + token + ")"}));
        EXPECT_TRUE(model.linkText().isEmpty());
        EXPECT_TRUE(model.connecting());
        EXPECT_EQ(model.phones(), std::vector<SavedPhone>{saved})
            << "nothing is saved before it authenticates";
        rig.engine->event(Event::authenticated());
        EXPECT_EQ(model.message(), MacModel::authenticatedText);
        EXPECT_EQ(model.phones(), c.authenticated);
        EXPECT_EQ(storedPhones(c.authenticated), c.authenticated);
    }
}

TEST_F(ModelTest, ConnectingToASavedPhoneGivesUpAfterTwentySecondsUnlessSomethingChanged) {
    const SavedPhone pixel = phone(0xA1, "Pixel");
    const SavedPhone unnamed = phone(0xB2, "");
    rig.startWith({pixel, unnamed});

    model.connect(unnamed);
    EXPECT_EQ(model.message(), "Looking for your phone. Keep Tavlo open on it.");
    model.connect(pixel);
    EXPECT_EQ(model.message(), "Looking for Pixel. Keep Tavlo open on it.");
    // connect() on a saved phone does not open a connection yet, as its address is not known: it
    // wakes the phone, and the connection follows when the phone is found.
    EXPECT_EQ(rig.engine->take(), (Calls{"wake(b2b2)", "wake(a1a1)"}));
    EXPECT_TRUE(model.connecting());

    rig.clock->advance(19.9);
    EXPECT_EQ(model.message(), "Looking for Pixel. Keep Tavlo open on it.")
        << "the first request's check is void: a later request came";
    EXPECT_TRUE(rig.engine->take().empty());
    // Brings the clock to 20 s after the request. advance() also runs work that falls due at the
    // very end of its step, so the check happens here and not at the next move.
    rig.clock->advance(0.1);
    EXPECT_EQ(model.message(), MacModel::notFoundText);
    EXPECT_FALSE(model.connecting());
    // Having given up the search, the model goes back to watching for both saved phones, so either
    // can still connect when it turns up.
    EXPECT_EQ(rig.engine->take(), (Calls{"stopFinding", "watch(a1a1,b2b2)"}));

    // Disconnecting within the 20 s cancels the check.
    model.connect(pixel);
    rig.clock->advance(5);
    model.disconnect();
    // Drops the calls made by disconnect(), so that the empty record below speaks for the 30 s
    // that follow.
    rig.engine->take();
    rig.clock->advance(30);
    EXPECT_TRUE(model.message().isEmpty());
    EXPECT_TRUE(rig.engine->take().empty());

    // So does the phone turning up.
    model.connect(pixel);
    rig.clock->advance(3);
    rig.engine->found(foundPhone(0xA1, 5960));
    // This is 33 s after the request, well past the 20 s check, which would have ended the attempt
    // and shown the not-found message.
    rig.clock->advance(30);
    EXPECT_TRUE(model.connecting());
    EXPECT_NE(model.message(), MacModel::notFoundText);
    EXPECT_EQ(rig.engine->take(), (Calls{"wake(a1a1)", "connect(127.0.0.1:5960,a1a1)"}));
}

TEST_F(ModelTest, FoundPhonesWithoutAPortOnlyRename) {
    rig.startWith({phone(0xA1, "Old"), phone(0xB2, "Other")});

    rig.engine->found(foundPhone(0xA1, 0, "New name"));
    EXPECT_EQ(model.phones(), (std::vector<SavedPhone>{phone(0xA1, "New name"), phone(0xB2, "Other")}))
        << "renamed in place";
    EXPECT_EQ(storedPhones(model.phones()), model.phones());
    EXPECT_FALSE(model.connecting());
    EXPECT_TRUE(rig.engine->take().empty());

    // A saved phone found with a port is connected to at once, without a call to connect(). The
    // other port number, 5961, shows that the address comes from this answer.
    rig.engine->found(foundPhone(0xB2, 5961));
    EXPECT_TRUE(model.connecting());
    EXPECT_EQ(model.phones()[1].name, "Other") << "an empty name renames nothing";
    EXPECT_EQ(rig.engine->take(), Calls{"connect(127.0.0.1:5961,b2b2)"});
}

TEST_F(ModelTest, AnAnswerArrivingAfterTheUserDisconnectedDoesNotReconnect) {
    rig.startWith({phone(0xA1, "Pixel")});
    streamFrom(model.phones()[0]);
    model.disconnect();
    // After the user's own disconnect the model watches for nobody, so the phone that was just
    // dropped does not connect again by itself. When the model gives up on its own, it goes on
    // watching for the saved phones.
    EXPECT_EQ(rig.engine->take(), (Calls{"disconnect", "watch()"}));

    rig.engine->found(foundPhone(0xA1, 5960, "Pixel 2"));
    EXPECT_FALSE(model.connecting());
    EXPECT_TRUE(rig.engine->take().empty());
    EXPECT_EQ(model.phones()[0].name, "Pixel 2") << "the name is still learned";

    // Asking again connects as usual.
    model.connect(model.phones()[0]);
    // The same answer was ignored a moment ago. It connects now because connect() in between made
    // the wish to be connected known again.
    rig.engine->found(foundPhone(0xA1, 5960));
    EXPECT_EQ(rig.engine->take(), (Calls{"wake(a1a1)", "connect(127.0.0.1:5960,a1a1)"}));
}

// The installer's delayed steps that are due: everything it asked for so far.
void runInstallerSteps(test::FakeCameraSystem& camera) {
    // Taking the list out with std::exchange leaves an empty one behind, so steps that ask for
    // further steps add them there, for the next call, and do not change the list being walked.
    // The requested delays are ignored.
    for (auto& [seconds, work] : std::exchange(camera.later, {}))
        work();
}

TEST_F(ModelTest, AHealthyStreamShowsCameraTroubleUntilTheCameraIsBack) {
    rig.startWith({phone(0xA1, "Pixel")});
    streamFrom(phone(0xA1, "Pixel"));
    ASSERT_EQ(model.cameraState(), CameraInstaller::State::installed());
    EXPECT_EQ(model.healthText(), MacModel::healthyText);

    rig.camera->starts = false; // the camera service died, and does not come back at once
    // The installer's steps wait in the fake camera, not in the rig's clock, so they have to be
    // run by hand before the model can learn of the change.
    runInstallerSteps(*rig.camera);
    EXPECT_EQ(model.cameraState().kind(), CameraInstaller::State::Case::failed);
    EXPECT_EQ(model.healthText(), MacModel::cameraTroubleText);
    EXPECT_EQ(model.healthLevel(), 2) << "a problem sentence is never drawn at the healthy level";
    // The stream itself is at level 1 here. Camera trouble lifts a shown level of 1 to 2 and
    // replaces the healthy sentence, but leaves a level of 3 and its sentence as they are.
    rig.engine->event(Event::health(1, HealthReason::none, 8, 30));
    EXPECT_EQ(model.healthText(), MacModel::cameraTroubleText) << "a healthy report does not hide it";
    EXPECT_EQ(model.healthLevel(), 2);
    rig.engine->event(Event::health(3, HealthReason::decode, 8, 30));
    EXPECT_EQ(model.healthText(), MacModel::decodingSlowlyText) << "the stream's own problem comes first";
    EXPECT_EQ(model.healthLevel(), 3);
    // The stream has to be healthy again before the camera returns; otherwise the decoding problem
    // would still be shown, and the end of the camera trouble could not be seen.
    rig.engine->event(Event::health(1, HealthReason::none, 8, 30));

    rig.camera->starts = true;
    runInstallerSteps(*rig.camera);
    EXPECT_EQ(model.cameraState(), CameraInstaller::State::installed());
    EXPECT_EQ(model.healthText(), MacModel::healthyText);
    EXPECT_EQ(model.healthLevel(), 1);
}

TEST_F(ModelTest, EachStreamEventChangesWhatItShould) {
    // What the model shows after one event on top of a running 1920 by 1080 stream. What the event
    // does not touch keeps that stream's value, which is why landscape and figures of 0 recur in
    // the table.
    struct Case {
        const char* name;
        Event event;
        bool live;
        bool connecting;
        int level;
        QString healthText;
        QString message;
        QString pictureSize;
        double mbps;
        double fps;
    };
    const QString landscape = "1920" + times + "1080";
    // A quarter turn swaps the sides: 1920 by 1080 turned by 90 reads 1080 by 1920, and 3840 by
    // 2160 turned by 270 reads 2160 by 3840, while 180 keeps the order. A connecting report leaves
    // the stream live, so both flags are true in that row. A loss clears live and the health but
    // keeps the picture size for the time of reconnecting.
    const Case cases[] = {
        {"connecting", Event::connecting(), true, true, 1, MacModel::healthyText, {}, landscape, 0, 0},
        {"authenticated", Event::authenticated(), true, false, 1, MacModel::healthyText,
         MacModel::authenticatedText, landscape, 0, 0},
        {"waiting", Event::waitingForVideo(), true, false, 1, MacModel::healthyText, "Waiting for video.",
         landscape, 0, 0},
        {"turned 90",
         Event::streaming(1920, 1080, 30, 90),
         true,
         false,
         1,
         MacModel::healthyText,
         {},
         "1080" + times + "1920",
         0,
         0},
        {"turned 270",
         Event::streaming(3840, 2160, 30, 270),
         true,
         false,
         1,
         MacModel::healthyText,
         {},
         "2160" + times + "3840",
         0,
         0},
        {"turned 180",
         Event::streaming(1280, 720, 60, 180),
         true,
         false,
         1,
         MacModel::healthyText,
         {},
         "1280" + times + "720",
         0,
         0},
        {"slow decoding",
         Event::health(3, HealthReason::decode, 7.25, 12.5),
         true,
         false,
         3,
         "This computer is decoding slowly. Close busy apps.",
         {},
         landscape,
         7.25,
         12.5},
        {"slow transfer",
         Event::health(2, HealthReason::transfer, 3.5, 24),
         true,
         false,
         2,
         "Video is delayed. Move closer to Wi-Fi or try USB.",
         {},
         landscape,
         3.5,
         24},
        {"slow delivery",
         Event::health(2, HealthReason::delivery, 3.5, 24),
         true,
         false,
         2,
         "Video is delayed. Move closer to Wi-Fi or try USB.",
         {},
         landscape,
         3.5,
         24},
        {"healthy",
         Event::health(1, HealthReason::none, 8, 30),
         true,
         false,
         1,
         MacModel::healthyText,
         {},
         landscape,
         8,
         30},
        {"lost",
         Event::disconnected(StreamClient::Failure::closed),
         false,
         true,
         0,
         {},
         "The phone closed the connection.",
         landscape,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ModelRig rig;
        rig.startWith({phone(0xA1, "Pixel")});
        MacModel& model = *rig.model;
        // Puts every case in the same state, a live stream with no health report yet, so that the
        // results come from the case's event alone.
        rig.engine->found(foundPhone(0xA1, 5960));
        rig.engine->event(Event::streaming(1920, 1080, 30, 0));
        rig.engine->event(c.event);
        EXPECT_EQ(model.live(), c.live);
        EXPECT_EQ(model.connecting(), c.connecting);
        EXPECT_EQ(model.healthLevel(), c.level);
        EXPECT_EQ(model.healthText(), c.healthText);
        EXPECT_EQ(model.message(), c.message);
        EXPECT_EQ(model.pictureSize(), c.pictureSize);
        // An exact comparison of doubles is right here: the client's figures must reach the getter
        // without any arithmetic or rounding.
        EXPECT_EQ(model.receivingMbps(), c.mbps);
        EXPECT_EQ(model.receivedFps(), c.fps);
        // The record was not emptied since startWith(), so it covers both events as well. Its one
        // call comes from found(); even a lost connection makes the model ask the engine for
        // nothing at first.
        EXPECT_EQ(rig.engine->take(), Calls{"connect(127.0.0.1:5960,a1a1)"})
            << "no event makes the model act";
    }
}

// A wrong key ends the attempt at the first report, whereas a closed or timed-out connection gets
// twelve seconds to come back.
TEST_F(ModelTest, ARefusedKeyGivesUpAtOnce) {
    struct Case {
        const char* name;
        std::vector<SavedPhone> saved;
        bool byLink;
        QString message;
        bool addingAfter;
        Calls calls;
    };
    const SavedPhone pixel = phone(0xA1, "Pixel");
    // Thirty-two hex digits make a valid 16-byte token, one that belongs to no saved phone.
    const std::string link = "tvl://10.0.0.7:5960/" + std::string(32, 'c');
    // After a refused link a new code is begun. With a phone saved that means going back to adding
    // a phone; with none saved the code is shown anyway, so addingPhone() stays false. A saved
    // phone that refuses its key remains in the list and is watched for again.
    const Case cases[] = {
        {"a pasted link with phones saved returns to adding a phone",
         {pixel},
         true,
         MacModel::linkRefusedText,
         true,
         {"disconnect", "beginCode", "watch(a1a1)"}},
        {"a pasted link without phones shows a code again",
         {},
         true,
         MacModel::linkRefusedText,
         false,
         {"disconnect", "beginCode", "watch()"}},
        {"a saved phone", {pixel}, false, MacModel::phoneRefusedText, false, {"disconnect", "watch(a1a1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ModelRig rig;
        rig.startWith(c.saved);
        MacModel& model = *rig.model;
        if (c.byLink) {
            model.setLinkText(QString::fromStdString(link));
            model.connectLink();
        } else {
            rig.engine->found(foundPhone(0xA1, 5960));
        }
        rig.engine->event(Event::connecting());
        // Drops the connect call, and for a link the cancelled code, so that the expected calls
        // are those caused by the refusal.
        rig.engine->take();
        rig.engine->event(Event::disconnected(StreamClient::Failure::wrongKey));
        EXPECT_EQ(model.message(), c.message);
        EXPECT_EQ(rig.engine->take(), c.calls);
        EXPECT_FALSE(model.connecting());
        EXPECT_FALSE(model.live());
        EXPECT_EQ(model.addingPhone(), c.addingAfter);
        EXPECT_EQ(model.phones(), c.saved) << "a refused link leaves no phone behind";
        EXPECT_EQ(storedPhones(c.saved), c.saved);

        // The dying client's further reports change nothing.
        rig.engine->event(Event::disconnected(StreamClient::Failure::closed));
        EXPECT_EQ(model.message(), c.message);
    }
}

TEST_F(ModelTest, ALostConnectionIsGivenUpWhenItsTwelveSecondsAreOver) {
    const char* lostText = "The phone stopped responding. Reconnecting.";
    // Both runs last equally long but count differently. The saved phone's video returns after 5
    // s, so its twelve seconds start anew at the second drop and end at 17 s. The link never had
    // video, so its twelve run from the first loss and are over by 16.5 s.
    for (bool byLink : {false, true}) {
        SCOPED_TRACE(byLink ? "pasted link" : "saved phone");
        test::ModelRig rig;
        rig.startWith({phone(0xA1, "Pixel")});
        MacModel& model = *rig.model;
        if (byLink) {
            model.setLinkText(QString::fromStdString("tvl://10.0.0.7:5960/" + std::string(32, 'c')));
            model.connectLink();
        } else {
            rig.engine->found(foundPhone(0xA1, 5960));
            rig.engine->event(Event::streaming(1920, 1080, 30, 0));
        }
        rig.engine->take();

        rig.engine->event(Event::disconnected(StreamClient::Failure::timedOut));
        rig.clock->advance(5);
        // Video came back for a moment: the loss is counted from the next drop.
        if (!byLink) {
            rig.engine->event(Event::streaming(1920, 1080, 30, 0));
            rig.engine->event(Event::disconnected(StreamClient::Failure::timedOut));
        }
        rig.clock->advance(11.5);
        // A further loss reported while the model is already reconnecting must not restart the
        // countdown: for the saved phone, the end still comes 0.5 s from here.
        rig.engine->event(Event::disconnected(StreamClient::Failure::timedOut));
        if (byLink) {
            EXPECT_EQ(model.message(), MacModel::linkLostText) << "16.5 s after the first loss";
            continue;
        }
        EXPECT_EQ(model.message(), lostText) << "11.5 s: still retrying";
        // Half a second remains, and the countdown rounds up to whole seconds, so it reads 1 until
        // the time is over.
        EXPECT_EQ(model.secondsLeft(), 1);
        EXPECT_TRUE(model.connecting());
        EXPECT_TRUE(rig.engine->take().empty());

        // The countdown ends with no further report from the client: given up on the second.
        rig.clock->advance(0.5);
        EXPECT_EQ(model.message(), MacModel::phoneLostText);
        EXPECT_FALSE(model.connecting());
        // Name, picture size and frame rate were kept during the retries, and giving up is what
        // clears them.
        EXPECT_TRUE(model.phoneName().isEmpty());
        EXPECT_EQ(model.pictureSize(), "");
        EXPECT_EQ(model.targetFps(), 0);
        EXPECT_EQ(rig.engine->take(), (Calls{"disconnect", "watch(a1a1)"}));
    }
}

TEST_F(ModelTest, TheListKeepsFourPhonesNewestFirst) {
    rig.startWith({phone(1, "one"), phone(2, "two"), phone(3, "three"), phone(4, "four")});
    // The fifth phone goes to the front, and the last in the list, phone 4, has to make room.
    rig.engine->paired(foundPhone(5, 5960));
    std::vector<SavedPhone> expected{phone(5, ""), phone(1, "one"), phone(2, "two"), phone(3, "three")};
    EXPECT_EQ(model.phones(), expected) << "the oldest is dropped";
    EXPECT_EQ(storedPhones(expected), expected);

    // Pairing a saved phone again keeps its place and, without a name, its name.
    rig.engine->paired(foundPhone(2, 5960));
    EXPECT_EQ(model.phones(), expected);
    rig.engine->found(foundPhone(2, 0, "deux"));
    // Index 2 is phone 2, which moved back one place when phone 5 was put in front.
    expected[2].name = "deux";
    EXPECT_EQ(model.phones(), expected);
    EXPECT_EQ(storedPhones(expected), expected);
}

TEST_F(ModelTest, RemovingTheLastPhoneShowsACode) {
    rig.startWith({phone(0xA1, "Pixel"), phone(0xB2, "iPhone")});
    model.remove(phone(0xA1, "Pixel"));
    EXPECT_EQ(rig.engine->take(), Calls{"watch(b2b2)"});
    // Entries are compared by name as well as by token, so the right token with another name
    // matches nothing.
    model.remove(phone(0xB2, "other name"));
    EXPECT_EQ(model.phones().size(), 1u) << "only an equal entry is removed";
    model.remove(phone(0xB2, "iPhone"));
    EXPECT_TRUE(model.phones().empty());
    // The braces choose the overload that waits, here for an empty list. A deleted item and a
    // stored empty list both read as empty, so the test does not depend on how the model stores no
    // phones.
    EXPECT_TRUE(storedPhones({}).empty());
    EXPECT_TRUE(model.needsCode());
    // The first call stems from the removal that matched nothing: the model renews its watch even
    // then. The other two follow from the list becoming empty.
    EXPECT_EQ(rig.engine->take(), (Calls{"watch(b2b2)", "beginCode", "watch()"}));
}

TEST_F(ModelTest, EventsAfterDisconnectChangeNothing) {
    rig.startWith({phone(0xA1, "Pixel")});
    streamFrom(model.phones()[0]);
    // Gives the connection a name, which the found answer in streamFrom() did not carry, so that
    // the empty phoneName() below shows the work of disconnect().
    rig.engine->found(foundPhone(0xA1, 0, "Pixel"));
    model.disconnect();
    EXPECT_EQ(rig.engine->take(), (Calls{"disconnect", "watch()"}));
    EXPECT_FALSE(model.live());
    EXPECT_TRUE(model.phoneName().isEmpty());

    // Good and bad news alike must be ignored once the user has disconnected: the streaming report
    // must not bring the live view back, nor the wrong key its message.
    for (const Event& late :
         {Event::streaming(1920, 1080, 30, 0), Event::health(3, HealthReason::decode, 1, 2),
          Event::authenticated(), Event::disconnected(StreamClient::Failure::wrongKey)}) {
        rig.engine->event(late);
        EXPECT_FALSE(model.live());
        EXPECT_FALSE(model.connecting());
        EXPECT_EQ(model.healthLevel(), 0);
        EXPECT_TRUE(model.message().isEmpty());
        EXPECT_TRUE(model.pictureSize().isEmpty());
    }
    // A minute is longer than both the 20 s search and the 12 s of reconnecting, so a check left
    // over from either would show up in the engine's calls.
    rig.clock->advance(60);
    EXPECT_TRUE(rig.engine->take().empty());
}

TEST_F(ModelTest, AddingAPhoneShowsACodeOnDemand) {
    rig.startWith({phone(0xA1, "Pixel")});
    EXPECT_FALSE(model.needsCode());
    model.toggleAddingPhone();
    EXPECT_TRUE(model.addingPhone());
    EXPECT_EQ(rig.engine->take(), Calls{"beginCode"});
    // The code comes from the engine as a separate answer, some time after beginCode, so the test
    // has to deliver it before there is a picture to show.
    rig.engine->code("tvl-pair://1/0123456789abcdef/0123456789abcdef0123456789abcdef");
    EXPECT_FALSE(model.qrImage().isNull());
    model.toggleAddingPhone();
    EXPECT_FALSE(model.addingPhone());
    EXPECT_TRUE(model.qrImage().isNull());
    EXPECT_EQ(rig.engine->take(), Calls{"cancelCode"});
}

TEST_F(ModelTest, ACodeThatArrivesAfterItWasCancelledIsNotShown) {
    const std::string code = "tvl-pair://1/0123456789abcdef/0123456789abcdef0123456789abcdef";
    rig.startWith({phone(0xA1, "Pixel")});
    // The first toggle asks for a code and the second cancels it, which leaves the engine's answer
    // to arrive when nobody wants it any more.
    model.toggleAddingPhone();
    model.toggleAddingPhone();
    rig.engine->code(code);
    EXPECT_TRUE(model.qrImage().isNull()) << "no longer adding a phone";

    model.toggleAddingPhone();
    model.setLinkText(QString::fromStdString("tvl://10.0.0.7:5960/" + std::string(32, 'c')));
    model.connectLink();
    // No second toggle ended the adding this time. The connection begun by connectLink() is what
    // makes the late code unwanted.
    rig.engine->code(code);
    EXPECT_TRUE(model.qrImage().isNull()) << "a pasted link took over";
}

TEST_F(ModelTest, ScreenshotModes) {
    // The phones, live and code columns say what each value of TAVLO_DEMO must show. An empty and
    // an unknown value both lead to the code, so it is enough for the variable to be set.
    struct Case {
        const char* value;
        size_t phones;
        bool live;
        bool code;
    };
    for (const Case& c : {Case{"live", 2, true, false}, Case{"phones", 2, false, false},
                          Case{"", 0, false, true}, Case{"anything", 0, false, true}}) {
        SCOPED_TRACE(c.value);
        test::ModelRig rig;
        // A real phone is stored so that loading it by mistake would be noticed: the list would
        // then not have the expected 2 or 0 entries.
        Keychain::save(SavedPhone::encode({phone(0xA1, "Saved")}), Keychain::phonesAccount);
        // The variable is set just around start(), which reads it. Left in the environment, it
        // would put the models of later tests into screenshot mode too. There is no
        // waitForPhones(), as what this mode shows is in place when start() returns.
        setenv("TAVLO_DEMO", c.value, 1);
        rig.model->start();
        unsetenv("TAVLO_DEMO");
        MacModel& model = *rig.model;
        // Has to stop the test on failure and not just report it, because the lines below index
        // into the list.
        ASSERT_EQ(model.phones().size(), c.phones) << "no saved phone is loaded";
        if (c.phones) {
            EXPECT_EQ(model.phones()[0].name, "My iPhone");
            EXPECT_EQ(model.phones()[1].name, "Pixel 9");
            EXPECT_NE(model.phones()[0].token, model.phones()[1].token);
            EXPECT_EQ(model.phones()[0].token.size(), 16u);
        }
        EXPECT_EQ(model.live(), c.live);
        EXPECT_EQ(!model.qrImage().isNull(), c.code);
        if (c.code) {
            EXPECT_EQ(model.qrText(), MacModel::demoCodeText);
        }
        if (c.live) {
            EXPECT_EQ(model.phoneName(), "My iPhone");
            EXPECT_EQ(model.healthLevel(), 1);
            EXPECT_EQ(model.healthText(), "Connection is healthy");
            EXPECT_EQ(model.receivingMbps(), 8.4);
            EXPECT_EQ(model.receivedFps(), 30.0);
            EXPECT_EQ(model.targetFps(), 30);
            EXPECT_EQ(model.pictureSize(), "1920" + times + "1080");
        }
        EXPECT_FALSE(rig.engine->callbacksSet);
        EXPECT_TRUE(rig.engine->take().empty());
        EXPECT_EQ(model.cameraState(), CameraInstaller::State::unknown()) << "the camera is left alone";
        // Neither the update check nor the keychain's deadline is scheduled, the two tasks that a
        // normal start leaves waiting.
        EXPECT_EQ(rig.clock->pending(), 0u);
        model.checkForUpdate();
        EXPECT_EQ(model.findChild<QNetworkAccessManager*>(), nullptr) << "no update check in screenshot mode";
    }
}

TEST_F(ModelTest, LocalNetworkIsAlwaysAllowedOnThisSystem) {
    rig.startWith({});
    EXPECT_FALSE(model.localNetworkDenied());
    // Only a check that says otherwise (none does on Linux) could raise the warning.
    rig.networkAllowed = false;
    model.startBrowser();
    EXPECT_TRUE(model.localNetworkDenied());
}

} // namespace
} // namespace tavlo

namespace tavlo {
namespace {

using test::foundPhone;
using test::phone;
using Event = StreamClient::Event;

// Starts each test with two saved phones already loaded and the start-up calls taken, so that a
// test can go from one phone to the other.
class ModelFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp() at once, so startWith(), which needs the keychain, is not
        // reached.
        if (auto reason = test::SecretServiceSession::unavailable())
            GTEST_SKIP() << *reason;
        rig.startWith({phone(0xA1, "Alpha"), phone(0xB2, "Beta")});
    }
    test::ModelRig rig;
    MacModel& model = *rig.model;
};

// The client's level is steadied, its reason is the latest window's: they change at different times.
TEST_F(ModelFlowTest, HealthColourAndSentenceNeverDisagree) {
    rig.engine->found(foundPhone(0xA1, 5960));
    rig.engine->event(Event::streaming(1920, 1080, 30, 0));
    struct Sample {
        int level;
        HealthReason reason;
        const char* sentence;
    };
    // The samples run through one model in this order, and a row can depend on those before it. A
    // level of 2 or 3 without a reason keeps the sentence of the last problem, as 3 after decode
    // shows; a return to level 1 forgets that problem, so the later 2 without a reason reads as
    // delayed.
    const Sample samples[] = {
        {1, HealthReason::transfer,
         MacModel::healthyText}, // a raw problem the steadied level does not show yet
        {2, HealthReason::transfer, MacModel::delayedText}, // now it does
        {2, HealthReason::none, MacModel::delayedText},     // the raw problem went, the level has not settled
        {3, HealthReason::decode, MacModel::decodingSlowlyText},
        {3, HealthReason::none, MacModel::decodingSlowlyText}, // the last problem of this stretch
        {1, HealthReason::none, MacModel::healthyText},
        {2, HealthReason::none, MacModel::delayedText}, // worse with no problem seen: late or missing frames
        {1, HealthReason::decode, MacModel::healthyText},
    };
    for (const Sample& sample : samples) {
        SCOPED_TRACE(std::to_string(sample.level) + " " + describe(sample.reason));
        rig.engine->event(Event::health(sample.level, sample.reason, 8, 30));
        EXPECT_EQ(model.healthLevel(), sample.level);
        EXPECT_EQ(model.healthText(), sample.sentence);
        // Checks the rule itself besides the table's values: the healthy sentence appears exactly
        // when the level is 1 or lower.
        EXPECT_EQ(model.healthLevel() <= 1, model.healthText() == MacModel::healthyText)
            << "a colour and a sentence of different levels";
    }
}

TEST_F(ModelFlowTest, ALostStreamKeepsItsViewNameAndFiguresWhileReconnecting) {
    rig.engine->found(foundPhone(0xA1, 5960, "Alpha"));
    rig.engine->event(Event::streaming(1920, 1080, 30, 0));
    rig.engine->event(Event::health(1, HealthReason::none, 8.5, 29));
    EXPECT_FALSE(model.reconnecting());

    rig.engine->event(Event::disconnected(StreamClient::Failure::timedOut));
    EXPECT_TRUE(model.reconnecting());
    EXPECT_FALSE(model.live());
    EXPECT_TRUE(model.connecting());
    EXPECT_EQ(model.phoneName(), "Alpha");
    EXPECT_EQ(model.receivingMbps(), 8.5);
    EXPECT_EQ(model.pictureSize(), QString::fromUtf8("1920 \u00D7 1080"));
    EXPECT_EQ(model.secondsLeft(), 12);
    rig.clock->advance(4.5);
    // Of the 12 s, 7.5 are left, which rounds up to 8.
    EXPECT_EQ(model.secondsLeft(), 8);

    rig.engine->event(Event::streaming(1920, 1080, 30, 0));
    EXPECT_FALSE(model.reconnecting());
    EXPECT_TRUE(model.live());

    rig.engine->event(Event::disconnected(StreamClient::Failure::closed));
    rig.clock->advance(12.5);
    // The clock alone ended the wait when the twelve seconds were over, half a second ago. This
    // report comes after that and must not start a new reconnection.
    rig.engine->event(Event::disconnected(StreamClient::Failure::closed));
    EXPECT_FALSE(model.reconnecting()) << "given up";
    EXPECT_EQ(model.message(), MacModel::phoneLostText);
}

TEST_F(ModelFlowTest, SwitchingToAnotherPhoneForgetsTheFirst) {
    rig.engine->found(foundPhone(0xA1, 5960, "Alpha"));
    rig.engine->event(Event::streaming(3840, 2160, 30, 0));
    rig.engine->event(Event::health(2, HealthReason::transfer, 30, 24));
    rig.engine->take();

    struct Switch {
        const char* name;
        std::function<void()> connectB;
    };
    const std::string linkB = "tvl://10.0.0.9:5960/" + Hex::encode(Bytes(16, 0xB2));
    // The three ways in which a connection to Beta can begin while Alpha is streaming. All of them
    // must clear Alpha's state in the same manner.
    const Switch switches[] = {
        {"found", [&] { rig.engine->found(foundPhone(0xB2, 5961)); }},
        {"pasted link",
         [&] {
             model.setLinkText(QString::fromStdString(linkB));
             model.connectLink();
         }},
        {"scanned code", [&] { rig.engine->paired(foundPhone(0xB2, 5961)); }},
    };
    for (const Switch& to : switches) {
        SCOPED_TRACE(to.name);
        // The pass before ended on Beta, so Alpha is connected anew. The name in this answer also
        // turns the entry back from Alpha 2 to Alpha, which the next check relies on.
        rig.engine->found(foundPhone(0xA1, 5960, "Alpha"));
        rig.engine->event(Event::streaming(3840, 2160, 30, 0));
        ASSERT_EQ(model.phoneName(), "Alpha");
        to.connectB();
        // The name is empty although the list has one for this phone: the name shown for a
        // connection comes from the phone's own answer, which follows below.
        EXPECT_TRUE(model.phoneName().isEmpty());
        EXPECT_FALSE(model.live());
        // A lost stream keeps its figures while it reconnects; a change of phone must drop them at
        // once, or Alpha's would be shown for Beta.
        EXPECT_EQ(model.healthLevel(), 0);
        EXPECT_TRUE(model.pictureSize().isEmpty());
        EXPECT_EQ(model.receivingMbps(), 0);

        // The first phone's late identify answer renames its entry only.
        rig.engine->found(foundPhone(0xA1, 0, "Alpha 2"));
        EXPECT_TRUE(model.phoneName().isEmpty());
        rig.engine->event(Event::streaming(1280, 720, 30, 0));
        rig.engine->found(foundPhone(0xB2, 0, "Beta"));
        EXPECT_EQ(model.phoneName(), "Beta");
        EXPECT_EQ(model.pictureSize(), QString::fromUtf8("1280 \u00D7 720"));
        rig.engine->take();
    }
    // Alpha is still first after three switches to Beta: connecting to a phone that is already
    // saved, even by a scanned code, does not reorder the list.
    EXPECT_EQ(model.phones()[0].name, "Alpha 2");
}

} // namespace
} // namespace tavlo
