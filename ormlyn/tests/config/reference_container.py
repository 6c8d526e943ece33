#!/usr/bin/env python3
"""Seals and opens configuration containers with OpenSSL's AEAD_CHACHA20_POLY1305
(through python3-cryptography), an implementation independent of the launcher's.

    reference_container.py seal KEY_HEX NONCE_HEX IN OUT
    reference_container.py open KEY_HEX IN OUT

Container: b"DRCF", version byte 1, 12-byte nonce, ciphertext, 16-byte tag;
empty associated data. `open` exits with status 1 when the tag does not verify.
"""
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305


def main(argv):
    command, key = argv[1], bytes.fromhex(argv[2])
    if command == "seal":
        nonce = bytes.fromhex(argv[3])
        with open(argv[4], "rb") as f:
            plaintext = f.read()
        sealed = ChaCha20Poly1305(key).encrypt(nonce, plaintext, None)
        with open(argv[5], "wb") as f:
            f.write(b"DRCF" + bytes([1]) + nonce + sealed)
        return 0
    if command == "open":
        with open(argv[3], "rb") as f:
            container = f.read()
        if container[:5] != b"DRCF\x01":
            return 1
        try:
            plaintext = ChaCha20Poly1305(key).decrypt(container[5:17], container[17:], None)
        except InvalidTag:
            return 1
        with open(argv[4], "wb") as f:
            f.write(plaintext)
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
