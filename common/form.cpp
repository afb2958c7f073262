#include "form.h"
#include <algorithm>
#include <cstddef>
#include <cstring>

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

std::string Hex(ULONGLONG value)
{
    std::string digits;
    do
        digits.insert(digits.begin(), "0123456789ABCDEF"[value & 15]);
    while (value >>= 4);
    return "0x" + digits;
}

std::string Number(ULONGLONG value) { return std::to_string(value); }

// A fault that lists a file's imports lists the first of them: a crafted
// file may hold millions.
const size_t LISTED = 64;

std::string Text(const Imports &imports)
{
    std::string text;
    size_t listed = 0, more = 0;
    for (auto &library : imports) {
        if (listed >= LISTED) {
            more += library.second.size();
            continue;
        }
        text += (text.empty() ? "" : "; ") + library.first + ":";
        for (auto &function : library.second)
            if (listed++ < LISTED)
                text += " " + function;
            else
                more++;
    }
    return more ? text + " (and " + Number(more) + " more)" : text;
}

// A file's bytes, read only where a range lies whole within them. Every
// offset, size and count in a header is the file's to choose: their sums
// are taken in 64 bits, which no sum of a few 32-bit fields can wrap.
class Bytes {
public:
    Bytes(const char *data, size_t size) : data(data), size(size) {}
    ULONGLONG Size() const { return size; }
    bool Holds(ULONGLONG offset, ULONGLONG length) const { return offset <= size && length <= size - offset; }
    bool Copy(ULONGLONG offset, void *to, ULONGLONG length) const
    {
        if (!Holds(offset, length))
            return false;
        memcpy(to, data + offset, (size_t)length);
        return true;
    }
    template <class T> bool Read(ULONGLONG offset, T &value) const { return Copy(offset, &value, sizeof(T)); }
    // The text at offset up to its terminating zero, which must come within
    // limit bytes of it.
    bool Text(ULONGLONG offset, ULONGLONG limit, std::string &text) const
    {
        if (!Holds(offset, 0))
            return false;
        const char *start = data + offset;
        auto end = (const char *)memchr(start, 0, (size_t)std::min(limit, size - offset));
        if (!end)
            return false;
        text.assign(start, end);
        return true;
    }
    // Each byte's value in turn, those of the range skipped taken as zero.
    template <class Use> void EachByte(ULONGLONG skipped, ULONGLONG skippedLength, Use use) const
    {
        for (ULONGLONG i = 0; i < size; i++)
            use(i >= skipped && i - skipped < skippedLength ? 0 : (unsigned char)data[i]);
    }

private:
    const char *data;
    ULONGLONG size;
};

// The header's checksum as Windows computes it (CheckSumMappedFile): the
// sum of the file's 16-bit words, each carry added back in, with the field
// itself taken as zero, plus the file's length. It is summed here, by the
// byte: imagehlp sums whole words, and so reads a byte past the end of a
// file of odd length.
DWORD Checksum(const Bytes &b, ULONGLONG field)
{
    ULONGLONG sum = 0, i = 0;
    b.EachByte(field, sizeof(DWORD), [&](unsigned char byte) {
        sum += (ULONGLONG)byte << (i++ % 2 * 8);
        sum = (sum & 0xFFFF) + (sum >> 16);
    });
    sum = (sum & 0xFFFF) + (sum >> 16);
    return (DWORD)((sum & 0xFFFF) + b.Size());
}

// The fields of either width's headers that the form is judged by.
struct Headers {
    IMAGE_FILE_HEADER file;
    WORD magic;
    ULONGLONG imageBase, checkSumAt, sectionsAt;
    DWORD checkSum;
    WORD subsystem, osMajor, osMinor, subsystemMajor, subsystemMinor, dllCharacteristics;
    IMAGE_DATA_DIRECTORY directories[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];   // those that it lacks empty
};

