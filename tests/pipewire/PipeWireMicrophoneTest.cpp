// The microphone node "Phone Microphone" against real daemons: a private PipeWire with WirePlumber,
// the camera service, pw-record as the call application, and a phone with a tone file of the test's
// own streaming to the receiver.
#include "PipeWireSession.h"
#include "TavloCore/Clock.h"
#include "TavloCore/net/UDPSocket.h"
#include "camera-extension/client/ObjectClient.h"
#include "camera-extension/interface/SoundRing.h"
#include "phone/PipeWireAudioSource.h"
#include "phone/WavFileSource.h"
#include "support/ChildProcess.h"
#include "support/ToneMeter.h"
#include "support/WavFile.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace tavlo {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::PipeWireSession;

// The microphone node's properties in `pw-dump`'s answer, when it is there.
std::optional<QJsonObject> microphoneNode(const std::string& dump) {
    for (const QJsonValue& object : QJsonDocument::fromJson(QByteArray::fromStdString(dump)).array()) {
        const QJsonObject entry = object.toObject();
        const QJsonObject props = entry.value("info").toObject().value("props").toObject();
        if (entry.value("type").toString() == "PipeWire:Interface:Node" &&
            props.value("node.name").toString() == "tavlo_phone_microphone")
            return props;
    }
    return std::nullopt;
}

class PipeWireMicrophone : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = PipeWireSession::missing())
            GTEST_SKIP() << *reason;
        if (PipeWireSession::program("pw-record").empty())
            GTEST_SKIP() << "pw-record is not installed";
        ASSERT_TRUE(session.start()) << session.output();
        camera = std::make_unique<ChildProcess>(TAVLO_CAMERA_BINARY, std::vector<std::string>{},
                                                session.environment());
        ASSERT_TRUE(camera->waitForLine("published as node tavlo_phone_microphone", 10)) << camera->output();
        for (int i = 0; i < 200 && !fs::exists(session.cameraSocket()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_TRUE(fs::exists(session.cameraSocket())) << camera->output();
    }

    // What "Phone Microphone" gives a reader for `seconds`, as 48 kHz mono samples.
    std::vector<float> record(double seconds) {
        const std::string path = (session.root() / "recording.wav").string();
        ChildProcess recorder(PipeWireSession::program("pw-record"),
                              {"--target", "tavlo_phone_microphone", "--rate", "48000", "--channels", "1",
                               "--format", "f32", path},
                              session.environment());
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        recorder.stop(); // pw-record ends with 1 after a signal, its file written whole
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        try {
            return WavFileSource::samples(file);
        } catch (const std::exception&) {
            ADD_FAILURE() << "pw-record wrote no recording: " << recorder.output();
            return {};
        }
    }

    PipeWireSession session;
    std::unique_ptr<ChildProcess> camera;
};

TEST_F(PipeWireMicrophone, TheNodeIsAMonoMicrophoneNamedPhoneMicrophone) {
    std::optional<QJsonObject> node = microphoneNode(session.dump());
    ASSERT_TRUE(node) << session.dump();
    // pw-dump gives numbers as numbers, words as strings.
    auto text = [&](const char* key) { return node->value(key).toVariant().toString().toStdString(); };
    EXPECT_EQ(text("media.class"), "Audio/Source");
    EXPECT_EQ(text("node.description"), "Phone Microphone");
    EXPECT_EQ(text("audio.channels"), "1");
    EXPECT_EQ(text("audio.rate"), "48000");
}

// Call applications and browsers that speak PulseAudio find it through PipeWire's PulseAudio server.
TEST_F(PipeWireMicrophone, PipeWiresPulseAudioServerListsItAsASource) {
    if (PipeWireSession::program("pipewire-pulse").empty() || PipeWireSession::program("pactl").empty())
        GTEST_SKIP() << "pipewire-pulse or pactl is not installed";
    ChildProcess pulse(PipeWireSession::program("pipewire-pulse"), {}, session.environment());
    std::string sources;
    const double deadline = monotonicNow() + 10;
    while (sources.find("tavlo_phone_microphone") == std::string::npos && monotonicNow() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sources =
            test::capture(PipeWireSession::program("pactl"), {"list", "sources"}, session.environment());
    }
    EXPECT_NE(sources.find("Name: tavlo_phone_microphone"), std::string::npos) << sources << pulse.output();
    EXPECT_NE(sources.find("Description: Phone Microphone"), std::string::npos) << sources;
    EXPECT_NE(sources.find("float32le 1ch 48000Hz"), std::string::npos) << sources;
}

TEST_F(PipeWireMicrophone, WithoutAPhoneAReaderRecordsDigitalSilence) {
    const std::vector<float> samples = record(1.5);
    ASSERT_GE(samples.size(), size_t(0.5 * 48'000));
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0; }));
}

uint16_t freeUdpPort() {
    UDPSocket probe(0, false, false);
    return probe.port();
}

