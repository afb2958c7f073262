#include "image_digest.h"
#include <stdint.h>
#include <string.h>
#include "sha256.h"

// Offsets are summed in 64 bits, so that no field of the file, whatever it
// holds, can wrap a sum and point back inside it; every range is checked
// against the file before it is read.
static bool Within(const std::string &file, uint64_t at, uint64_t size)
{
    return at <= file.size() && size <= file.size() - at;
}

static uint64_t Read(const std::string &file, uint64_t at, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; i--)
        value = value << 8 | (unsigned char)file[(size_t)at + i];
    return value;
}

// Where the fields that signing changes lie.
struct Signed {
    uint64_t checksum, entry;       // the CheckSum, and the certificate table's entry
    uint64_t end;                   // where the hashed bytes end: the table's start, or the file's end
};

// The optional header's fields up to the data directory, by its magic:
// PE32 (0x10B) or PE32+ (0x20B). The certificate table is entry 4.
static bool Find(const std::string &file, Signed &s)
{
    if (!Within(file, 0, 0x40) || file[0] != 'M' || file[1] != 'Z')
        return false;
    uint64_t header = Read(file, 0x3C, 4), optional = header + 24;
    if (!Within(file, header, 24 + 2) || memcmp(&file[(size_t)header], "PE\0\0", 4) != 0)
        return false;
    uint64_t optionalSize = Read(file, header + 20, 2), magic = Read(file, optional, 2);
    uint64_t directory = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    if (!directory || optionalSize < directory + 5 * 8 || !Within(file, optional, optionalSize) ||
        Read(file, optional + directory - 4, 4) < 5)
        return false;
    s.checksum = optional + 64;
    s.entry = optional + directory + 4 * 8;
    uint64_t table = Read(file, s.entry, 4), size = Read(file, s.entry + 4, 4);
    s.end = file.size();
    if (!size)
        return true;
    // A signer appends the table; one that another program pointed
    // elsewhere would leave bytes unhashed, or take the headers for it.
    if (table < optional + optionalSize || table + size != file.size())
        return false;
    s.end = table;
    return true;
}

std::string ImageDigest(const std::string &file)
{
    Signed s;
    if (!Find(file, s))
        return "";
    std::string hashed = file.substr(0, (size_t)s.checksum) +
                         file.substr((size_t)s.checksum + 4, (size_t)(s.entry - s.checksum - 4)) +
                         file.substr((size_t)s.entry + 8, (size_t)(s.end - s.entry - 8));
    hashed.append((size_t)((8 - s.end % 8) % 8), '\0');
    return Sha256Hex(hashed);
}