// The optional header of one width: it holds the directories that it
// counts, and its size has room for them.
template <class Optional> std::string ReadOptional(const Bytes &b, ULONGLONG at, Headers &h)
{
    const ULONGLONG fixed = offsetof(Optional, DataDirectory), size = h.file.SizeOfOptionalHeader;
    if (size < fixed)
        return "optional header: its size, " + Number(size) + " bytes, is less than its fields take (" +
               Number(fixed) + ")";
    if (!b.Holds(at, size))
        return "optional header: its " + Number(size) + " bytes at offset " + Hex(at) + " run past the file's end (" +
               Number(b.Size()) + " bytes)";
    Optional o = {};
    b.Copy(at, &o, std::min<ULONGLONG>(size, sizeof(o)));
    ULONGLONG count = o.NumberOfRvaAndSizes;
    if (fixed + count * sizeof(IMAGE_DATA_DIRECTORY) > size)
        return "optional header: its " + Number(count) + " directories take more than its " + Number(size) + " bytes";
    for (ULONGLONG i = 0; i < IMAGE_NUMBEROF_DIRECTORY_ENTRIES; i++)
        h.directories[i] = i < count ? o.DataDirectory[i] : IMAGE_DATA_DIRECTORY{};
    h.imageBase = o.ImageBase;
    h.checkSum = o.CheckSum;
    h.checkSumAt = at + offsetof(Optional, CheckSum);
    h.subsystem = o.Subsystem;
    h.osMajor = o.MajorOperatingSystemVersion;
    h.osMinor = o.MinorOperatingSystemVersion;
    h.subsystemMajor = o.MajorSubsystemVersion;
    h.subsystemMinor = o.MinorSubsystemVersion;
    h.dllCharacteristics = o.DllCharacteristics;
    return "";
}

