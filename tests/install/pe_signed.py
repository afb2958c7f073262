#!/usr/bin/env python3
"""pe_signed.py UNSIGNED SIGNED [DIGEST]

Fails unless SIGNED is UNSIGNED with an Authenticode certificate table
appended, and nothing else changed but the two header fields that point at
it: the PE CheckSum and the Security entry of the data directory; and
unless both have the same image digest (pe.image_digest), which the build
compiles into the field-test runner, and which is DIGEST, where given: the
digest that the signature holds, as osslsigncode reads it."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
from pe import checksum, header_fields, image_digest  # noqa: E402


def check(unsigned, signed, digest=None):
    _, at_sum, at_entry = header_fields(unsigned)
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
    if image_digest(signed) != image_digest(unsigned):
        return "the image digest changed: %s, unsigned %s" % (image_digest(signed), image_digest(unsigned))
    if digest is not None and image_digest(signed) != digest.lower():
        return "the image digest %s is not the signature's, %s" % (image_digest(signed), digest)
    return None


if __name__ == "__main__":
    unsigned, signed = (open(p, "rb").read() for p in sys.argv[1:3])
    problem = check(unsigned, signed, *sys.argv[3:4])
    if problem:
        sys.exit("%s: %s" % (sys.argv[2], problem))
