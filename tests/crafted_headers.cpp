#include "crafted_headers.h"
#include <windows.h>
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace {

// The file that a fault is planted in is a launcher as built: a field that
// is not where its form puts it is the test's own fault, not the reader's.
void Within(const std::string &f, size_t at, size_t length)
{
    if (at > f.size() || length > f.size() - at)
        throw std::out_of_range("the launcher's file is not of the form that a fault is planted in");
}

template <class T> T Get(const std::string &f, size_t at)
{
    Within(f, at, sizeof(T));
    T value;
    memcpy(&value, &f[at], sizeof(T));
    return value;
}

template <class T> void Set(std::string &f, size_t at, T value)
{
    Within(f, at, sizeof(T));
    memcpy(&f[at], &value, sizeof(T));
}

#define FILE_FIELD(name) offsetof(IMAGE_FILE_HEADER, name)
#define OPTIONAL_FIELD(name) offsetof(IMAGE_OPTIONAL_HEADER32, name), offsetof(IMAGE_OPTIONAL_HEADER64, name)
#define SECTION_FIELD(name) offsetof(IMAGE_SECTION_HEADER, name)

// Where the fields of a well-formed file of either width lie.
struct Layout {
    size_t header, optional, sections;
    WORD count;
    bool plus;

    explicit Layout(const std::string &f)
    {
        header = Get<LONG>(f, offsetof(IMAGE_DOS_HEADER, e_lfanew));
        optional = header + 4 + sizeof(IMAGE_FILE_HEADER);
        plus = Get<WORD>(f, optional) == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
        sections = optional + Get<WORD>(f, File(FILE_FIELD(SizeOfOptionalHeader)));
        count = Get<WORD>(f, File(FILE_FIELD(NumberOfSections)));
    }
    size_t File(size_t field) const { return header + 4 + field; }
    size_t Optional(size_t field32, size_t field64) const { return optional + (plus ? field64 : field32); }
    size_t Directory(int i) const
    {
        return Optional(OPTIONAL_FIELD(DataDirectory)) + i * sizeof(IMAGE_DATA_DIRECTORY);
    }
    size_t Section(int i, size_t field) const { return sections + i * sizeof(IMAGE_SECTION_HEADER) + field; }
    size_t Thunk() const { return plus ? 8 : 4; }
};

DWORD DirectoryRva(const std::string &f, int i)
{
    return Get<DWORD>(f, Layout(f).Directory(i));
}

void SetDirectory(std::string &f, int i, DWORD rva, DWORD size)
{
    Layout l(f);
    Set<DWORD>(f, l.Directory(i), rva);
    Set<DWORD>(f, l.Directory(i) + 4, size);
}

// The section that holds an address.
int SectionOf(const std::string &f, DWORD rva)
{
    Layout l(f);
    for (int i = 0; i < l.count; i++) {
        DWORD va = Get<DWORD>(f, l.Section(i, SECTION_FIELD(VirtualAddress)));
        if (rva >= va && rva - va < Get<DWORD>(f, l.Section(i, SECTION_FIELD(SizeOfRawData))))
            return i;
    }
    throw std::out_of_range("an address of the launcher's file lies in no section");
}

size_t Offset(const std::string &f, DWORD rva)
{
    Layout l(f);
    int i = SectionOf(f, rva);
    return Get<DWORD>(f, l.Section(i, SECTION_FIELD(PointerToRawData))) + rva -
           Get<DWORD>(f, l.Section(i, SECTION_FIELD(VirtualAddress)));
}

std::vector<IMAGE_IMPORT_DESCRIPTOR> Descriptors(const std::string &f)
{
    std::vector<IMAGE_IMPORT_DESCRIPTOR> descriptors;
    size_t at = Offset(f, DirectoryRva(f, IMAGE_DIRECTORY_ENTRY_IMPORT));
    for (;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        auto d = Get<IMAGE_IMPORT_DESCRIPTOR>(f, at);
        if (!d.Name)
            return descriptors;
        descriptors.push_back(d);
    }
}

// The section whose bytes come last in the file, which is also the last
// in the image in a launcher as built.
int LastSection(const std::string &f)
{
    Layout l(f);
    int last = 0;
    size_t end = 0;
    for (int i = 0; i < l.count; i++) {
        size_t e = Get<DWORD>(f, l.Section(i, SECTION_FIELD(PointerToRawData))) +
                   (size_t)Get<DWORD>(f, l.Section(i, SECTION_FIELD(SizeOfRawData)));
        if (e > end)
            last = i, end = e;
    }
    return last;
}

// Bytes added at the end of the last section, which end the file: what a
// table or name of theirs lacks, the file lacks too. They are made at the
// address that they will lie at, so that they can point into themselves.
struct Tail {
    DWORD base;
    std::string bytes;

    explicit Tail(const std::string &f)
    {
        Layout l(f);
        int last = LastSection(f);
        base = Get<DWORD>(f, l.Section(last, SECTION_FIELD(VirtualAddress))) +
               Get<DWORD>(f, l.Section(last, SECTION_FIELD(SizeOfRawData)));
    }
    DWORD Next() const { return base + (DWORD)bytes.size(); }
    DWORD Add(const void *data, size_t size)
    {
        DWORD rva = Next();
        bytes.append((const char *)data, size);
        return rva;
    }
    DWORD Add(const std::string &text) { return Add(text.data(), text.size()); }
    template <class T> DWORD AddValue(const T &value) { return Add(&value, sizeof(T)); }
    DWORD AddThunk(const std::string &f, ULONGLONG value)
    {
        return Layout(f).plus ? AddValue<ULONGLONG>(value) : AddValue<DWORD>((DWORD)value);
    }
    DWORD AddZeroDescriptor() { return AddValue(IMAGE_IMPORT_DESCRIPTOR{}); }

    // What followed the last section (a certificate table) goes; the
    // section and the image grow to hold the bytes, as a loader maps them.
    void AppendTo(std::string &f) const
    {
        Layout l(f);
        int last = LastSection(f);
        size_t raw = l.Section(last, SECTION_FIELD(SizeOfRawData)), virt = l.Section(last, SECTION_FIELD(Misc));
        DWORD size = Get<DWORD>(f, raw) + (DWORD)bytes.size();
        f.resize(Get<DWORD>(f, l.Section(last, SECTION_FIELD(PointerToRawData))) + (size_t)Get<DWORD>(f, raw));
        f += bytes;
        SetDirectory(f, IMAGE_DIRECTORY_ENTRY_SECURITY, 0, 0);
        Set<DWORD>(f, raw, size);
        Set<DWORD>(f, virt, std::max(Get<DWORD>(f, virt), size));
        DWORD alignment = Get<DWORD>(f, l.Optional(OPTIONAL_FIELD(SectionAlignment)));
        DWORD end = Get<DWORD>(f, l.Section(last, SECTION_FIELD(VirtualAddress))) + Get<DWORD>(f, virt);
        Set<DWORD>(f, l.Optional(OPTIONAL_FIELD(SizeOfImage)), (end + alignment - 1) / alignment * alignment);
    }
};

// The import table moved into a tail that ends the file.
void ImportsIn(std::string &f, const Tail &tail, DWORD rva)
{
    tail.AppendTo(f);
    SetDirectory(f, IMAGE_DIRECTORY_ENTRY_IMPORT, rva, (DWORD)tail.bytes.size());
}

// The first library's first function's entry, which its import lookup
// table holds.
ULONGLONG FirstThunk(const std::string &f)
{
    size_t at = Offset(f, Descriptors(f)[0].OriginalFirstThunk);
    return Layout(f).plus ? Get<ULONGLONG>(f, at) : Get<DWORD>(f, at);
}

const DWORD NOWHERE = 0x7FFFFF00;   // an address of no section

void ShortOfADosHeader(std::string &f) { f.resize(32); }

void HeadersPastTheEnd(std::string &f)
{
    Set<LONG>(f, offsetof(IMAGE_DOS_HEADER, e_lfanew), (LONG)f.size() - 16);
}

void HeadersBeforeTheStart(std::string &f) { Set<LONG>(f, offsetof(IMAGE_DOS_HEADER, e_lfanew), LONG_MIN); }

// The file ends with the section table, so that the size reaches past it.
void OptionalHeaderPastTheEnd(std::string &f)
{
    Layout l(f);
    f.resize(l.Section(l.count, 0));
    Set<WORD>(f, l.File(FILE_FIELD(SizeOfOptionalHeader)), 0xFFFF);
}

void OptionalHeaderShortOfItsFields(std::string &f)
{
    Set<WORD>(f, Layout(f).File(FILE_FIELD(SizeOfOptionalHeader)), 16);
}

void MoreDirectoriesThanItHolds(std::string &f)
{
    Set<DWORD>(f, Layout(f).Optional(OPTIONAL_FIELD(NumberOfRvaAndSizes)), 0xFFFFFFFF);
}

void SectionsPastTheEnd(std::string &f) { Set<WORD>(f, Layout(f).File(FILE_FIELD(NumberOfSections)), 0xFFFF); }

void CutInTheSectionTable(std::string &f) { f.resize(Layout(f).Section(1, 8)); }

void SectionBytesPastTheEnd(std::string &f)
{
    size_t raw = Layout(f).Section(LastSection(f), SECTION_FIELD(SizeOfRawData));
    Set<DWORD>(f, raw, Get<DWORD>(f, raw) + 0x10000);
}

// The import table's section placed so that the table's offset, taken in
// 32 bits, wraps around to the file's start.
void SectionBytesWrapping(std::string &f)
{
    Layout l(f);
    int i = SectionOf(f, DirectoryRva(f, IMAGE_DIRECTORY_ENTRY_IMPORT));
    DWORD into = 0x100, va = Get<DWORD>(f, l.Section(i, SECTION_FIELD(VirtualAddress)));
    SetDirectory(f, IMAGE_DIRECTORY_ENTRY_IMPORT, va + into, 40);
    Set<DWORD>(f, l.Section(i, SECTION_FIELD(PointerToRawData)), 0x40 - into);
}

// The last section's addresses run on past 4 GiB, and the import table
// lies across that end.
void SectionAddressesWrapping(std::string &f)
{
    Set<DWORD>(f, Layout(f).Section(LastSection(f), SECTION_FIELD(VirtualAddress)), 0xFFFFF000);
    SetDirectory(f, IMAGE_DIRECTORY_ENTRY_IMPORT, 0xFFFFFFF0, 40);
}

void OverlappingSections(std::string &f)
{
    Layout l(f);
    Set<DWORD>(f, l.Section(1, SECTION_FIELD(VirtualAddress)), Get<DWORD>(f, l.Section(0, SECTION_FIELD(VirtualAddress))));
}

void ImportsInNoSection(std::string &f) { SetDirectory(f, IMAGE_DIRECTORY_ENTRY_IMPORT, NOWHERE, 40); }

void DescriptorAcrossTheEnd(std::string &f)
{
    Tail tail(f);
    DWORD table = tail.Add("\x01\x01\x01\x01");
    ImportsIn(f, tail, table);
}

void DescriptorsWithoutTheirEnd(std::string &f)
{
    Tail tail(f);
    DWORD table = tail.Next();
    for (const IMAGE_IMPORT_DESCRIPTOR &d : Descriptors(f))
        tail.AddValue(d);
    ImportsIn(f, tail, table);
}

// The last library's name moved to the file's last bytes, without its zero.
void LibraryNameWithoutItsEnd(std::string &f)
{
    Tail tail(f);
    auto descriptors = Descriptors(f);
    descriptors.back().Name = tail.base + (DWORD)(descriptors.size() + 1) * sizeof(IMAGE_IMPORT_DESCRIPTOR);
    DWORD table = tail.Next();
    for (const IMAGE_IMPORT_DESCRIPTOR &d : descriptors)
        tail.AddValue(d);
    tail.AddZeroDescriptor();
    tail.Add("USER32.dll");
    ImportsIn(f, tail, table);
}

void LibraryNameInNoSection(std::string &f)
{
    Tail tail(f);
    auto descriptors = Descriptors(f);
    descriptors[0].Name = NOWHERE;
    DWORD table = tail.Next();
    for (const IMAGE_IMPORT_DESCRIPTOR &d : descriptors)
        tail.AddValue(d);
    tail.AddZeroDescriptor();
    ImportsIn(f, tail, table);
}

// The first library with a lookup table of its own, at the file's end:
// these entries, and then what the file lacks.
template <class Entries> void FirstLibraryListing(std::string &f, Entries entries)
{
    Tail tail(f);
    IMAGE_IMPORT_DESCRIPTOR d = Descriptors(f)[0];
    d.OriginalFirstThunk = tail.base + 2 * sizeof(IMAGE_IMPORT_DESCRIPTOR);
    DWORD table = tail.AddValue(d);
    tail.AddZeroDescriptor();
    entries(tail);
    ImportsIn(f, tail, table);
}

void ThunksWithoutTheirEnd(std::string &f)
{
    ULONGLONG first = FirstThunk(f);
    FirstLibraryListing(f, [&](Tail &tail) {
        tail.AddThunk(f, first);
        tail.AddThunk(f, first);
    });
}

void FunctionNameWithoutItsEnd(std::string &f)
{
    FirstLibraryListing(f, [&](Tail &tail) {
        tail.AddThunk(f, tail.Next() + 2 * Layout(f).Thunk());
        tail.AddThunk(f, 0);
        tail.Add(std::string("\0\0CloseHandle", 13));
    });
}

void FunctionNameInNoSection(std::string &f)
{
    FirstLibraryListing(f, [&](Tail &tail) {
        tail.AddThunk(f, NOWHERE);
        tail.AddThunk(f, 0);
    });
}

// Thousands of libraries that share one lookup table of thousands of
// entries, which share one name: millions of imports from a few pages.
void EntriesSharingTheirBytes(std::string &f)
{
    const int libraries = 2048, functions = 2048;
    Tail tail(f);
    DWORD table = tail.base, lookup = table + (libraries + 1) * sizeof(IMAGE_IMPORT_DESCRIPTOR),
          names = lookup + (functions + 1) * Layout(f).Thunk();
    IMAGE_IMPORT_DESCRIPTOR d = {};
    d.OriginalFirstThunk = lookup;
    d.Name = names;
    for (int i = 0; i < libraries; i++)
        tail.AddValue(d);
    tail.AddZeroDescriptor();
    for (int i = 0; i < functions; i++)
        tail.AddThunk(f, names + 13);
    tail.AddThunk(f, 0);
    tail.Add(std::string("KERNEL32.dll\0\0\0CloseHandle", 27));
    ImportsIn(f, tail, table);
}

void ResourcesAcrossTheEnd(std::string &f)
{
    Tail tail(f);
    DWORD directory = tail.Add("\x01\x01\x01\x01");
    tail.AppendTo(f);
    SetDirectory(f, IMAGE_DIRECTORY_ENTRY_RESOURCE, directory, 16);
}

// Its last word is half a word.
void OddLength(std::string &f) { f += '\x01'; }

}

