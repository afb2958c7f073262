"""Where a Windows program's header keeps the fields that the build and its
tests rewrite or check, and the header's checksum as Windows computes it."""
import struct


def header_fields(image):
    """Offsets of the file header's Characteristics, of the CheckSum and of
    the Security entry of the data directory; None for no Windows program."""
    if image[:2] != b'MZ' or len(image) < 0x40:
        return None
    pe = struct.unpack_from('<I', image, 0x3C)[0]
    if image[pe:pe + 4] != b'PE\0\0':
        return None
    optional = pe + 24
    magic = struct.unpack_from('<H', image, optional)[0]
    directory = optional + {0x10B: 96, 0x20B: 112}[magic]
    return pe + 4 + 18, optional + 64, directory + 4 * 8


def checksum(image, at):
    """The file's 16-bit words summed with end-around carry, the CheckSum
    field at `at` taken as 0, plus the file's length."""
    words = image[:at] + bytes(4) + image[at + 4:]
    words += bytes(len(words) % 2)
    total = sum(struct.unpack('<%dH' % (len(words) // 2), words))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(image)


def image_digest(image):
    """SHA-256 of the program as Authenticode computes it, the same before
    and after signing: in lower-case hexadecimal, over the file without its
    CheckSum, the certificate table's entry in the data directory and the
    table itself, zeros added up to a multiple of 8 bytes as a signer adds
    them before the table; None where the file is no Windows program, or
    names a table that does not lie whole at its end. The runner computes
    the same (fieldtest/image_digest.cpp)."""
    import hashlib
    if image[:2] != b'MZ' or len(image) < 0x40:
        return None
    header = struct.unpack_from('<I', image, 0x3C)[0]
    optional = header + 24
    if image[header:header + 4] != b'PE\0\0' or len(image) < header + 26:
        return None
    optional_size = struct.unpack_from('<H', image, header + 20)[0]
    directory = {0x10B: 96, 0x20B: 112}.get(struct.unpack_from('<H', image, optional)[0])
    if (directory is None or optional_size < directory + 5 * 8 or len(image) < optional + optional_size
            or struct.unpack_from('<I', image, optional + directory - 4)[0] < 5):
        return None
    at_sum, at_entry = optional + 64, optional + directory + 4 * 8
    table, size = struct.unpack_from('<II', image, at_entry)
    end = len(image)
    if size:
        if table < optional + optional_size or table + size != len(image):
            return None
        end = table
    hashed = image[:at_sum] + image[at_sum + 4:at_entry] + image[at_entry + 8:end] + bytes((8 - end % 8) % 8)
    return hashlib.sha256(hashed).hexdigest()
