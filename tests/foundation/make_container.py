#!/usr/bin/env python3
"""Writes a protected XML container with an implementation independent of the library's.

usage: make_container.py KIND FILENAME [HEX] > container   (the document: HEX, or else stdin)
KIND: gzip | encrypted | encrypted-gzip. FILENAME: the container's file name (the key is made of it).
Format: 36-byte header "!ZRVZRV!", then 7 little-endian 32-bit fields (header length 36, compressed,
encrypted, gzip length, first-save length, encrypted length, plain length), then the payload.
Cipher: Blowfish-ECB, key = MD5 of the file name in UTF-16LE, each 32-bit word of a block taken
least significant byte first (so each word is byte-swapped around a standard big-endian Blowfish).
"""
import gzip
import hashlib
import struct
import sys
import warnings

warnings.simplefilter("ignore")  # Blowfish is deprecated for new designs; this format needs it

from cryptography.hazmat.primitives.ciphers import Cipher, modes

try:  # newer releases keep Blowfish among the "decrepit" algorithms
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish


def swap_words(data):
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def encrypt(data, name):
    key = hashlib.md5(name.encode("utf-16-le")).digest()
    padded = data + b"\0" * (-len(data) % 8)
    enc = Cipher(Blowfish(key), modes.ECB()).encryptor()
    return swap_words(enc.update(swap_words(padded)) + enc.finalize())


def main():
    kind, name = sys.argv[1], sys.argv[2]
    xml = bytes.fromhex(sys.argv[3]) if len(sys.argv) > 3 else sys.stdin.buffer.read()
    gz = gzip.compress(xml, compresslevel=9, mtime=0)
    if kind == "gzip":
        fields, payload = (1, 0, len(gz), len(gz), 0, 0), gz
    elif kind == "encrypted":
        payload = encrypt(xml, name)
        fields = (0, 1, 0, 0, len(payload), len(xml))
    elif kind == "encrypted-gzip":
        payload = encrypt(gz, name)
        fields = (1, 1, len(gz), len(xml), len(payload), len(gz))
    else:
        sys.exit("unknown kind " + kind)
    sys.stdout.buffer.write(b"!ZRVZRV!" + struct.pack("<7I", 36, *fields) + payload)


main()