const std::vector<CraftedHeader> CRAFTED_HEADERS = {
    {"ShortOfADosHeader", ShortOfADosHeader, "no Windows program header: no DOS header"},
    {"HeadersPastTheEnd", HeadersPastTheEnd, "no Windows program header: the DOS header places it at offset"},
    {"HeadersBeforeTheStart", HeadersBeforeTheStart, "no Windows program header: the DOS header places it at offset"},
    {"OptionalHeaderPastTheEnd", OptionalHeaderPastTheEnd, "optional header: its 65535 bytes at offset"},
    {"OptionalHeaderShortOfItsFields", OptionalHeaderShortOfItsFields, "optional header: its size, 16 bytes,"},
    {"MoreDirectoriesThanItHolds", MoreDirectoriesThanItHolds, "optional header: its 4294967295 directories"},
    {"SectionsPastTheEnd", SectionsPastTheEnd, "section table: its 65535 entries"},
    {"CutInTheSectionTable", CutInTheSectionTable, "section table: its 3 entries"},
    {"SectionBytesPastTheEnd", SectionBytesPastTheEnd, "(.rsrc): its bytes in the file"},
    {"SectionBytesWrapping", SectionBytesWrapping, "(.idata): its bytes in the file"},
    {"SectionAddressesWrapping", SectionAddressesWrapping, "(.rsrc): its addresses"},
    {"OverlappingSections", OverlappingSections, "sections 1 (.text) and 2 (.idata) overlap"},
    {"ImportsInNoSection", ImportsInNoSection, "imports: their table's address 0x7FFFFF00 lies in no section"},
    {"DescriptorAcrossTheEnd", DescriptorAcrossTheEnd, "imports: their table runs past"},
    {"DescriptorsWithoutTheirEnd", DescriptorsWithoutTheirEnd, "imports: their table runs past"},
    {"LibraryNameWithoutItsEnd", LibraryNameWithoutItsEnd, "imports: a library's name at address"},
    {"LibraryNameInNoSection", LibraryNameInNoSection, "imports: a library's name at address 0x7FFFFF00"},
    {"ThunksWithoutTheirEnd", ThunksWithoutTheirEnd, "imports: KERNEL32.DLL's list of functions runs past"},
    {"FunctionNameWithoutItsEnd", FunctionNameWithoutItsEnd, "imports: a function's name at address"},
    {"FunctionNameInNoSection", FunctionNameInNoSection, "imports: a function's name at address 0x7FFFFF00"},
    {"EntriesSharingTheirBytes", EntriesSharingTheirBytes, "imports: more than 4096 libraries and functions"},
    {"ResourcesAcrossTheEnd", ResourcesAcrossTheEnd, "resources: their directory at address"},
    {"OddLength", OddLength, "the header's checksum: saw"},
};

std::string Crafted(const std::string &file, const char *name)
{
    for (const CraftedHeader &c : CRAFTED_HEADERS)
        if (!strcmp(c.name, name)) {
            std::string crafted = file;
            c.plant(crafted);
            return crafted;
        }
    throw std::invalid_argument(std::string("no crafted header named ") + name);
}
