// The model over the real receiver engine and a real phone program on loopback: pairing by code, a
// pasted link, a refused key, and a lost connection coming back.
#include "ModelRig.h"
#include "PhoneProcess.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/net/UDPSocket.h"
#include "TavloCore/pairing/Finder.h"
#include "app/engine/ReceiverEngine.h"
#include "app/model/CameraPreview.h"
#include "app/views/MacView.h"
#include "camera-extension/interface/CameraSocketPath.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <cmath>

namespace tavlo {
namespace {

constexpr int waitMs = 30000; // generous: the machine may be loaded, the build sanitized

// A port nobody uses right now, for the phone to take.
uint16_t freeTcpPort() {
    // Port 0 lets the system choose; the temporary listener closes at the end of the statement,
    // which frees the port for the phone.
    return TCPListener(0).port();
}
uint16_t freeUdpPort() {
    return UDPSocket(0, false, false).port();
}

// Each test gets its own engine, model and ports. The member order matters: the ports are set
// before `phone`, which is built from them, and `rig` is destroyed before the fixture lets go of
// `engine`.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp() also keeps the test body from running, so no test sees a null `engine`
        // or `rig`.
        if (auto reason = test::SecretServiceSession::unavailable())
            GTEST_SKIP() << *reason;
        // The secret store outlives a single test: a phone saved by an earlier one would upset the
        // checks that exactly one phone, or none, is saved.
        Keychain::deleteItem(Keychain::phonesAccount);
        // Discovery goes to this computer only.
        engine = ReceiverEngine::create(
            ReceiverEngine::Options{discoveryPort, randomBytes(8), "Test computer", [] {
                                        return LocalNetwork::Scan{{0x7F000001}, {}};
                                    }});
        rig = std::make_unique<test::ModelRig>(engine);
    }

    MacModel& model() { return *rig->model; }
    // Waits by running the Qt event loop, so the model keeps working meanwhile; returns false if
    // the condition still fails after waitMs.
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, waitMs); }

    uint16_t streamPort = freeTcpPort();
    uint16_t discoveryPort = freeUdpPort();
    test::PhoneProcess phone{streamPort, discoveryPort};
    std::shared_ptr<ReceiverEngine> engine;
    std::unique_ptr<test::ModelRig> rig;
};

TEST_F(EngineTest, PairingByCodeStreamsAndLearnsThePhonesName) {
    model().start();
    ASSERT_TRUE(waitFor([&] { return !model().qrText().isEmpty(); })) << "a pairing code";
    // The code's text is handed to the phone program, which takes the place of scanning the
    // picture.
    ASSERT_TRUE(phone.start(model().qrText())) << phone.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return model().live(); })) << model().message().toStdString();
    ASSERT_EQ(model().phones().size(), 1u);
    EXPECT_TRUE(model().qrImage().isNull());
    EXPECT_EQ(model().pictureSize(), QString::fromUtf8("1280 \u00D7 720"));
    // The name may arrive after the video is live, so it gets a wait of its own.
    ASSERT_TRUE(waitFor([&] { return model().phoneName() == "Test Phone"; }));
    const std::vector<SavedPhone> named{{model().phones()[0].token, "Test Phone"}};
    EXPECT_EQ(test::storedPhones(named), named);
    ASSERT_TRUE(waitFor([&] { return model().receivedFps() > 0; })) << "the first health report";
}

