// Connection links as the computer reads a pasted text: whatever is accepted builds a link text that
// reads back to the same address, port and token.
#include "FuzzInput.h"
#include "TavloCore/pairing/ManualLink.h"

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto link = ManualLink::parse(fuzz::text(data, size));
    if (!link)
        return 0;
    fuzz::require(link->port != 0 && link->token.size() == 16);
    fuzz::require(ManualLink::parse(ManualLink::text(link->ip, link->port, link->token)) == link);
    return 0;
}
