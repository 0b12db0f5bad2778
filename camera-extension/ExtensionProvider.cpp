/*
 * Turns an object number and a selector into the bytes of one property. propertyData first finds
 * whether the number means the system object, a device or a stream; names, identifiers and lists
 * are encoded directly, while changeable values are asked of the source object through
 * extensionValue. addDevice fills the device list until startService freezes it, which is why the
 * lookups can walk it without a lock.
 */
#include "camera-extension/ExtensionProvider.h"

#include "camera-extension/ExtensionDevice.h"
#include "camera-extension/ExtensionDeviceSource.h"
#include "camera-extension/ExtensionProviderSource.h"
#include "camera-extension/ExtensionStream.h"
#include "camera-extension/ExtensionStreamSource.h"
#include "camera-extension/ObjectServer.h"
#include "camera-extension/interface/ObjectSelector.h"

namespace tavlo {

namespace {

// Numbers are big-endian and text goes without length or terminator. An integer is sent as its low
// 32 bits, so 30 becomes 00 00 00 1E. A time takes twelve bytes: value 1 with timescale 30 is
// eight bytes holding 1, then four holding 30.
Bytes encodeValue(const ExtensionPropertyValue& value) {
    Bytes out;
    if (auto number = std::get_if<int64_t>(&value)) {
        BigEndian::append32(out, uint32_t(*number));
    } else if (auto text = std::get_if<std::string>(&value)) {
        out.assign(text->begin(), text->end());
    } else if (auto time = std::get_if<MediaTime>(&value)) {
        BigEndian::append64(out, uint64_t(time->value));
        BigEndian::append32(out, uint32_t(time->timescale));
    }
    return out;
}

// `ask` hides which source method answers, so provider, device and stream share this path. It is
// not called at all for a property missing from `available`, and it is asked for just the one
// property. An answer that leaves the property out also gives none.
template <class Ask>
std::optional<Bytes> extensionValue(ExtensionProperty property, const ExtensionPropertySet& available,
                                    Ask ask) {
    if (!available.count(property))
        return std::nullopt;
    ExtensionProperties answer = ask(ExtensionPropertySet{property});
    auto it = answer.find(property);
    if (it == answer.end())
        return std::nullopt;
    return encodeValue(it->second);
}

Bytes text(const std::string& value) {
    return Bytes(value.begin(), value.end());
}

Bytes number(uint32_t value) {
    Bytes out;
    BigEndian::append32(out, value);
    return out;
}

} // namespace

ExtensionProvider::ExtensionProvider(ExtensionProviderSource& source, std::string buildVersion)
    : source_(source), buildVersion_(std::move(buildVersion)) {}

bool ExtensionProvider::addDevice(ExtensionDevice& device) {
    // Once serving, another thread may be walking devices_, and a push_back could move its storage
    // during that walk.
    if (serving_)
        return false;
    for (ExtensionDevice* existing : devices_)
        if (existing == &device || existing->deviceID() == device.deviceID())
            return false;
    devices_.push_back(&device);
    return true;
}

std::unique_ptr<ObjectServer> ExtensionProvider::startService(ExtensionProvider& provider,
                                                              const std::string& socketPath) {
    auto server = std::make_unique<ObjectServer>(provider, socketPath);
    // Set only after the server exists: if its construction throws, the provider is not frozen and
    // can still take devices.
    provider.serving_ = true;
    return server;
}

// Null for an unknown number is an ordinary result: propertyData uses it to go on and try the
// streams.
ExtensionDevice* ExtensionProvider::device(uint32_t object) const {
    for (ExtensionDevice* device : devices_)
        if (device->objectID() == object)
            return device;
    return nullptr;
}

ExtensionStream* ExtensionProvider::stream(uint32_t object) const {
    for (ExtensionDevice* device : devices_)
        for (ExtensionStream* stream : device->streams())
            if (stream->objectID() == object)
                return stream;
    return nullptr;
}

// Compares streams' numbers only, so pass a stream's number here, not the device's own.
ExtensionDevice* ExtensionProvider::deviceOf(uint32_t object) const {
    for (ExtensionDevice* device : devices_)
        for (ExtensionStream* stream : device->streams())
            if (stream->objectID() == object)
                return device;
    return nullptr;
}

std::optional<Bytes> ExtensionProvider::propertyData(uint32_t object, uint32_t selector) const {
    namespace S = ObjectSelector;
    if (object == S::systemObject) {
        if (selector == S::devices) {
            // Four bytes per device, in the order added. Without devices the answer is empty data,
            // which differs from none.
            Bytes list;
            for (ExtensionDevice* device : devices_)
                BigEndian::append32(list, device->objectID());
            return list;
        }
        // With an empty build version this test fails and the request runs on to the none below,
        // as for an unknown selector.
        if (selector == S::buildVersion && !buildVersion_.empty())
            return text(buildVersion_);
        if (selector == S::manufacturer)
            return extensionValue(ExtensionProperty::providerManufacturer, source_.availableProperties(),
                                  [&](auto asked) { return source_.providerProperties(asked); });
        return std::nullopt;
    }
    if (ExtensionDevice* device = this->device(object)) {
        auto& source = device->source();
        auto ask = [&](auto asked) { return source.deviceProperties(asked); };
        // There is no default case: a selector that a device does not answer leaves the switch and
        // gives none.
        switch (selector) {
        case S::name:
            return text(device->localizedName());
        case S::identifier:
            return text(device->deviceID().text());
        case S::streams: {
            Bytes list;
            for (ExtensionStream* stream : device->streams())
                BigEndian::append32(list, stream->objectID());
            return list;
        }
        case S::transportType:
            return extensionValue(ExtensionProperty::deviceTransportType, source.availableProperties(), ask);
        case S::model:
            return extensionValue(ExtensionProperty::deviceModel, source.availableProperties(), ask);
        case S::outputs:
            return extensionValue(ExtensionProperty::deviceOutputs, source.availableProperties(), ask);
        case S::users:
            return extensionValue(ExtensionProperty::deviceUsers, source.availableProperties(), ask);
        }
        return std::nullopt;
    }
    if (ExtensionStream* stream = this->stream(object)) {
        auto& source = stream->source();
        auto ask = [&](auto asked) { return source.streamProperties(asked); };
        // The available set is fetched anew for each request, so a property may gain or lose its
        // value while the service runs.
        auto property = [&](ExtensionProperty p) {
            return extensionValue(p, source.availableProperties(), ask);
        };
        switch (selector) {
        case S::name:
            return text(stream->localizedName());
        case S::identifier:
            return text(stream->streamID().text());
        case S::direction:
            // On the wire 0 means a source stream and 1 a sink.
            return number(stream->direction() == ExtensionStream::Direction::source ? 0 : 1);
        // Describes only the first format, in twelve bytes: pixel format, width, height. A width
        // of 1280 is sent as 00 00 05 00 and a height of 720 as 00 00 02 D0. A stream without
        // formats gives none.
        case S::format: {
            auto formats = source.formats();
            if (formats.empty())
                return std::nullopt;
            Bytes out;
            BigEndian::append32(out, formats[0].formatDescription.pixelFormat);
            BigEndian::append32(out, uint32_t(formats[0].formatDescription.width));
            BigEndian::append32(out, uint32_t(formats[0].formatDescription.height));
            return out;
        }
        case S::activeFormatIndex:
            return property(ExtensionProperty::streamActiveFormatIndex);
        case S::frameDuration:
            return property(ExtensionProperty::streamFrameDuration);
        case S::sinkBufferQueueSize:
            return property(ExtensionProperty::streamSinkBufferQueueSize);
        case S::sinkBuffersRequiredForStartup:
            return property(ExtensionProperty::streamSinkBuffersRequiredForStartup);
        case S::sinkBufferUnderrunCount:
            return property(ExtensionProperty::streamSinkBufferUnderrunCount);
        case S::sinkEndOfData:
            return property(ExtensionProperty::streamSinkEndOfData);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tavlo
