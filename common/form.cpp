#include "form.h"
#include <imagehlp.h>
#include "harness.h"

const LauncherForm LAUNCHER_FORMS[2] = {
    {"startproduct", 5, 0, IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE},
    {"startsetup", 4, 0, 0},
};

// A program that waits as long as its child runs, from a disc that may be
// swapped or a share that may drop, must not need its file again: it runs
// from the page file.
static const WORD RUN_FROM_SWAP = IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP | IMAGE_FILE_NET_RUN_FROM_SWAP;
static const WORD STRIPPED = IMAGE_FILE_RELOCS_STRIPPED | IMAGE_FILE_EXECUTABLE_IMAGE |
                             IMAGE_FILE_LINE_NUMS_STRIPPED | IMAGE_FILE_LOCAL_SYMS_STRIPPED |
                             IMAGE_FILE_DEBUG_STRIPPED;
static const std::map<WORD, WORD> CHARACTERISTICS = {
    {IMAGE_FILE_MACHINE_I386, STRIPPED | IMAGE_FILE_32BIT_MACHINE | RUN_FROM_SWAP},
    {IMAGE_FILE_MACHINE_AMD64, STRIPPED | IMAGE_FILE_LARGE_ADDRESS_AWARE | RUN_FROM_SWAP},
};

// Every one of them exists on Windows 95. Anything else the launchers need
// they find at run time, where they need it: the start through the shell
// takes its wide-character functions (which Windows 95 lacks) that way, and
// imports only the two it needs that Windows 95 has, MultiByteToWideChar
// for the target's path and GetSystemDirectoryA for the libraries' folder.
static const Imports IMPORTS = {
    {"KERNEL32.DLL",
     {"CloseHandle", "CreateProcessA", "ExitProcess", "GetCommandLineA", "GetLastError",
      "GetModuleHandleA", "GetProcAddress", "GetStartupInfoA", "GetSystemDirectoryA",
      "LoadLibraryA", "MultiByteToWideChar", "WaitForSingleObject"}},
    {"USER32.DLL", {"EnumWindows", "GetWindowThreadProcessId", "SetForegroundWindow", "ShowWindow"}},
};

namespace {

std::string Hex(DWORD value)
{
    char text[16];
    wsprintfA(text, "0x%lX", value);
    return text;
}

std::string Text(const Imports &imports)
{
    std::string text;
    for (auto &library : imports) {
        text += (text.empty() ? "" : "; ") + library.first + ":";
        for (auto &function : library.second)
            text += " " + function;
    }
    return text;
}

struct Reader {
    std::vector<std::string> faults;
    void Expect(const char *what, DWORD seen, DWORD expected, bool hex = false)
    {
        if (seen != expected)
            faults.push_back(std::string(what) + ": saw " + (hex ? Hex(seen) : std::to_string(seen)) +
                             ", expected " + (hex ? Hex(expected) : std::to_string(expected)));
    }
};

// The headers of both widths name their fields alike; only the optional
// header's layout and the import thunks' width differ.
template <class Nt, class Thunk, ULONGLONG ORDINAL_FLAG>
struct Image : Reader {
    const std::string &file;
    const Nt *nt;
    const IMAGE_SECTION_HEADER *sections;

    Image(const std::string &file, const Nt *nt) : file(file), nt(nt), sections(IMAGE_FIRST_SECTION(nt)) {}

    // Null for an address outside every section or the file.
    const char *AtRva(DWORD rva) const
    {
        for (int i = 0; i < nt->FileHeader.NumberOfSections; i++) {
            const IMAGE_SECTION_HEADER &s = sections[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData &&
                s.PointerToRawData + (rva - s.VirtualAddress) < file.size())
                return file.data() + s.PointerToRawData + (rva - s.VirtualAddress);
        }
        return nullptr;
    }