// A phone sending `tone` and the receiver streaming it into the session's camera service, each
// without the session's bus (no Secret Service: each keeps its secrets for the run).
struct PhoneAndReceiver {
    PhoneAndReceiver(const PipeWireSession& session, const std::vector<float>& tone) {
        const std::string tonePath = (session.root() / "tone.wav").string();
        test::writeWav(tonePath, tone);
        auto environment = session.environment();
        environment["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
        const std::string port = std::to_string(freeUdpPort());
        phone = std::make_unique<ChildProcess>(
            TAVLO_PHONE_BINARY,
            std::vector<std::string>{"--port", "0", "--discovery-port", port, "--address", "127.0.0.1",
                                     "--quality", "hd720", "--audio-file", tonePath},
            environment);
        auto linkLine = phone->waitForLine("connection link: ", 10);
        if (!linkLine)
            return;
        receiver = std::make_unique<ChildProcess>(
            TAVLO_RECEIVER_BINARY,
            std::vector<std::string>{"--discovery-port", port, "--only", "127.0.0.1", "--link",
                                     linkLine->substr(linkLine->find("tvl://"))},
            environment);
    }
    std::unique_ptr<ChildProcess> phone, receiver;
};

// The whole way: the phone's tone file, Opus over the stream, the receiver's decoder, the service's
// ring and node, and a reader.
TEST_F(PipeWireMicrophone, AReaderHearsThePhonesToneAtItsFrequencyAndWithin1DbOfItsLevel) {
    const std::vector<float> tone = test::sine(1'000, 0.5, 48'000, 48'000);
    PhoneAndReceiver chain(session, tone);
    ASSERT_TRUE(chain.receiver) << chain.phone->output();
    ChildProcess& phone = *chain.phone;
    ChildProcess& receiver = *chain.receiver;
    ASSERT_TRUE(receiver.waitForLine("microphone: receiving", 20)) << receiver.output();

    const std::vector<float> samples = record(2.5);
    // The reader's first moments may still be the silence before the sound reached the node.
    auto first = std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0; });
    ASSERT_NE(first, samples.end()) << "nothing but silence";
    const size_t start = size_t(first - samples.begin()) + 48'000 / 5;
    ASSERT_GE(samples.size(), start + 48'000) << "less than a second of sound";
    const std::span<const float> heard = std::span(samples).subspan(start, 48'000);
    EXPECT_NEAR(test::dominantFrequency(heard, 48'000), 1'000, 10);
    EXPECT_NEAR(test::levelDb(heard), test::levelDb(tone), 1.0);

    // Without the phone the receiver says the microphone is silent again.
    phone.stop();
    EXPECT_TRUE(receiver.waitForLine("microphone: silent", 10, 1)) << receiver.output();
}

// This process as a client of the session's PipeWire while it lives.
struct SessionClient {
    explicit SessionClient(const PipeWireSession& session) {
        if (const char* value = std::getenv(name))
            previous = value;
        setenv(name, session.environment().at(name).c_str(), 1);
    }
    ~SessionClient() {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }
    static constexpr const char* name = "PIPEWIRE_RUNTIME_DIR";
    std::optional<std::string> previous;
};

// The phone's own microphone source, reading a node by its name: here "Phone Microphone" itself, fed a
// tone through its ring by this test as the receiver would.
TEST_F(PipeWireMicrophone, ThePhonesPipeWireSourceCapturesTheNamedMicrophone) {
    ObjectClient objects(session.cameraSocket());
    std::shared_ptr<SoundRing> ring = objects.soundRing();
    ASSERT_TRUE(ring) << camera->output();
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (size_t at = 0; feeding; at += 960) {
            ring->write(test::sine(1'000, 0.25, 48'000, 960, at));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    SessionClient client(session);
    std::vector<float> heard;
    {
        PipeWireAudioSource source("tavlo_phone_microphone");
        std::vector<float> frame(960);
        for (int i = 0; i < 100; ++i) { // two seconds
            std::optional<double> captured = source.read(frame);
            if (!captured)
                break;
            EXPECT_LE(*captured, monotonicNow());
            heard.insert(heard.end(), frame.begin(), frame.end());
        }
    }
    feeding = false;
    feeder.join();
    ASSERT_EQ(heard.size(), 100u * 960) << "the source stopped";
    // The last second: the node's delay and the links' start are behind by then.
    const std::span<const float> last = std::span(heard).subspan(heard.size() - 48'000);
    EXPECT_NEAR(test::dominantFrequency(last, 48'000), 1'000, 10);
    EXPECT_NEAR(test::levelDb(last), test::levelDb(test::sine(1'000, 0.25, 48'000, 48'000)), 1.0);
}

// A service without PipeWire outputs has no microphone: the receiver says the sound has nowhere to go.
TEST(PipeWireMicrophoneMissing, TheReceiverSaysTheSoundHasNowhereToGo) {
    PipeWireSession session; // its folders only: no bus, no PipeWire
    ChildProcess camera(TAVLO_CAMERA_BINARY, {"--no-pipewire"}, session.environment());
    for (int i = 0; i < 200 && !fs::exists(session.cameraSocket()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(session.cameraSocket())) << camera.output();
    PhoneAndReceiver chain(session, test::sine(1'000, 0.5, 48'000, 48'000));
    ASSERT_TRUE(chain.receiver) << chain.phone->output();
    EXPECT_TRUE(chain.receiver->waitForLine("microphone: the phone's sound has nowhere to go", 20))
        << chain.receiver->output();
    EXPECT_EQ(chain.receiver->countLines("microphone: receiving"), 0u) << chain.receiver->output();
}

} // namespace
} // namespace tavlo
