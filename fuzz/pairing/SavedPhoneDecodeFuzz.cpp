// Saved-phones blobs from the keychain: decoding never fails, keeps at most four well-formed phones,
// and what it gives encodes to a blob that decodes to the same list and is whole.
#include "FuzzInput.h"
#include "TavloCore/pairing/ClipName.h"
#include "TavloCore/pairing/SavedPhone.h"

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto phones = SavedPhone::decode(fuzz::bytes(data, size));
    fuzz::require(phones.size() <= SavedPhone::maxCount);
    for (const SavedPhone& phone : phones)
        fuzz::require(phone.token.size() == 16 && clipName(phone.name) == phone.name);
    fuzz::require(SavedPhone::decode(SavedPhone::encode(phones)) == phones);
    // What is written is always read whole: a store is never taken for damaged after a save.
    fuzz::require(SavedPhone::whole(SavedPhone::encode(phones)));
    return 0;
}
