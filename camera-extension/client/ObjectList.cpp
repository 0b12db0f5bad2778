/*
 * Turns the raw bytes of a list property into object identifiers.
 */
#include "camera-extension/client/ObjectList.h"

#include "camera-extension/client/CameraObjects.h"

namespace tavlo::ObjectList {

std::vector<uint32_t> decode(ByteView data) {
    std::vector<uint32_t> list;
    list.reserve(data.size() / 4);
    // With 10 bytes, i takes 0 and 4; at 8 the test 12 <= 10 fails, leaving two identifiers.
    for (size_t i = 0; i + 4 <= data.size(); i += 4)
        list.push_back(BigEndian::read32(data.data() + i));
    return list;
}

std::vector<uint32_t> read(CameraObjects& objects, uint32_t object, uint32_t selector) {
    auto data = objects.propertyData(object, selector);
    return data ? decode(*data) : std::vector<uint32_t>{};
}

} // namespace tavlo::ObjectList
