// The built launchers' form and resources, read back from the files.
#include <gtest/gtest.h>
#include <map>
#include <set>
#include "harness.h"
#include <imagehlp.h>

struct Image {
    int size, bits;
    enum { PNG, DIB_ALPHA, DIB_MASK_ONLY, DIB_PALETTE } kind;
};

struct Group {
    int id;
    std::vector<Image> images;
};

struct Form {
    const char *name;
    WORD osMajor, osMinor, dllCharacteristics;
    bool manifest;
    bool oneImage;                  // every group holds the same image
    std::vector<Group> groups;
};

static const Form FORMS[] = {
    {"startproduct", 5, 0, IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE, true, false,
     {{108, {{256, 32, Image::PNG}, {48, 32, Image::DIB_ALPHA}, {32, 32, Image::DIB_ALPHA},
             {24, 32, Image::DIB_ALPHA}, {16, 32, Image::DIB_ALPHA}}},
      {109, {{32, 8, Image::DIB_PALETTE}, {16, 8, Image::DIB_PALETTE}}}}},
    {"startsetup", 4, 0, 0, false, true,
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

void PrintTo(const Form &f, std::ostream *out) { *out << f.name; }

class FormTest : public testing::TestWithParam<Form> {
protected:
    void SetUp() override
    {
        path = WindowsPath(DIST_DIR) + "\\" + GetParam().name + ".exe";
        file = ReadFileBytes(path);
        ASSERT_GT(file.size(), 1024u) << path;
        nt = NtHeaders32(file);
        ASSERT_TRUE(nt) << path;
        sections = IMAGE_FIRST_SECTION(nt);
        module = LoadLibraryExA(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_TRUE(module) << path;
    }
    void TearDown() override
    {
        if (module)
            FreeLibrary(module);
    }

    const char *AtRva(DWORD rva)
    {
        for (int i = 0; i < nt->FileHeader.NumberOfSections; i++) {
            const IMAGE_SECTION_HEADER &s = sections[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData)
                return file.data() + s.PointerToRawData + (rva - s.VirtualAddress);
        }
        return nullptr;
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
    const IMAGE_NT_HEADERS32 *nt = nullptr;
    const IMAGE_SECTION_HEADER *sections = nullptr;
    HMODULE module = NULL;
};

// A program that waits as long as its child runs, from a disc that may be
// swapped or a share that may drop, must not need its file again: it runs
// from the page file.
static const WORD CHARACTERISTICS =
    IMAGE_FILE_RELOCS_STRIPPED | IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LINE_NUMS_STRIPPED |
    IMAGE_FILE_LOCAL_SYMS_STRIPPED | IMAGE_FILE_32BIT_MACHINE | IMAGE_FILE_DEBUG_STRIPPED |
    IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP | IMAGE_FILE_NET_RUN_FROM_SWAP;

TEST_P(FormTest, Header)
{
    const Form &f = GetParam();
    ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(nt->FileHeader.TimeDateStamp, 0u);
    EXPECT_EQ(nt->FileHeader.Characteristics, CHARACTERISTICS);
    // The flags are set after the link, which had set the checksum.
    DWORD recorded, computed;
    ASSERT_TRUE(CheckSumMappedFile((PVOID)file.data(), (DWORD)file.size(), &recorded, &computed));
    EXPECT_EQ(recorded, computed) << "the header's checksum";
    const IMAGE_OPTIONAL_HEADER32 &o = nt->OptionalHeader;
    EXPECT_EQ(o.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    EXPECT_EQ(o.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(o.ImageBase, 0x400000u);
    EXPECT_EQ(o.MajorOperatingSystemVersion, f.osMajor);
    EXPECT_EQ(o.MinorOperatingSystemVersion, f.osMinor);
    EXPECT_EQ(o.MajorSubsystemVersion, f.osMajor);
    EXPECT_EQ(o.MinorSubsystemVersion, f.osMinor);
    EXPECT_EQ(o.DllCharacteristics, f.dllCharacteristics);
    EXPECT_EQ(o.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0u);
    EXPECT_EQ(o.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS].Size, 0u);
    for (int i = 0; i < nt->FileHeader.NumberOfSections; i++)
        EXPECT_STRNE((const char *)sections[i].Name, ".reloc");
    auto rsrc = (const IMAGE_RESOURCE_DIRECTORY *)AtRva(
        o.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress);
    ASSERT_TRUE(rsrc);
    EXPECT_EQ(rsrc->TimeDateStamp, 0u);
}

// Every one of them exists on Windows 95. Anything else the launchers need
// they find at run time, where they need it: the start through the shell
// takes its wide-character functions (which Windows 95 lacks) that way, and
// imports only the two it needs that Windows 95 has, MultiByteToWideChar
// for the target's path and GetSystemDirectoryA for the libraries' folder.
static const std::map<std::string, std::set<std::string>> IMPORTS = {
    {"KERNEL32.DLL",
     {"CloseHandle", "CreateProcessA", "ExitProcess", "GetCommandLineA", "GetLastError",
      "GetModuleHandleA", "GetProcAddress", "GetStartupInfoA", "GetSystemDirectoryA",
      "LoadLibraryA", "MultiByteToWideChar", "WaitForSingleObject"}},
    {"USER32.DLL", {"EnumWindows", "GetWindowThreadProcessId", "SetForegroundWindow", "ShowWindow"}},
};

TEST_P(FormTest, ImportsOnlyWindows95FunctionsOfKernel32AndUser32)
{
    auto d = (const IMAGE_IMPORT_DESCRIPTOR *)AtRva(
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
    ASSERT_TRUE(d);
    std::map<std::string, std::set<std::string>> imports;
    for (; d->Name; d++) {
        std::string dll = AtRva(d->Name);
        for (char &c : dll)
            c = (char)toupper(c);
        std::set<std::string> &functions = imports[dll];
        auto thunk = (const IMAGE_THUNK_DATA32 *)AtRva(d->OriginalFirstThunk);
        ASSERT_TRUE(thunk) << dll;
        for (; thunk->u1.AddressOfData; thunk++) {
            if (thunk->u1.Ordinal & IMAGE_ORDINAL_FLAG32) {
                functions.insert("#" + std::to_string(IMAGE_ORDINAL32(thunk->u1.Ordinal)));
                continue;
            }
            auto byName = (const IMAGE_IMPORT_BY_NAME *)AtRva(thunk->u1.AddressOfData);
            ASSERT_TRUE(byName) << dll;
            functions.insert(byName->Name);
        }
    }
    EXPECT_EQ(imports, IMPORTS);
    EXPECT_EQ(nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].Size, 0u);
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
            if (want.bits != 32)
                continue;
            int translucent = 0, nonzero = 0;
            for (int p = 0; p < want.size * want.size; p++) {
                BYTE alpha = image[sizeof(BITMAPINFOHEADER) + 4 * p + 3];
                nonzero += alpha != 0;
                translucent += alpha != 0 && alpha != 255;
            }
            if (want.kind == Image::DIB_ALPHA) {
                EXPECT_GT(translucent, 0) << "smooth edges need real alpha";
            } else {
                EXPECT_EQ(nonzero, 0) << "the mask alone gives the transparency";
            }
        }
    }
    if (GetParam().oneImage)
        EXPECT_EQ(images.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Launchers, FormTest, testing::ValuesIn(FORMS),
                         [](const testing::TestParamInfo<Form> &i) { return std::string(i.param.name); });
