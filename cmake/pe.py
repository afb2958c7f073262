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