TEST_F(EngineTest, APastedLinkStreamsAndALostConnectionComesBack) {
    ASSERT_TRUE(phone.start()) << phone.output().toStdString();
    model().start();
    model().setLinkText(phone.link());
    model().connectLink();
    ASSERT_TRUE(waitFor([&] { return model().live(); })) << model().message().toStdString();
    ASSERT_EQ(model().phones().size(), 1u) << "saved once it authenticated";
    // The part of the link after its last slash is the phone's token in hex.
    EXPECT_EQ(Hex::encode(model().phones()[0].token), phone.link().section('/', -1).toStdString());

    phone.stop();
    ASSERT_TRUE(waitFor([&] { return !model().live(); }));
    EXPECT_TRUE(model().connecting()) << "retrying, not given up";
    EXPECT_FALSE(model().message().isEmpty());

    // No second connectLink(): the model's own retries have to find the phone again, and must not
    // save it twice.
    ASSERT_TRUE(phone.start());
    ASSERT_TRUE(waitFor([&] { return model().live(); })) << model().message().toStdString();
    EXPECT_TRUE(model().message().isEmpty());
    EXPECT_EQ(model().phones().size(), 1u);
}

TEST_F(EngineTest, ALinkWithAnotherTokenIsRefusedAtOnce) {
    ASSERT_TRUE(phone.start());
    model().start();
    QString link = phone.link();
    // The last 32 characters are the 16 bytes of the token in hex. The rest of the link stays, so
    // it still leads to the running phone and the token alone causes the refusal.
    link.replace(link.size() - 32, 32, QString(32, '0'));
    model().setLinkText(link);
    model().connectLink();
    ASSERT_TRUE(waitFor([&] { return model().message() == MacModel::linkRefusedText; }))
        << model().message().toStdString();
    EXPECT_FALSE(model().connecting());
    EXPECT_TRUE(model().phones().empty()) << "nothing saved";
    ASSERT_TRUE(waitFor([&] { return !model().qrImage().isNull(); })) << "a new code to scan";
}

TEST_F(EngineTest, AfterSwitchingPhonesOnlyTheNewOneIsAskedForItsName) {
    // Two phones whose own responders listen elsewhere, so neither answers an identify request: the
    // requests keep coming to this socket, where the engine sends them, and tell whom they are for.
    UDPSocket listener(discoveryPort, false, false);
    // Both phones get fresh ports. The fixture's own `phone` is never started here, which leaves
    // discoveryPort to the listener.
    test::PhoneProcess first{freeTcpPort(), freeUdpPort(), true}, second{freeTcpPort(), freeUdpPort(), true};
    ASSERT_TRUE(first.start()) << first.output().toStdString();
    ASSERT_TRUE(second.start()) << second.output().toStdString();
    auto tokenOf = [](test::PhoneProcess& phone) {
        return *Hex::decode(phone.link().section('/', -1).toStdString());
    };
    const Bytes tokenA = tokenOf(first), tokenB = tokenOf(second);
    ASSERT_NE(tokenA, tokenB);
    // Identify requests for each phone during `seconds`, the model running meanwhile.
    auto identifyRequests = [&](double seconds) {
        // The pair starts at zero for both phones: `first` counts requests for tokenA, `second`
        // those for tokenB.
        std::pair<int, int> count;
        QDeadlineTimer deadline(int(seconds * 1000));
        while (!deadline.hasExpired()) {
            // The model lives on this thread, so its events must be run by hand between the
            // receives, each of which blocks for up to 0.05 s.
            QCoreApplication::processEvents();
            auto datagram = listener.receive(0.05);
            if (!datagram)
                continue;
            // Each datagram is tried with both tokens and counted for the phone whose token reads
            // it; other messages than identify requests are passed over.
            if (auto request = Finder::read(datagram->bytes, tokenA); request && request->identify())
                ++count.first;
            if (auto request = Finder::read(datagram->bytes, tokenB); request && request->identify())
                ++count.second;
        }
        return count;
    };

    model().start();
    model().setLinkText(first.link());
    model().connectLink();
    ASSERT_TRUE(waitFor([&] { return model().live(); })) << model().message().toStdString();
    EXPECT_GT(identifyRequests(2).first, 0) << "the streaming phone is asked for its name";

    model().setLinkText(second.link());
    model().connectLink();
    // Checked before any event is processed, so connectLink() itself must have ended the live
    // state.
    EXPECT_FALSE(model().live()) << "nothing of the first phone stays";
    ASSERT_TRUE(waitFor([&] { return model().live(); })) << model().message().toStdString();
    // Requests sent before the switch may still wait in the socket. They are read here and their
    // count thrown away, or they would count against the first phone below.
    identifyRequests(0.3); // what was already on its way
    auto [forFirst, forSecond] = identifyRequests(2);
    EXPECT_EQ(forFirst, 0) << "the first phone is asked no more";
    EXPECT_GT(forSecond, 0);
}

