/*
 * Lets computer and phone prove to each other that they hold the same token, without sending it.
 * The computer sends the tag and a nonce, the phone replies with a salt, then the computer's proof
 * and the phone's proof follow in that order. Both sides end with SecureRecords built from the
 * same token, salt and nonce. The reads and writes of the two functions mirror each other, so a
 * changed length or order must be changed in both.
 */
#include "TavloCore/protocol/Handshake.h"

#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/protocol/ProtocolError.h"

#include <algorithm>

namespace tavlo::Handshake {

namespace {
// Covering both the salt and the nonce, a proof from an earlier run does not match a new one.
Digest proof(std::string_view label, ByteView token, ByteView salt, ByteView nonce) {
    Bytes labelBytes = ascii(label);
    return hmacSha256(token, {labelBytes, salt, nonce});
}
} // namespace

Digest clientProof(ByteView token, ByteView salt, ByteView nonce) {
    return proof(clientLabel, token, salt, nonce);
}

Digest serverProof(ByteView token, ByteView salt, ByteView nonce) {
    return proof(serverLabel, token, salt, nonce);
}

std::shared_ptr<SecureRecords> computer(TCPConnection& connection, ByteView token, double timeout) {
    Bytes clientNonce = randomBytes(nonceSize);
    Bytes hello = ascii(tag);
    append(hello, clientNonce);
    connection.writeAll(hello, timeout);

    Bytes salt = connection.readExact(saltSize, timeout, timeout);
    connection.writeAll(clientProof(token, salt, clientNonce), timeout);

    Bytes answer;
    try {
        answer = connection.readExact(sizeof(Digest), timeout, timeout);
    } catch (const Error<SocketError>& error) {
        // A phone that rejects our proof says so by closing the connection.
        if (error.value == SocketError::closed())
            fail(ProtocolError::wrongKey);
        // A timeout, for example, says nothing about the key, so it is passed on unchanged.
        throw;
    }
    if (!constantTimeEqual(answer, serverProof(token, salt, clientNonce)))
        fail(ProtocolError::phoneNotVerified);
    return std::make_shared<SecureRecords>(token, salt, clientNonce, false);
}

std::shared_ptr<SecureRecords> phone(TCPConnection& connection, ByteView token, double timeout) {
    Bytes hello = connection.readExact(tag.size() + nonceSize, timeout, timeout);
    if (!std::equal(tag.begin(), tag.end(), hello.begin()))
        fail(ProtocolError::unsupportedClient);
    // Points into `hello`, which must stay alive and unchanged until the records are built.
    ByteView clientNonce(hello.data() + tag.size(), nonceSize);

    Bytes salt = randomBytes(saltSize);
    connection.writeAll(salt, timeout);

    Bytes theirProof = connection.readExact(sizeof(Digest), timeout, timeout);
    // The phone sends its own proof only after this check, so a peer without the token receives
    // just the salt.
    if (!constantTimeEqual(theirProof, clientProof(token, salt, clientNonce)))
        fail(ProtocolError::wrongKey);
    connection.writeAll(serverProof(token, salt, clientNonce), timeout);
    // The last argument is the opposite of the one in computer(), telling the two ends apart.
    return std::make_shared<SecureRecords>(token, salt, clientNonce, true);
}

} // namespace tavlo::Handshake
