// Sealed records from a hostile peer: the first four bytes are the length from the wire, the rest the body.
// Opening must fail cleanly with one of its three errors; and any record the input makes, sealed by
// the other side, must open to itself.
#include "TavloCore/protocol/ProtocolError.h"
#include "TavloCore/protocol/SecureRecords.h"

#include <cstdlib>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Bytes token(16, 0x42), salt(16, 0x17), nonce(4, 0x99);
    if (size < 4)
        return 0;
    SecureRecords phone(token, salt, nonce, true);
    SecureRecords computer(token, salt, nonce, false);
    try {
        computer.open(BigEndian::read32(data), ByteView(data + 4, size - 4));
    } catch (const Error<ProtocolError>& e) {
        if (e.value != ProtocolError::invalidRecord && e.value != ProtocolError::authenticationFailed)
            std::abort();
    }

    WireRecord record{data[0], data[1], int64_t(BigEndian::read32(data)) << 20, Bytes(data + 4, data + size)};
    SecureRecords receiver(token, salt, nonce, false);
    Bytes frame = phone.seal(record);
    if (BigEndian::read32(frame.data()) != frame.size() - 4)
        std::abort();
    if (!(receiver.open(BigEndian::read32(frame.data()), ByteView(frame).subspan(4)) == record))
        std::abort();
    return 0;
}
