// The provider, device and stream objects in this process, without the socket.
#include "camera-extension/CameraDevice.h"

#include "camera-extension/CameraProvider.h"
#include "camera-extension/SinkSource.h"
#include "camera-extension/StreamSource.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

TEST(CameraDevice, TheFrameTimerRunsWhileAnyViewerIsLeft) {
    CameraProvider provider;
    CameraDevice& camera = provider.camera();
    StreamSource& source = camera.sourceStream();
    EXPECT_FALSE(camera.state().timer);
    source.startStream();
    source.startStream();
    source.stopStream();
    auto state = camera.state();
    EXPECT_EQ(state.viewers, 1);
    EXPECT_TRUE(state.timer);
    source.stopStream();
    state = camera.state();
    EXPECT_EQ(state.viewers, 0);
    EXPECT_FALSE(state.timer);
    source.stopStream(); // one stop too many
    EXPECT_EQ(camera.state().viewers, 0);
    source.startStream();
    EXPECT_TRUE(camera.state().timer);
    source.stopStream();
}

TEST(CameraDevice, ASinkStartWithoutAnAuthorisedClientDoesNotConsume) {
    CameraProvider provider;
    provider.camera().sinkStream().startStream();
    EXPECT_FALSE(provider.camera().state().sinking);
}

TEST(CameraProvider, PropertiesAnswerOnlyWhatWasAskedAndHasAValue) {
    CameraProvider provider;
    CameraDevice& camera = provider.camera();
    using P = ExtensionProperty;
    EXPECT_TRUE(provider.providerProperties({}).empty());
    EXPECT_TRUE(provider.providerProperties({P::deviceModel}).empty());
    EXPECT_EQ(provider.providerProperties({P::providerManufacturer}),
              (ExtensionProperties{{P::providerManufacturer, std::string("Tavlo")}}));
    EXPECT_EQ(camera.deviceProperties({P::deviceTransportType, P::deviceModel}),
              (ExtensionProperties{{P::deviceTransportType, int64_t(0x76697274)},
                                   {P::deviceModel, std::string("Tavlo")}}));
    EXPECT_EQ(camera.sourceStream().streamProperties({P::streamSinkBufferQueueSize}), ExtensionProperties{});
    auto& sink = camera.sinkStream();
    EXPECT_TRUE(sink.availableProperties().count(P::streamSinkBufferUnderrunCount));
    EXPECT_TRUE(sink.availableProperties().count(P::streamSinkEndOfData));
    EXPECT_EQ(sink.streamProperties(sink.availableProperties()),
              (ExtensionProperties{{P::streamActiveFormatIndex, int64_t(0)},
                                   {P::streamFrameDuration, MediaTime{1, 30}},
                                   {P::streamSinkBufferQueueSize, int64_t(2)},
                                   {P::streamSinkBuffersRequiredForStartup, int64_t(1)}}));
}

} // namespace
} // namespace tavlo