    bool ReadImports(Imports &imports) const
    {
        auto d = (const IMAGE_IMPORT_DESCRIPTOR *)AtRva(
            nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
        for (; d && d->Name; d++) {
            const char *name = AtRva(d->Name);
            auto thunk = (const Thunk *)AtRva(d->OriginalFirstThunk);
            if (!name || !thunk)
                return false;
            std::string dll = name;
            for (char &c : dll)
                c = (char)toupper(c);
            for (; thunk->u1.AddressOfData; thunk++) {
                if (thunk->u1.Ordinal & ORDINAL_FLAG) {
                    imports[dll].insert("#" + std::to_string(thunk->u1.Ordinal & 0xFFFF));
                    continue;
                }
                auto byName = (const IMAGE_IMPORT_BY_NAME *)AtRva((DWORD)thunk->u1.AddressOfData);
                if (!byName)
                    return false;
                imports[dll].insert((const char *)byName->Name);
            }
        }
        return d != nullptr;
    }

    void Read(const LauncherForm &form, WORD machine)
    {
        WORD magic = machine == IMAGE_FILE_MACHINE_AMD64 ? IMAGE_NT_OPTIONAL_HDR64_MAGIC
                                                          : IMAGE_NT_OPTIONAL_HDR32_MAGIC;
        const auto &o = nt->OptionalHeader;
        Expect("machine", nt->FileHeader.Machine, machine, true);
        Expect("time stamp", nt->FileHeader.TimeDateStamp, 0);
        auto characteristics = CHARACTERISTICS.find(machine);
        if (characteristics != CHARACTERISTICS.end())
            Expect("file characteristics", nt->FileHeader.Characteristics, characteristics->second, true);
        // The flags are set after the link, which had set the checksum.
        DWORD recorded, computed;
        if (!CheckSumMappedFile((PVOID)file.data(), (DWORD)file.size(), &recorded, &computed))
            faults.push_back("checksum: unreadable");
        else
            Expect("the header's checksum", recorded, computed, true);
        Expect("optional header magic", o.Magic, magic, true);
        Expect("subsystem", o.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
        Expect("image base", (DWORD)o.ImageBase, 0x400000, true);
        Expect("operating system version", o.MajorOperatingSystemVersion * 100 + o.MinorOperatingSystemVersion,
               form.osMajor * 100 + form.osMinor);
        Expect("subsystem version", o.MajorSubsystemVersion * 100 + o.MinorSubsystemVersion,
               form.osMajor * 100 + form.osMinor);
        Expect("DLL characteristics", o.DllCharacteristics, form.dllCharacteristics, true);
        Expect("relocations", o.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0);
        Expect("thread-local storage", o.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS].Size, 0);
        Expect("delay-load imports", o.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].Size, 0);
        auto resources = (const IMAGE_RESOURCE_DIRECTORY *)AtRva(
            o.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress);
        if (!resources)
            faults.push_back("resources: none");
        else
            Expect("resources' time stamp", resources->TimeDateStamp, 0);
        for (int i = 0; i < nt->FileHeader.NumberOfSections; i++)
            if (!strncmp((const char *)sections[i].Name, ".reloc", IMAGE_SIZEOF_SHORT_NAME))
                faults.push_back("a .reloc section");
        Imports imports;
        if (!ReadImports(imports))
            faults.push_back("imports: unreadable");
        else if (imports != IMPORTS)
            faults.push_back("imports: saw " + Text(imports) + ", expected " + Text(IMPORTS));
    }
};

}

std::vector<std::string> FormFaults(const std::string &file, const LauncherForm &form, WORD machine)
{
    auto nt = NtHeaders32(file);
    if (!nt || nt->Signature != IMAGE_NT_SIGNATURE)
        return {"no Windows program header"};
    if (nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC &&
        (size_t)((const char *)nt - file.data()) + sizeof(IMAGE_NT_HEADERS64) <= file.size()) {
        Image<IMAGE_NT_HEADERS64, IMAGE_THUNK_DATA64, IMAGE_ORDINAL_FLAG64> image(
            file, (const IMAGE_NT_HEADERS64 *)nt);
        image.Read(form, machine);
        return image.faults;
    }
    Image<IMAGE_NT_HEADERS32, IMAGE_THUNK_DATA32, IMAGE_ORDINAL_FLAG32> image(file, nt);
    image.Read(form, machine);
    return image.faults;
}

bool CarriesSignature(const std::string &file)
{
    auto nt = NtHeaders32(file);
    if (!nt || nt->Signature != IMAGE_NT_SIGNATURE)
        return false;
    if (nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return (size_t)((const char *)nt - file.data()) + sizeof(IMAGE_NT_HEADERS64) <= file.size() &&
               ((const IMAGE_NT_HEADERS64 *)nt)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].Size != 0;
    return nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].Size != 0;
}
