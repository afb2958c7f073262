#!/usr/bin/env python3
"""pe_signed.py UNSIGNED SIGNED

Fails unless SIGNED is UNSIGNED with an Authenticode certificate table
appended, and nothing else changed but the two header fields that point at
it: the PE CheckSum and the Security entry of the data directory."""
import struct
import sys


def fields(image):
    """Offsets of the CheckSum and of the Security directory entry."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directory = optional + {0x10B: 96, 0x20B: 112}[magic]
    return optional + 64, directory + 4 * 8


def checksum(image, at):
    words = image[:at] + bytes(4) + image[at + 4:]
    words += bytes(len(words) % 2)
    total = sum(struct.unpack("<%dH" % (len(words) // 2), words))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(image)


def check(unsigned, signed):
    at_sum, at_entry = fields(unsigned)
    if struct.unpack_from("<II", unsigned, at_entry) != (0, 0):
        return "the unsigned file is signed already"
    table, size = struct.unpack_from("<II", signed, at_entry)
    end = len(unsigned)
    # The table starts on an 8-byte boundary, after zero bytes if need be.
    if table != (end + 7) // 8 * 8 or signed[end:table].strip(b"\0"):
        return "the certificate table is not appended at the end (at %d, file %d)" % (table, end)
    if table + size != len(signed):
        return "the certificate table does not end the file"
    length, revision, kind = struct.unpack_from("<IHH", signed, table)
    if not (size - 8 < length <= size) or revision != 0x200 or kind != 2:
        return "the certificate table holds no PKCS#7 signature"
    for part in range(0, at_sum), range(at_sum + 4, at_entry), range(at_entry + 8, end):
        changed = [i for i in part if unsigned[i] != signed[i]]
        if changed:
            return "byte %d changed" % changed[0]
    if struct.unpack_from("<I", signed, at_sum)[0] != checksum(signed, at_sum):
        return "the CheckSum is wrong"
    return None


if __name__ == "__main__":
    unsigned, signed = (open(p, "rb").read() for p in sys.argv[1:3])
    problem = check(unsigned, signed)
    if problem:
        sys.exit("%s: %s" % (sys.argv[2], problem))
