// The built launchers' form and resources, read back from the files.
#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
#include <set>
#include "crafted_headers.h"
#include "form.h"
#include "harness.h"

struct Image {
    int size, bits;
    enum { PNG, DIB_ALPHA, DIB_MASK_ONLY, DIB_PALETTE } kind;
};

struct Group {
    int id;
    std::vector<Image> images;
};

struct Form {
    LauncherForm launcher;
    bool manifest;
    bool oneImage;                  // every group holds the same image
    std::vector<Group> groups;
};

static const Form FORMS[] = {
    {LAUNCHER_FORMS[0], true, false,
     {{108, {{256, 32, Image::PNG}, {48, 32, Image::DIB_ALPHA}, {32, 32, Image::DIB_ALPHA},
             {24, 32, Image::DIB_ALPHA}, {16, 32, Image::DIB_ALPHA}}},
      {109, {{32, 8, Image::DIB_PALETTE}, {16, 8, Image::DIB_PALETTE}}}}},
    {LAUNCHER_FORMS[1], false, true,
     {{108, {{32, 32, Image::DIB_MASK_ONLY}}}, {109, {{32, 32, Image::DIB_MASK_ONLY}}}}},
};

static const char MANIFEST[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
    "    <security>\r\n"
    "      <requestedPrivileges>\r\n"
    "        <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"></requestedExecutionLevel>\r\n"
    "      </requestedPrivileges>\r\n"
    "    </security>\r\n"
    "  </trustInfo>\r\n"
    "</assembly>";

void PrintTo(const Form &f, std::ostream *out) { *out << f.launcher.name; }

// The shipped launchers, or those of another build, named by FORM_DIST_DIR:
// the test of a build with its own emblem reads that build's.
static std::string Dist()
{
    const char *other = getenv("FORM_DIST_DIR");
    return WindowsPath(other && *other ? other : DIST_DIR);
}

class FormTest : public testing::TestWithParam<Form> {
protected:
    void SetUp() override
    {
        path = Dist() + "\\" + GetParam().launcher.name + ".exe";
        file = ReadFileBytes(path);
        ASSERT_GT(file.size(), 1024u) << path;
        module = LoadLibraryExA(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_TRUE(module) << path;
    }
    void TearDown() override
    {
        if (module)
            FreeLibrary(module);
    }

    std::string Resource(LPCSTR type, LPCSTR name)
    {
        HRSRC r = FindResourceExA(module, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        if (!r)
            return "";
        return std::string((const char *)LockResource(LoadResource(module, r)),
                           SizeofResource(module, r));
    }

    std::string path, file;
    HMODULE module = NULL;
};

TEST_P(FormTest, HeaderAndImports)
{
    for (const std::string &fault : FormFaults(file, GetParam().launcher, IMAGE_FILE_MACHINE_I386))
        ADD_FAILURE() << fault;
}

static BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR list)
{
    ((std::vector<ULONG_PTR> *)list)->push_back((ULONG_PTR)name);
    return TRUE;
}

static std::vector<ULONG_PTR> Names(HMODULE module, LPCSTR type)
{
    std::vector<ULONG_PTR> names;
    EnumResourceNamesA(module, type, CollectName, (LONG_PTR)&names);
    return names;
}

static BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR list)
{
    ((std::vector<WORD> *)list)->push_back(language);
    return TRUE;
}

static BOOL CALLBACK CollectType(HMODULE, LPSTR type, LONG_PTR list)
{
    ((std::vector<ULONG_PTR> *)list)->push_back((ULONG_PTR)type);
    return TRUE;
}

TEST_P(FormTest, ResourcesAreAllUsEnglishWithManifestOnlyWhereDue)
{
    std::vector<ULONG_PTR> types;
    EnumResourceTypesA(module, CollectType, (LONG_PTR)&types);
    std::set<ULONG_PTR> expected = {(ULONG_PTR)RT_ICON, (ULONG_PTR)RT_GROUP_ICON};
    if (GetParam().manifest)
        expected.insert((ULONG_PTR)RT_MANIFEST);
    EXPECT_EQ(std::set<ULONG_PTR>(types.begin(), types.end()), expected)
        << "no version resource, and nothing else";
    for (ULONG_PTR type : types) {
        for (ULONG_PTR name : Names(module, (LPCSTR)type)) {
            std::vector<WORD> languages;
            EnumResourceLanguagesA(module, (LPCSTR)type, (LPCSTR)name, CollectLanguage,
                                   (LONG_PTR)&languages);
            EXPECT_EQ(languages, std::vector<WORD>{1033}) << type << "/" << name;
        }
    }
    if (GetParam().manifest) {
        EXPECT_EQ(Names(module, RT_MANIFEST), std::vector<ULONG_PTR>{1});
        EXPECT_EQ(Resource(RT_MANIFEST, MAKEINTRESOURCEA(1)), std::string(MANIFEST));
    }
}

// The sizes that the build took as drawn from a folder of sizes ("16 48"):
// a picture drawn at its size may have hard edges. Those of this build, or
// of the one that FORM_DIST_DIR names, named in FORM_DRAWN_SIZES.
static bool Drawn(int size)
{
    const char *drawn = getenv("FORM_DRAWN_SIZES");
    std::string sizes = " " + std::string(drawn ? drawn : DRAWN_SIZES) + " ";
    return sizes.find(" " + std::to_string(size) + " ") != std::string::npos;
}

// A 32-bit image's colours, bottom row first, then its mask, one bit a
// pixel, each row padded to 4 bytes. Whatever the picture, a pixel is
// clear in the mask where its alpha is under half; where the mask alone
// makes it clear, Windows XORs its colour onto what lies behind it, so that
// it must be black. An emblem with clear parts has smooth edges, at every
// size that the build resamples: translucent pixels, which no
// nearest-neighbour scaling gives.
static void ExpectColoursAgreeWithMask(const std::string &image, const Image &want)
{
    auto colours = (const BYTE *)image.data() + sizeof(BITMAPINFOHEADER);
    auto mask = colours + 4 * want.size * want.size;
    int stride = (want.size + 31) / 32 * 4, translucent = 0, clear = 0, nonzero = 0, faults = 0;
    for (int y = 0; y < want.size; y++) {
        for (int x = 0; x < want.size; x++) {
            const BYTE *pixel = colours + 4 * (y * want.size + x);
            bool masked = mask[y * stride + x / 8] & (0x80 >> x % 8);
            BYTE alpha = pixel[3];
            nonzero += alpha != 0;
            clear += alpha == 0;
            translucent += alpha != 0 && alpha != 255;
            if (want.kind == Image::DIB_ALPHA)
                faults += masked != (alpha < 128);
            else
                faults += masked && (pixel[0] || pixel[1] || pixel[2]);
        }
    }
    if (want.kind == Image::DIB_ALPHA) {
        EXPECT_EQ(faults, 0) << "pixels whose mask disagrees with their alpha";
        EXPECT_TRUE(!clear || translucent || Drawn(want.size)) << "smooth edges need real alpha";
        EXPECT_GT(nonzero, 0) << "an image with alpha shows something";
    } else {
        EXPECT_EQ(faults, 0) << "pixels clear in the mask but not black";
        EXPECT_EQ(nonzero, 0) << "the mask alone gives the transparency";
    }
}

#pragma pack(push, 2)
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST_P(FormTest, IconGroups)
{
    std::vector<ULONG_PTR> ids;
    for (const Group &g : GetParam().groups)
        ids.push_back(g.id);
    EXPECT_EQ(Names(module, RT_GROUP_ICON), ids);

    std::set<std::string> images;
    for (const Group &g : GetParam().groups) {
        SCOPED_TRACE(g.id);
        std::string group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEA(g.id));
        ASSERT_GE(group.size(), 6u);
        WORD count = *(const WORD *)(group.data() + 4);
        ASSERT_EQ(count, g.images.size());
        ASSERT_EQ(group.size(), 6 + count * sizeof(GroupEntry));
        auto entries = (const GroupEntry *)(group.data() + 6);
        for (int i = 0; i < count; i++) {
            const Image &want = g.images[i];
            SCOPED_TRACE(want.size);
            EXPECT_EQ(entries[i].width, want.size % 256);
            EXPECT_EQ(entries[i].bits, want.bits);
            std::string image = Resource(RT_ICON, MAKEINTRESOURCEA(entries[i].id));
            ASSERT_EQ(image.size(), entries[i].bytes);
            images.insert(image);
            if (want.kind == Image::PNG) {
                ASSERT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
                auto width = (const unsigned char *)image.data() + 16;
                EXPECT_EQ(width[0] << 24 | width[1] << 16 | width[2] << 8 | width[3], want.size);
                EXPECT_EQ(image[24], 8) << "bits per channel";
                EXPECT_EQ(image[25], 6) << "RGBA";
                continue;
            }
            auto h = (const BITMAPINFOHEADER *)image.data();
            ASSERT_EQ(h->biSize, sizeof(BITMAPINFOHEADER));
            EXPECT_EQ(h->biWidth, want.size);
            EXPECT_EQ(h->biHeight, 2 * want.size);
            EXPECT_EQ(h->biBitCount, want.bits);
            EXPECT_EQ(h->biCompression, (DWORD)BI_RGB);
            if (want.bits == 32)
                ExpectColoursAgreeWithMask(image, want);
        }
    }
    if (GetParam().oneImage)
        EXPECT_EQ(images.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Launchers, FormTest, testing::ValuesIn(FORMS),
                         [](const testing::TestParamInfo<Form> &i) { return std::string(i.param.launcher.name); });

// A file's bytes placed flush against memory that no read may touch, on
// either side: a reader that strays out of them faults, where in a string
// it would read on unseen (and find the string's own terminating zero just
// past a name that lacks one). On x86-64 the fences reach past any 32-bit
// offset from the bytes, which a wrapped sum of header fields may give.
class Fenced {
public:
    explicit Fenced(const std::string &bytes)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size_t page = info.dwPageSize, span = (bytes.size() + page - 1) / page * page;
#ifdef _WIN64
        fence = ((size_t)1 << 32) + (1 << 20);
#else
        fence = 64 << 20;
#endif
        region = (char *)VirtualAlloc(NULL, fence + span + fence, MEM_RESERVE, PAGE_NOACCESS);
        DWORD old;
        if (!region || !VirtualAlloc(region + fence, span, MEM_COMMIT, PAGE_READWRITE))
            return;
        data = region + fence + span - bytes.size();
        memcpy(data, bytes.data(), bytes.size());
        if (!VirtualProtect(region + fence, span, PAGE_READONLY, &old))
            data = nullptr;
    }
    ~Fenced()
    {
        if (region)
            VirtualFree(region, 0, MEM_RELEASE);
    }
    char *data = nullptr;

private:
    char *region = nullptr;
    size_t fence;
};

