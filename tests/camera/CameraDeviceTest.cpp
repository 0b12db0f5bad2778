// The provider, device and stream objects in this process, without the socket.
#include "camera-extension/CameraDevice.h"

#include "camera-extension/CameraProvider.h"
#include "camera-extension/SinkSource.h"
#include "camera-extension/StreamSource.h"
#include "camera-extension/interface/ObjectMessage.h"
#include "camera-extension/interface/ObjectSelector.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

// Starts and stops are counted and the timer follows the count: after two starts and one stop a
// single viewer is left and the timer must still run; it ends with the last stop.
TEST(CameraDevice, TheFrameTimerRunsWhileAnyViewerIsLeft) {
    CameraProvider provider;
    CameraDevice& camera = provider.camera();
    StreamSource& source = camera.sourceStream();
    EXPECT_FALSE(camera.state().timer);
    source.startStream();
    source.startStream();
    source.stopStream();
    // A copy of the state at this moment. It does not follow the camera, so it is fetched again
    // after the next stop.
    auto state = camera.state();
    EXPECT_EQ(state.viewers, 1);
    EXPECT_TRUE(state.timer);
    source.stopStream();
    state = camera.state();
    EXPECT_EQ(state.viewers, 0);
    EXPECT_FALSE(state.timer);
    source.stopStream(); // one stop too many
    EXPECT_EQ(camera.state().viewers, 0);
    // Shows that the extra stop left no debt: from a count of -1 this start would only reach 0,
    // and the timer would stay off.
    source.startStream();
    EXPECT_TRUE(camera.state().timer);
    source.stopStream();
}

TEST(CameraDevice, ASinkStartWithoutAnAuthorisedClientDoesNotConsume) {
    CameraProvider provider;
    // The start reports nothing to its caller here; only the sinking state shows that no consuming
    // began.
    provider.camera().sinkStream().startStream();
    EXPECT_FALSE(provider.camera().state().sinking);
}

TEST(CameraProvider, PropertiesAnswerOnlyWhatWasAskedAndHasAValue) {
    CameraProvider provider;
    CameraDevice& camera = provider.camera();
    using P = ExtensionProperty;
    EXPECT_TRUE(provider.providerProperties({}).empty());
    // The provider has no value for the model, which the device does answer below, so the entry is
    // left out rather than returned empty.
    EXPECT_TRUE(provider.providerProperties({P::deviceModel}).empty());
    EXPECT_EQ(provider.providerProperties({P::providerManufacturer}),
              (ExtensionProperties{{P::providerManufacturer, std::string("Tavlo")}}));
    EXPECT_EQ(camera.deviceProperties({P::deviceTransportType, P::deviceModel}),
              (ExtensionProperties{{P::deviceTransportType, int64_t(0x76697274)},
                                   {P::deviceModel, std::string("Tavlo")}}));
    EXPECT_EQ(camera.sourceStream().streamProperties({P::streamSinkBufferQueueSize}), ExtensionProperties{});
    auto& sink = camera.sinkStream();
    // Being listed and having a value are separate things: these two are available, yet asking for
    // everything available returns just the four entries below.
    EXPECT_TRUE(sink.availableProperties().count(P::streamSinkBufferUnderrunCount));
    EXPECT_TRUE(sink.availableProperties().count(P::streamSinkEndOfData));
    EXPECT_EQ(sink.streamProperties(sink.availableProperties()),
              (ExtensionProperties{{P::streamActiveFormatIndex, int64_t(0)},
                                   {P::streamFrameDuration, MediaTime{1, 30}},
                                   {P::streamSinkBufferQueueSize, int64_t(2)},
                                   {P::streamSinkBuffersRequiredForStartup, int64_t(1)}}));
}

// The programs reading the PipeWire node, as the object interface answers them: one line each that a
// name from outside cannot break, and never more than one reply holds.
TEST(CameraProvider, TheUsersPropertyHasOneLineForEachReaderOfThePipeWireNode) {
    CameraProvider provider;
    CameraDevice& camera = provider.camera();
    const uint32_t device = camera.device().objectID();
    // Asks afresh on each call, by object id and selector. The lambda returns a value, so a fatal
    // ASSERT cannot be used in it; a missing answer is reported as a failure and reads as empty
    // text.
    auto users = [&] {
        auto data = provider.provider().propertyData(device, ObjectSelector::users);
        EXPECT_TRUE(data);
        return data ? std::string(data->begin(), data->end()) : std::string();
    };
    EXPECT_EQ(users(), "") << "no readers";

    // The é is two bytes, the 128th and 129th of the name. A cut between them would leave broken
    // UTF-8, so the whole character goes and 127 letters remain.
    const std::string longName = std::string(127, 'n') + "\xc3\xa9" + "tail"; // é across the limit
    camera.outputs().setPipeWireUsers({{4242, "gst-launch-1.0"},
                                       {0, "OBS Studio"},
                                       {-3, "negative"},
                                       {7, "two\nlines\r\x1b[0m"},
                                       {8, longName}});
    // A pid below zero is shown as 0. The newline, carriage return and escape characters are taken
    // out, so a name cannot begin a line of its own; the printable [0m stays.
    EXPECT_EQ(users(), "4242 gst-launch-1.0\n"
                       "0 OBS Studio\n"
                       "0 negative\n"
                       "7 twolines[0m\n"
                       "8 " +
                           std::string(127, 'n') + "\n");

    // With names cut at 128 bytes a line takes 6 + 1 + 128 + 1 = 136 bytes, so 15 lines make 2040
    // and a sixteenth would make 2176. The text ends after the last line that fits, not in the
    // middle of one.
    std::vector<CameraUser> many(200, CameraUser{123456, std::string(200, 'x')});
    camera.outputs().setPipeWireUsers(many);
    std::string text = users();
    EXPECT_LE(text.size(), CameraOutputs::maxUsersText);
    EXPECT_LE(text.size(), ObjectMessage::maxReplyData);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15) << "whole lines only";
    EXPECT_EQ(text.back(), '\n');

    // Each call replaces the former list, so an empty one clears every reader.
    camera.outputs().setPipeWireUsers({});
    EXPECT_EQ(users(), "") << "PipeWire went";
}

} // namespace
} // namespace tavlo
