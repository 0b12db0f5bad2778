// The phone's settings file as it may be found on disk: parsing never fails but with nothing, and what
// it reads is written out so that reading that again gives the same members and the same text.
#include "TavloCore/sender/SettingsJson.h"

#include <cstdlib>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto values = SettingsJson::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!values)
        return 0;
    std::string text = SettingsJson::serialize(*values);
    auto again = SettingsJson::parse(text);
    if (!again || *again != *values || SettingsJson::serialize(*again) != text)
        std::abort();
    return 0;
}
