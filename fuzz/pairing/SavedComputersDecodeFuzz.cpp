// The stored computer list and the settings file around it: decoding never fails, keeps at most eight
// computers with 16-byte identifiers, and round-trips; a settings document that parses serializes to
// one that parses to the same values.
#include "FuzzInput.h"
#include "TavloCore/pairing/ClipName.h"
#include "TavloCore/sender/FileUserDefaults.h"
#include "TavloCore/sender/SavedComputers.h"

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(fuzz::text(data, size));
    auto computers = SavedComputers::decode(text);
    fuzz::require(computers.size() <= SavedComputers::maxCount);
    for (const Computer& c : computers)
        fuzz::require(c.id.size() == 16 && clipName(c.name) == c.name);
    fuzz::require(SavedComputers::decode(SavedComputers::encode(computers)) == computers);

    if (auto values = FileUserDefaults::parse(text)) {
        auto again = FileUserDefaults::parse(FileUserDefaults::serialize(*values));
        fuzz::require(again.has_value());
        fuzz::require(FileUserDefaults::serialize(*again) == FileUserDefaults::serialize(*values));
    }
    return 0;
}