void PrintTo(const CraftedHeader &c, std::ostream *out) { *out << c.name; }

class CraftedHeaderTest : public testing::TestWithParam<CraftedHeader> {};

// Each crafted header, in a launcher of either width, fails the form with
// its reason, and is read within its bytes.
TEST_P(CraftedHeaderTest, FailsTheFormWithItsReason)
{
    const struct {
        std::string path;
        const LauncherForm &form;
        WORD machine;
    } launchers[] = {
        {Dist() + "\\startproduct.exe", LAUNCHER_FORMS[0], IMAGE_FILE_MACHINE_I386},
        {WindowsPath(LAUNCHERS_DIR) + "\\startsetup.exe", LAUNCHER_FORMS[1], IMAGE_FILE_MACHINE_AMD64},
    };
    for (auto &l : launchers) {
        SCOPED_TRACE(l.path);
        std::string file = ReadFileBytes(l.path);
        ASSERT_GT(file.size(), 1024u);
        ASSERT_TRUE(FormFaults(file, l.form, l.machine).empty()) << "the launcher itself keeps its form";
        std::string crafted = Crafted(file, GetParam().name);
        Fenced fenced(crafted);
        ASSERT_TRUE(fenced.data);
        std::string faults;
        for (const std::string &fault : FormFaults(fenced.data, crafted.size(), l.form, l.machine))
            faults += fault + "\n";
        EXPECT_NE(faults.find(GetParam().reason), std::string::npos) << faults;
    }
}

INSTANTIATE_TEST_SUITE_P(Launchers, CraftedHeaderTest, testing::ValuesIn(CRAFTED_HEADERS),
                         [](const testing::TestParamInfo<CraftedHeader> &i) { return std::string(i.param.name); });