std::string ReadHeaders(const Bytes &b, Headers &h)
{
    IMAGE_DOS_HEADER dos;
    if (!b.Read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE)
        return "no Windows program header: no DOS header at the file's start";
    std::string misplaced = "no Windows program header: the DOS header places it at offset " +
                            std::to_string(dos.e_lfanew) + ", where the file's " + Number(b.Size()) +
                            " bytes cannot hold it";
    if (dos.e_lfanew < 0)
        return misplaced;
    ULONGLONG at = (ULONGLONG)dos.e_lfanew, optional = at + 4 + sizeof(IMAGE_FILE_HEADER);
    DWORD signature;
    if (!b.Read(at, signature) || !b.Read(at + 4, h.file) || !b.Read(optional, h.magic))
        return misplaced;
    if (signature != IMAGE_NT_SIGNATURE)
        return "no Windows program header: no signature \"PE\" at offset " + Hex(at);
    h.sectionsAt = optional + h.file.SizeOfOptionalHeader;
    if (h.magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        return ReadOptional<IMAGE_OPTIONAL_HEADER32>(b, optional, h);
    if (h.magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return ReadOptional<IMAGE_OPTIONAL_HEADER64>(b, optional, h);
    return "optional header magic: saw " + Hex(h.magic) + ", neither PE32's " + Hex(IMAGE_NT_OPTIONAL_HDR32_MAGIC) +
           " nor PE32+'s " + Hex(IMAGE_NT_OPTIONAL_HDR64_MAGIC);
}

struct Section {
    std::string which;              // its number in the table, from 1, and its name
    ULONGLONG address, size, offset;   // its first address, and its bytes in the file
};

// The section table, each section's bytes whole in the file and its
// addresses below 4 GiB, as the loader maps them.
class Sections {
public:
    std::string Read(const Bytes &b, const Headers &h)
    {
        ULONGLONG count = h.file.NumberOfSections, bytes = count * sizeof(IMAGE_SECTION_HEADER);
        if (!b.Holds(h.sectionsAt, bytes))
            return "section table: its " + Number(count) + " entries, " + Number(bytes) + " bytes at offset " +
                   Hex(h.sectionsAt) + ", run past the file's end (" + Number(b.Size()) + " bytes)";
        for (ULONGLONG i = 0; i < count; i++) {
            IMAGE_SECTION_HEADER entry;
            b.Read(h.sectionsAt + i * sizeof(entry), entry);
            std::string fault = Add(b, i + 1, entry);
            if (!fault.empty())
                return fault;
        }
        return InOrder();
    }

    // The offset in the file of an address, and how many bytes of its
    // section lie from there on; false for an address in no section's bytes.
    bool Map(ULONGLONG address, ULONGLONG &offset, ULONGLONG &left) const
    {
        auto after = std::upper_bound(byAddress.begin(), byAddress.end(), address,
                                      [](ULONGLONG a, const Section &s) { return a < s.address; });
        if (after == byAddress.begin())
            return false;
        const Section &s = *(after - 1);
        if (address - s.address >= s.size)
            return false;
        offset = s.offset + (address - s.address);
        left = s.size - (address - s.address);
        return true;
    }

    std::vector<std::string> names;

private:
    std::string Add(const Bytes &b, ULONGLONG number, const IMAGE_SECTION_HEADER &entry)
    {
        std::string name((const char *)entry.Name, strnlen((const char *)entry.Name, IMAGE_SIZEOF_SHORT_NAME));
        Section s = {"section " + Number(number) + " (" + name + ")", entry.VirtualAddress, entry.SizeOfRawData,
                     entry.PointerToRawData};
        if (s.size && !b.Holds(s.offset, s.size))
            return s.which + ": its bytes in the file, " + Number(s.size) + " bytes at offset " + Hex(s.offset) +
                   ", run past the file's end (" + Number(b.Size()) + " bytes)";
        if (s.address + s.size > 0x100000000ull)
            return s.which + ": its addresses, " + Number(s.size) + " bytes from " + Hex(s.address) +
                   ", run past 4 GiB";
        names.push_back(name);
        if (s.size)
            byAddress.push_back(s);
        return "";
    }

    // An address that two sections claim would be either's.
    std::string InOrder()
    {
        std::stable_sort(byAddress.begin(), byAddress.end(),
                         [](const Section &a, const Section &b) { return a.address < b.address; });
        for (size_t i = 1; i < byAddress.size(); i++) {
            const Section &a = byAddress[i - 1], &b = byAddress[i];
            if (b.address - a.address < a.size)
                return "sections " + a.which.substr(8) + " and " + b.which.substr(8) + " overlap in their addresses";
        }
        return "";
    }

    std::vector<Section> byAddress;   // those with bytes in the file, by their first address
};

// The import table, read entry by entry within the bytes of the sections
// that hold its parts, each name within a bound. The launchers import 16
// functions from 2 libraries; a table of thousands of entries is none of
// theirs, and entries may share their bytes (libraries that share one
// lookup table, say), so that a page could list millions.
template <class Thunk, ULONGLONG ORDINAL_FLAG> class ImportTable {
public:
    ImportTable(const Bytes &b, const Sections &s) : b(b), s(s) {}

    std::string Read(DWORD address, Imports &imports)
    {
        ULONGLONG at, inSection;
        if (!s.Map(address, at, inSection))
            return "imports: their table's address " + Hex(address) + " lies in no section's bytes";
        for (;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR), inSection -= sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            IMAGE_IMPORT_DESCRIPTOR d;
            if (inSection < sizeof(d))
                return "imports: their table runs past the end of its section's bytes without its closing empty "
                       "entry";
            b.Read(at, d);
            if (!d.Name)
                return "";
            std::string library;
            if (!Count() || !Name(d.Name, 0, "a library's name", library))
                return fault;
            for (char &c : library)
                c = (char)toupper((unsigned char)c);
            if (!Functions(d.OriginalFirstThunk, library, imports[library]))
                return fault;
        }
    }

private:
    static const ULONGLONG ENTRY_LIMIT = 4096;
    // Longer than any name that the launchers import, and short enough for
    // a line of the report.
    static const ULONGLONG NAME_LIMIT = 512;

    bool Fail(const std::string &why)
    {
        fault = why;
        return false;
    }

    bool Count()
    {
        return ++entries <= ENTRY_LIMIT ||
               Fail("imports: more than " + Number(ENTRY_LIMIT) + " libraries and functions");
    }

    // A name, after skipped bytes (a function's hint).
    bool Name(ULONGLONG address, ULONGLONG skipped, const std::string &what, std::string &name)
    {
        ULONGLONG at, inSection;
        std::string where = "imports: " + what + " at address " + Hex(address);
        if (!s.Map(address, at, inSection))
            return Fail(where + " lies in no section's bytes");
        ULONGLONG room = inSection < skipped ? 0 : inSection - skipped;
        if (b.Text(at + skipped, std::min(room, NAME_LIMIT + 1), name))
            return true;
        if (room > NAME_LIMIT)
            return Fail(where + " is longer than " + Number(NAME_LIMIT) + " bytes");
        return Fail(where + " runs past the end of its section's bytes without its terminating zero");
    }

    bool Functions(DWORD address, const std::string &library, std::set<std::string> &functions)
    {
        ULONGLONG at, inSection;
        std::string list = "imports: " + library + "'s list of functions";
        if (!s.Map(address, at, inSection))
            return Fail(list + " at address " + Hex(address) + " lies in no section's bytes");
        for (;; at += sizeof(Thunk), inSection -= sizeof(Thunk)) {
            Thunk entry;
            if (inSection < sizeof(entry))
                return Fail(list + " runs past the end of its section's bytes without its closing zero");
            b.Read(at, entry);
            if (!entry)
                return true;
            std::string name;
            if (!Count())
                return false;
            if (entry & ORDINAL_FLAG)
                name = "#" + Number(entry & 0xFFFF);
            // The address of a hint and name is the entry's low 31 bits.
            else if (!Name(entry & 0x7FFFFFFF, sizeof(WORD), "a function's name", name))
                return false;
            functions.insert(name);
        }
    }

    const Bytes &b;
    const Sections &s;
    ULONGLONG entries = 0;
    std::string fault;
};

struct Judge {
    std::vector<std::string> faults;

    void Expect(const char *what, ULONGLONG seen, ULONGLONG expected, bool hex = false)
    {
        if (seen != expected)
            faults.push_back(std::string(what) + ": saw " + (hex ? Hex(seen) : Number(seen)) + ", expected " +
                             (hex ? Hex(expected) : Number(expected)));
    }

    void Fields(const Bytes &b, const Headers &h, const LauncherForm &form, WORD machine)
    {
        WORD magic = machine == IMAGE_FILE_MACHINE_AMD64 ? IMAGE_NT_OPTIONAL_HDR64_MAGIC
                                                          : IMAGE_NT_OPTIONAL_HDR32_MAGIC;
        Expect("machine", h.file.Machine, machine, true);
        Expect("time stamp", h.file.TimeDateStamp, 0);
        auto characteristics = CHARACTERISTICS.find(machine);
        if (characteristics != CHARACTERISTICS.end())
            Expect("file characteristics", h.file.Characteristics, characteristics->second, true);
        // The flags are set after the link, which had set the checksum.
        Expect("the header's checksum", h.checkSum, Checksum(b, h.checkSumAt), true);
        Expect("optional header magic", h.magic, magic, true);
        Expect("subsystem", h.subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
        Expect("image base", h.imageBase, 0x400000, true);
        Expect("operating system version", h.osMajor * 100 + h.osMinor, form.osMajor * 100 + form.osMinor);
        Expect("subsystem version", h.subsystemMajor * 100 + h.subsystemMinor, form.osMajor * 100 + form.osMinor);
        Expect("DLL characteristics", h.dllCharacteristics, form.dllCharacteristics, true);
        Expect("relocations", h.directories[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0);
        Expect("thread-local storage", h.directories[IMAGE_DIRECTORY_ENTRY_TLS].Size, 0);
        Expect("delay-load imports", h.directories[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].Size, 0);
    }

    void Resources(const Bytes &b, const Sections &s, DWORD address)
    {
        ULONGLONG at, inSection;
        IMAGE_RESOURCE_DIRECTORY resources;
        if (!address || !s.Map(address, at, inSection))
            faults.push_back("resources: none");
        else if (inSection < sizeof(resources))
            faults.push_back("resources: their directory at address " + Hex(address) +
                             " runs past the end of its section's bytes");
        else if (b.Read(at, resources))
            Expect("resources' time stamp", resources.TimeDateStamp, 0);
    }

    template <class Thunk, ULONGLONG ORDINAL_FLAG> void ImportList(const Bytes &b, const Sections &s, DWORD address)
    {
        Imports imports;
        std::string fault = ImportTable<Thunk, ORDINAL_FLAG>(b, s).Read(address, imports);
        if (!fault.empty())
            faults.push_back(fault);
        else if (imports != IMPORTS)
            faults.push_back("imports: saw " + Text(imports) + ", expected " + Text(IMPORTS));
    }

    void Tables(const Bytes &b, const Headers &h, const Sections &s)
    {
        Resources(b, s, h.directories[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress);
        for (const std::string &name : s.names)
            if (name == ".reloc")
                faults.push_back("a .reloc section");
        DWORD imports = h.directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
        if (h.magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC)
            ImportList<ULONGLONG, IMAGE_ORDINAL_FLAG64>(b, s, imports);
        else
            ImportList<DWORD, IMAGE_ORDINAL_FLAG32>(b, s, imports);
    }
};

}

std::vector<std::string> FormFaults(const char *bytes, size_t size, const LauncherForm &form, WORD machine)
{
    Bytes b(bytes, size);
    Headers h;
    std::string fault = ReadHeaders(b, h);
    if (!fault.empty())
        return {fault};
    Judge judge;
    judge.Fields(b, h, form, machine);
    Sections s;
    fault = s.Read(b, h);
    if (!fault.empty())
        judge.faults.push_back(fault);
    else
        judge.Tables(b, h, s);
    return judge.faults;
}

std::vector<std::string> FormFaults(const std::string &file, const LauncherForm &form, WORD machine)
{
    return FormFaults(file.data(), file.size(), form, machine);
}

bool CarriesSignature(const std::string &file)
{
    Headers h;
    return ReadHeaders(Bytes(file.data(), file.size()), h).empty() &&
           h.directories[IMAGE_DIRECTORY_ENTRY_SECURITY].Size != 0;
}
