// The image digest by which the runner knows the programs it was built
// with: the same as the build's (cmake/pe.py), the same before and after
// signing, and none for a file whose headers point past it, however they
// were crafted.
#include <gtest/gtest.h>
#include <string.h>
#include <functional>
#include "companions.h"
#include "harness.h"
#include "image_digest.h"

// Headers, for PE32 or PE32+, with an empty data directory of 16 entries
// and no section, and bytes after them that stand for the sections.
static std::string Image(WORD magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC)
{
    std::string image(1024, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    DWORD header = 0x80;
    memcpy(&image[0x3C], &header, 4);
    memcpy(&image[header], "PE\0\0", 4);
    WORD optionalSize = magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC ? 96 + 16 * 8 : 112 + 16 * 8;
    memcpy(&image[header + 20], &optionalSize, 2);
    memcpy(&image[header + 24], &magic, 2);
    DWORD entries = 16;
    memcpy(&image[header + 24 + optionalSize - 16 * 8 - 4], &entries, 4);
    for (size_t i = 0x200; i < image.size(); i++)
        image[i] = (char)(i * 7);
    return image;
}

static size_t Optional(const std::string &image)
{
    DWORD header;
    memcpy(&header, &image[0x3C], 4);
    return header + 24;
}

static size_t Directory(const std::string &image)
{
    WORD magic;
    memcpy(&magic, &image[Optional(image)], 2);
    return Optional(image) + (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC ? 96 : 112);
}

static size_t CertificateEntry(const std::string &image)
{
    return Directory(image) + IMAGE_DIRECTORY_ENTRY_SECURITY * 8;
}

static void Put(std::string &image, size_t at, DWORD value)
{
    memcpy(&image[at], &value, 4);
}

// As a signer signs it: zeros up to a multiple of 8 bytes, a certificate
// table appended, its entry set, and a new CheckSum.
static std::string Signed(std::string image)
{
    image.resize((image.size() + 7) / 8 * 8, '\0');
    std::string table = std::string("\x18\0\0\0\0\x02\x02\0", 8) + "a signature of sorts";
    Put(image, CertificateEntry(image), (DWORD)image.size());
    Put(image, CertificateEntry(image) + 4, (DWORD)table.size());
    Put(image, Optional(image) + 64, 0x12345678);
    return image + table;
}

TEST(ImageDigest, OfTheFilesBesideIsTheBuilds)
{
    for (const char *name : {"startproduct.exe", "startsetup.exe", "probe.exe"}) {
        std::string file = ReadFileBytes(ModuleDir() + "\\" + name);
        ASSERT_FALSE(file.empty()) << name;
        EXPECT_EQ(ImageDigest(file), BuiltDigest(name)) << name;
        EXPECT_TRUE(IsBuilt(name)) << name;
    }
}

// Signing changes the CheckSum and the certificate table's entry and
// appends the table, after zeros up to a multiple of 8: none of it counts.
// Any other byte does.
TEST(ImageDigest, StaysWhenSigned)
{
    std::string probe = ReadFileBytes(ModuleDir() + "\\probe.exe");
    ASSERT_FALSE(probe.empty());
    for (const std::string &image : {Image(), Image(IMAGE_NT_OPTIONAL_HDR64_MAGIC), probe, probe + "odd"}) {
        std::string digest = ImageDigest(image);
        ASSERT_NE(digest, "");
        EXPECT_EQ(ImageDigest(Signed(image)), digest);
        std::string changed = image;
        changed[changed.size() - 1] ^= 1;
        EXPECT_NE(ImageDigest(changed), digest);
        EXPECT_NE(ImageDigest(Signed(changed)), digest);
    }
    std::string odd = probe + "odd";
    EXPECT_EQ(ImageDigest(odd), ImageDigest(odd + std::string(5, '\0')));
}

// Each of these headers names a range that does not lie in the file, or is
// no program's: no digest, and never a read past the bytes given.
TEST(ImageDigest, IsNoneForCraftedHeaders)
{
    const struct {
        const char *what;
        std::function<void(std::string &)> craft;
    } crafted[] = {
        {"no bytes", [](std::string &i) { i.clear(); }},
        {"a DOS header cut short", [](std::string &i) { i.resize(0x3F); }},
        {"no MZ", [](std::string &i) { i[1] = 'X'; }},
        {"its PE header past the end", [](std::string &i) { Put(i, 0x3C, (DWORD)i.size() - 2); }},
        {"its PE header 4 GiB on, wrapping a 32-bit sum", [](std::string &i) { Put(i, 0x3C, 0xFFFFFFF0); }},
        {"no PE signature", [](std::string &i) { i[Optional(i) - 24 + 2] = 'X'; }},
        {"an optional header of no known kind", [](std::string &i) { i[Optional(i)] = 0x07; }},
        {"an optional header too short for the certificate table's entry",
         [](std::string &i) { i[Optional(i) - 4] = (char)(96 + 4 * 8); }},
        {"an optional header past the end", [](std::string &i) { i.resize(Optional(i) + 100); }},
        {"four directory entries, none for the certificate table",
         [](std::string &i) { Put(i, Directory(i) - 4, 4); }},
        {"a certificate table past the end",
         [](std::string &i) { Put(i, CertificateEntry(i), (DWORD)i.size()), Put(i, CertificateEntry(i) + 4, 16); }},
        {"a certificate table whose end wraps a 32-bit sum to the file's",
         [](std::string &i) {
             Put(i, CertificateEntry(i), 0xFFFFFFF8);
             Put(i, CertificateEntry(i) + 4, (DWORD)(i.size() + 8));
         }},
        {"a certificate table short of the end",
         [](std::string &i) { Put(i, CertificateEntry(i), (DWORD)i.size() - 32), Put(i, CertificateEntry(i) + 4, 16); }},
        {"a certificate table over the headers",
         [](std::string &i) { Put(i, CertificateEntry(i), 8), Put(i, CertificateEntry(i) + 4, (DWORD)i.size() - 8); }},
    };
    for (WORD magic : {IMAGE_NT_OPTIONAL_HDR32_MAGIC, IMAGE_NT_OPTIONAL_HDR64_MAGIC})
        for (const auto &c : crafted) {
            std::string image = Image(magic);
            c.craft(image);
            EXPECT_EQ(ImageDigest(image), "") << c.what << ", magic " << std::hex << magic;
        }
}
