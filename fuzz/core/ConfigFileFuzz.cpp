// Hand-written settings files as they may be found on disk: reading never fails, every warning names
// a line of the file, and a value read as a flag or a number is one.
#include "FuzzInput.h"
#include "TavloCore/ConfigFile.h"

#include <algorithm>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::text(data, size);
    ConfigFile file = ConfigFile::parse("fuzz.conf", text);
    for (std::string_view section : {"", "webphone", "site"}) {
        file.flag(section, "enabled");
        if (auto port = file.number(section, "port", 1, 65535))
            fuzz::require(*port >= 1 && *port <= 65535);
        if (auto value = file.text(section, "address"))
            fuzz::require(value->size() <= size);
        file.allowOnly(section, {"enabled", "port"});
    }
    file.allowSections({"", "webphone"});
    const long lines = long(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const ConfigFile::Warning& warning : file.warnings())
        fuzz::require(warning.line >= 1 && warning.line <= lines);
    return 0;
}
