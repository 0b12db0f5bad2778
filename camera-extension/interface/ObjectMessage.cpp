/*
 * Builds, encodes and parses the messages of the object interface. The factory functions fill in
 * the fields their type carries and leave the rest at their defaults; encoded writes those fields
 * after the type byte, and parse reads them back from the same offsets. parse relies on known and
 * sizeOf to turn away a wrong type or length before it reads a field. A new type therefore has to
 * be entered alike in known, sizeOf, encoded and parse.
 */
#include "camera-extension/interface/ObjectMessage.h"

#include "camera-extension/interface/ObjectError.h"

namespace tavlo {

namespace {

// Fixed size of each type's message, type byte included; a reply is at least this long.
size_t sizeOf(ObjectMessage::Type type) {
    using Type = ObjectMessage::Type;
    // Each size is 1 for the type byte plus the widths of the fields: enqueued is 1 + 4 + 8 = 13,
    // and frame is 1 + 4 + 8 + 8 + 4 × 4 + 1 = 38.
    switch (type) {
    case Type::getProperty:
    case Type::start:
    case Type::stop:
    case Type::release:
    case Type::released:
        return 9;
    case Type::authorize:
    case Type::copyQueue:
    case Type::dropQueue:
        return 5;
    case Type::enqueued:
        return 13;
    case Type::reply:
        return 2;
    case Type::frame:
        return 38;
    case Type::output:
        return 21;
    }
    return 0;
}

// The two ranges are the client's and the service's type numbers. 0, 9 to 63 and 68 upwards are
// refused, so that the cast to Type in parse yields a named enumerator.
bool known(uint8_t type) {
    return (type >= 1 && type <= 8) || (type >= 64 && type <= 67);
}

} // namespace

ObjectMessage ObjectMessage::getProperty(uint32_t object, uint32_t selector) {
    ObjectMessage message;
    message.type = Type::getProperty;
    message.object = object;
    message.selector = selector;
    return message;
}

// `type` must be start or stop, since encoded picks the fields to write by the type alone; with
// authorize, for example, the device would not be sent.
ObjectMessage ObjectMessage::streamRequest(Type type, uint32_t device, uint32_t stream) {
    ObjectMessage message;
    message.type = type;
    message.device = device;
    message.stream = stream;
    return message;
}

ObjectMessage ObjectMessage::streamOnly(Type type, uint32_t stream) {
    ObjectMessage message;
    message.type = type;
    message.stream = stream;
    return message;
}

ObjectMessage ObjectMessage::enqueued(uint32_t stream, uint64_t sequence) {
    ObjectMessage message;
    message.type = Type::enqueued;
    message.stream = stream;
    message.sequence = sequence;
    return message;
}

ObjectMessage ObjectMessage::release(uint64_t frame) {
    ObjectMessage message;
    message.type = Type::release;
    message.frame = frame;
    return message;
}

// The caller keeps `data` within maxReplyData: 4094 bytes plus the type and status bytes make
// 4096, the most that parse accepts.
ObjectMessage ObjectMessage::makeReply(bool ok, Bytes data) {
    ObjectMessage message;
    message.type = Type::reply;
    message.ok = ok;
    message.data = std::move(data);
    return message;
}

ObjectMessage ObjectMessage::output(uint32_t stream, uint64_t sequence, uint64_t hostTime) {
    ObjectMessage message;
    message.type = Type::output;
    message.stream = stream;
    message.sequence = sequence;
    message.hostTime = hostTime;
    return message;
}

ObjectMessage ObjectMessage::released(uint64_t buffer) {
    ObjectMessage message;
    message.type = Type::released;
    message.buffer = buffer;
    return message;
}

Bytes ObjectMessage::encoded() const {
    Bytes out;
    out.reserve(sizeOf(type) + data.size());
    out.push_back(uint8_t(type));
    switch (type) {
    case Type::getProperty:
        BigEndian::append32(out, object);
        BigEndian::append32(out, selector);
        break;
    case Type::start:
    case Type::stop:
        BigEndian::append32(out, device);
        BigEndian::append32(out, stream);
        break;
    case Type::authorize:
    case Type::copyQueue:
    case Type::dropQueue:
        BigEndian::append32(out, stream);
        break;
    case Type::enqueued:
        BigEndian::append32(out, stream);
        BigEndian::append64(out, sequence);
        break;
    case Type::release:
        BigEndian::append64(out, frame);
        break;
    case Type::reply:
        // The status byte is 0 for success and 1 for failure, the reverse of the bool; parse
        // negates it back.
        out.push_back(ok ? 0 : 1);
        append(out, data);
        break;
    case Type::frame:
        BigEndian::append32(out, stream);
        BigEndian::append64(out, frame);
        BigEndian::append64(out, hostTime);
        BigEndian::append32(out, width);
        BigEndian::append32(out, height);
        BigEndian::append32(out, stride);
        BigEndian::append32(out, pixelFormat);
        out.push_back(discontinuity ? 1 : 0);
        break;
    case Type::output:
        BigEndian::append32(out, stream);
        BigEndian::append64(out, sequence);
        BigEndian::append64(out, hostTime);
        break;
    case Type::released:
        BigEndian::append64(out, buffer);
        break;
    }
    return out;
}

ObjectMessage ObjectMessage::parse(ByteView bytes) {
    // The test for empty comes first because known needs bytes[0] to exist.
    if (bytes.empty() || bytes.size() > maxSize || !known(bytes[0]))
        fail(ObjectError::malformed);
    ObjectMessage message;
    message.type = Type(bytes[0]);
    size_t size = sizeOf(message.type);
    // A reply may run on past its two fixed bytes, the rest being its data. Other types must match
    // their size exactly, so that the fixed offsets below stay inside the message and trailing
    // bytes are refused.
    if (message.type == Type::reply ? bytes.size() < size : bytes.size() != size)
        fail(ObjectError::malformed);
    const uint8_t* p = bytes.data() + 1;
    // Accepts just 0 and 1, so that a flag has one encoding and a parsed message encodes to the
    // same bytes again.
    auto flag = [](uint8_t byte) {
        if (byte > 1)
            fail(ObjectError::malformed);
        return byte == 1;
    };
    switch (message.type) {
    case Type::getProperty:
        message.object = BigEndian::read32(p);
        message.selector = BigEndian::read32(p + 4);
        break;
    case Type::start:
    case Type::stop:
        message.device = BigEndian::read32(p);
        message.stream = BigEndian::read32(p + 4);
        break;
    case Type::authorize:
    case Type::copyQueue:
    case Type::dropQueue:
        message.stream = BigEndian::read32(p);
        break;
    case Type::enqueued:
        message.stream = BigEndian::read32(p);
        message.sequence = BigEndian::read64(p + 4);
        break;
    case Type::release:
        message.frame = BigEndian::read64(p);
        break;
    case Type::reply:
        message.ok = !flag(p[0]);
        // Starts after the type and status bytes, so a reply of just two bytes has empty data.
        message.data.assign(bytes.begin() + 2, bytes.end());
        break;
    case Type::frame:
        message.stream = BigEndian::read32(p);
        message.frame = BigEndian::read64(p + 4);
        message.hostTime = BigEndian::read64(p + 12);
        message.width = BigEndian::read32(p + 20);
        message.height = BigEndian::read32(p + 24);
        message.stride = BigEndian::read32(p + 28);
        message.pixelFormat = BigEndian::read32(p + 32);
        // Offset 36 is 4 + 8 + 8 + 4 × 4 past the type byte, the last of the message's 38 bytes.
        message.discontinuity = flag(p[36]);
        break;
    case Type::output:
        message.stream = BigEndian::read32(p);
        message.sequence = BigEndian::read64(p + 4);
        message.hostTime = BigEndian::read64(p + 12);
        break;
    case Type::released:
        message.buffer = BigEndian::read64(p);
        break;
    }
    return message;
}

} // namespace tavlo
