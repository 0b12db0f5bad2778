#!/usr/bin/env python3
"""Computes the golden vectors of the stream and discovery protocols with Python's own hashlib, hmac
and the cryptography package's AES-GCM, independently of the C++ code. The tests paste its output
(tests/protocol/KeyScheduleTest.cpp, tests/pairing/FinderTest.cpp); run it to check or regenerate them:

    python3 tests/vectors/golden_vectors.py
"""
import hashlib
import hmac
import struct

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def seq(first, count):
    return bytes((first + i) & 0xFF for i in range(count))


def sha(*parts):
    return hashlib.sha256(b"".join(parts)).digest()


def mac(key, *parts):
    return hmac.new(key, b"".join(parts), hashlib.sha256).digest()


def show(name, value):
    print(f"{name:28} {value.hex()}")


# ---- Stream connection: key schedule, handshake proofs, sealed records -------------------------------
token = seq(0x00, 16)
salt = seq(0x10, 16)
client_nonce = seq(0x20, 4)

key = sha(token, salt)[:16]                      # SHA-256(token || salt), first 16 bytes
phone_prefix = sha(b"phone", salt, client_nonce)[:4]
computer_prefix = sha(b"pc", salt, client_nonce)[:4]
client_proof = mac(token, b"client", salt, client_nonce)
server_proof = mac(token, b"server", salt, client_nonce)
print("# stream: token 000102..0f, salt 101112..1f, clientNonce 20212223")
show("key", key)
show("phonePrefix", phone_prefix)
show("computerPrefix", computer_prefix)
show("clientProof", client_proof)
show("serverProof", server_proof)


def record(rtype, flags, pts, payload):
    return struct.pack(">BBHq", rtype, flags, 0, pts) + payload


def seal(prefix, sequence, plaintext):
    length = struct.pack(">I", len(plaintext) + 16)  # also the associated data
    nonce = prefix + struct.pack(">Q", sequence)
    return length + AESGCM(key).encrypt(nonce, plaintext, length)


parameter_sets = bytes.fromhex("00000001 6742c01e 00000001 68ce3c80".replace(" ", ""))
config_payload = struct.pack(">III", 1920, 1080, 30) + parameter_sets
config = record(1, 0x02, 0, config_payload)
frame = record(2, 0x09, 1_500_000, bytes.fromhex("0000000165888400"))
ack = record(3, 0x01, 1_500_000, struct.pack(">iII", 0, 777, 1))
print("# phone seals config (sequence 0) then frame (sequence 1); computer seals the ack (sequence 0)")
show("config plaintext", config)
show("sealed config", seal(phone_prefix, 0, config))
show("frame plaintext", frame)
show("sealed frame", seal(phone_prefix, 1, frame))
show("ack plaintext", ack)
show("sealed ack", seal(computer_prefix, 0, ack))

# ---- Discovery datagrams ------------------------------------------------------------------------------
token = seq(0x00, 16)
nonce = seq(0xA0, 16)
computer_id = bytes.fromhex("1122334455667788")
port = struct.pack(">H", 5960)
print("# discovery: token 000102..0f, nonce a0a1..af, id 1122334455667788, port 5960")

req1 = b"TVLF1REQ" + nonce
req1 += mac(token, b"frq1", req1[8:])
ans1 = b"TVLF1RSP" + nonce + port
ans1 += mac(token, b"fans1", ans1[8:])
req2 = b"TVLF2REQ" + nonce + bytes([1]) + computer_id + bytes([3]) + b"Mac"
req2 += mac(token, b"freq2", req2[8:])
ans2 = b"TVLF2RSP" + nonce + port + bytes([5]) + b"Pixel"
ans2 += mac(token, b"fansw2", ans2[8:])
show("find request v1", req1)
show("find answer v1", ans1)
show("find request v2 (wake, Mac)", req2)
show("find answer v2 (Pixel)", ans2)

session = seq(0xC0, 8)
secret = seq(0xD0, 16)
qr_nonce = seq(0xE0, 12)
box_nonce = seq(0xF0, 12)
print("# QR: session c0..c7, secret d0..df, request nonce e0..eb, answer nonce f0..fb")
print(f"{'link':28} tvl-pair://1/{session.hex()}/{secret.hex()}")
qr_req = b"TVLQ1REQ" + session + qr_nonce
qr_req += mac(secret, qr_req)                    # this MAC covers the tag
head = b"TVLQ1RSP" + session + qr_nonce + box_nonce
qr_ans = head + AESGCM(secret).encrypt(box_nonce, token + port + b"\0\0", head)
show("QR request", qr_req)
show("QR answer", qr_ans)