// The phone's test pattern has fixed corners: top left red, bottom right yellow.
bool near(QRgb pixel, int red, int green, int blue) {
    // Each channel may differ by up to 59, since encoded video does not keep colours exact: a red
    // of 200 passes for 255 (55 off), 190 does not (65 off).
    return std::abs(qRed(pixel) - red) < 60 && std::abs(qGreen(pixel) - green) < 60 &&
           std::abs(qBlue(pixel) - blue) < 60;
}

TEST_F(EngineTest, ThePreviewShowsWhatThePhoneSends) {
    // The real camera service, in this test's own runtime directory.
    QProcess camera;
    // The service's error output appears among the test's own, which helps when a wait below
    // fails.
    camera.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    camera.start(TAVLO_CAMERA_BINARY, {});
    ASSERT_TRUE(camera.waitForStarted(5000));
    const QString socket = QString::fromStdString(CameraSocketPath::socket());
    // A started process is not yet listening, so the test waits for the socket file before video
    // is sent.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(socket); })) << socket.toStdString();

    ASSERT_TRUE(phone.start()) << phone.output().toStdString();
    // Declared before the window, which is given a pointer to it, so the preview is destroyed
    // after the window.
    CameraPreview preview;
    MacView window(model());
    window.setPreview(&preview);
    window.show();
    EXPECT_FALSE(preview.running()) << "nothing to preview before video flows";
    model().setLinkText(phone.link());
    model().connectLink();
    ASSERT_TRUE(waitFor([&] { return model().live(); })) << model().message().toStdString();
    EXPECT_TRUE(preview.running());

    // The first pictures may still be the idle one: wait for the pattern's corners.
    const int w = CameraPreview::pictureWidth, h = CameraPreview::pictureHeight;
    ASSERT_TRUE(waitFor([&] {
        QImage p = preview.picture();
        // The null check comes first, as there is no pixel to read before a picture has arrived.
        // The points are percentages, multiplied before dividing because 5 / 100 is 0 in integers;
        // in a picture of 1280 by 720 they would be (64, 129) and (1216, 669).
        return !p.isNull() && near(p.pixel(w * 5 / 100, h * 18 / 100), 255, 0, 0) &&
               near(p.pixel(w * 95 / 100, h * 93 / 100), 255, 255, 0);
    })) << "the preview never showed the pattern";
    EXPECT_EQ(preview.picture().size(), QSize(w, h));
    auto* shown = window.findChild<QLabel*>("preview");
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    QTest::qWait(50); // the window grows to the preview through the platform
    EXPECT_GE(window.height(), window.findChild<QWidget*>("body")->sizeHint().height())
        << "the window grew to show the preview without scrolling";
    // QPixmap::save() does not create directories, so the path is made first.
    QDir().mkpath(TAVLO_SCREENSHOT_DIR);
    // The name carries the screen scale in percent, so runs at different scales keep separate
    // pictures: a ratio of 1.5 gives live-preview-150.png.
    window.grab().save(QString(TAVLO_SCREENSHOT_DIR) + "/live-preview-" +
                       QString::number(std::lround(qApp->devicePixelRatio() * 100)) + ".png");

    window.hide();
    EXPECT_FALSE(preview.running()) << "no reading while the window is hidden";
    // On Linux this sends SIGTERM; the wait gives the service up to 5 s to end before the QProcess
    // is destroyed, which would kill it.
    camera.terminate();
    camera.waitForFinished(5000);
}

} // namespace
} // namespace tavlo
