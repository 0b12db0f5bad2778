// The model over the real receiver engine and a real phone program on loopback: pairing by code, a
// pasted link, a refused key, and a lost connection coming back.
#include "ModelRig.h"
#include "PhoneProcess.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/net/UDPSocket.h"
#include "app/engine/ReceiverEngine.h"

#include <gtest/gtest.h>

#include <QTest>

namespace tavlo {
namespace {

constexpr int waitMs = 30000; // generous: the machine may be loaded, the build sanitized

// A port nobody uses right now, for the phone to take.
uint16_t freeTcpPort() {
    return TCPListener(0).port();
}
uint16_t freeUdpPort() {
    return UDPSocket(0, false, false).port();
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveKeychain())
            GTEST_SKIP() << "no secret store here";
        Keychain::deleteItem(Keychain::phonesAccount);
        // Discovery goes to this computer only.
        engine = ReceiverEngine::create(
            ReceiverEngine::Options{discoveryPort, randomBytes(8), "Test computer", [] {
                                        return LocalNetwork::Scan{{0x7F000001}, {}};
                                    }});
        rig = std::make_unique<test::ModelRig>(engine);
    }

    MacModel& model() { return *rig->model; }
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
    ASSERT_TRUE(phone.start(model().qrText())) << phone.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return model().live(); })) << model().message().toStdString();
    ASSERT_EQ(model().phones().size(), 1u);
    EXPECT_TRUE(model().qrImage().isNull());
    EXPECT_EQ(model().pictureSize(), QString::fromUtf8("1280 \u00D7 720"));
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
    EXPECT_EQ(Hex::encode(model().phones()[0].token), phone.link().section('/', -1).toStdString());

    phone.stop();
    ASSERT_TRUE(waitFor([&] { return !model().live(); }));
    EXPECT_TRUE(model().connecting()) << "retrying, not given up";
    EXPECT_FALSE(model().message().isEmpty());

    ASSERT_TRUE(phone.start());
    ASSERT_TRUE(waitFor([&] { return model().live(); })) << model().message().toStdString();
    EXPECT_TRUE(model().message().isEmpty());
    EXPECT_EQ(model().phones().size(), 1u);
}

TEST_F(EngineTest, ALinkWithAnotherTokenIsRefusedAtOnce) {
    ASSERT_TRUE(phone.start());
    model().start();
    QString link = phone.link();
    link.replace(link.size() - 32, 32, QString(32, '0'));
    model().setLinkText(link);
    model().connectLink();
    ASSERT_TRUE(waitFor([&] { return model().message() == MacModel::linkRefusedText; }))
        << model().message().toStdString();
    EXPECT_FALSE(model().connecting());
    EXPECT_TRUE(model().phones().empty()) << "nothing saved";
    ASSERT_TRUE(waitFor([&] { return !model().qrImage().isNull(); })) << "a new code to scan";
}

} // namespace
} // namespace tavlo
