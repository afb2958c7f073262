#include "tree.h"
#include <winternl.h>
#include <sddl.h>
#include "harness.h"

// In ntdll since Windows NT 4.0, but not in the toolchain's headers.
extern "C" {
NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc, PVOID context, PIO_STATUS_BLOCK io,
                                    PVOID buffer, ULONG length, FILE_INFORMATION_CLASS what, BOOLEAN single,
                                    PUNICODE_STRING mask, BOOLEAN restart);
NTSTATUS NTAPI NtQueryAttributesFile(POBJECT_ATTRIBUTES name, PFILE_BASIC_INFORMATION info);
}

#ifndef STATUS_NO_MORE_FILES
#define STATUS_NO_MORE_FILES ((NTSTATUS)0x80000006L)
#endif
#ifndef STATUS_CANNOT_DELETE
#define STATUS_CANNOT_DELETE ((NTSTATUS)0xC0000121L)
#endif
#ifndef STATUS_OBJECT_NAME_NOT_FOUND
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)
#endif
#ifndef STATUS_OBJECT_PATH_NOT_FOUND
#define STATUS_OBJECT_PATH_NOT_FOUND ((NTSTATUS)0xC000003AL)
#endif
#ifndef STATUS_BUFFER_OVERFLOW
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005L)
#endif
#ifndef FILE_REMOTE_DEVICE
#define FILE_REMOTE_DEVICE 0x00000010
#endif
#ifndef FILE_DEVICE_NETWORK_FILE_SYSTEM
#define FILE_DEVICE_NETWORK_FILE_SYSTEM 0x00000014
#endif

namespace {
struct DispositionInformation {
    BOOLEAN deleteFile;
};
}

HeldHandle &HeldHandle::operator=(HeldHandle &&other) noexcept
{
    if (this != &other) {
        Close();
        handle = other.handle;
        other.handle = NULL;
    }
    return *this;
}

void HeldHandle::Close()
{
    if (handle && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = NULL;
}

void (*IdRead)(HANDLE handle, FolderId &id);

DWORD IdOf(HANDLE handle, FolderId &id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return GetLastError();
    id.volume = info.dwVolumeSerialNumber;
    id.indexHigh = info.nFileIndexHigh;
    id.indexLow = info.nFileIndexLow;
    if (IdRead)
        IdRead(handle, id);
    return 0;
}

// One component: a name with a separator, or a name of the folder itself
// or its parent, would reach beyond the folder that it is opened in.
static bool SingleName(const std::wstring &name)
{
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos;
}

// A name relative to a folder, as the native calls take it.
struct Relative {
    Relative(HANDLE parent, const std::wstring &name, PSECURITY_DESCRIPTOR security = NULL)
    {
        unicode.Buffer = (PWSTR)name.c_str();
        unicode.Length = unicode.MaximumLength = (USHORT)(name.size() * sizeof(wchar_t));
        InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, parent, security);
    }
    UNICODE_STRING unicode;
    OBJECT_ATTRIBUTES attributes;
};

void (*OpenOutcome)(LONG &status);

// Windows: an open that would break another program's oplock waits until
// that program acknowledges the break, for as long as it likes. With
// FILE_COMPLETE_IF_OPLOCKED it returns at once instead, with the success
// STATUS_OPLOCK_BREAK_IN_PROGRESS (Microsoft's documentation of
// NtCreateFile: "Complete this operation immediately with an alternate
// success code of STATUS_OPLOCK_BREAK_IN_PROGRESS if the target file is
// oplocked, rather than blocking the caller's thread"); but what is done
// through that handle may still wait for the break, so the file is taken
// as busy: the handle is closed and the open tried again, a bounded number
// of times. A file that FILE_CREATE made is new and carries no oplock, so
// its handle is kept. Wine 8 has no oplocks: OpenOutcome plays one.
static DWORD Open(OBJECT_ATTRIBUTES &attributes, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
                  HANDLE &handle)
{
    for (int tries = 1;; Sleep(tries++ * 10)) {
        IO_STATUS_BLOCK io;
        NTSTATUS opened = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, NULL, FILE_ATTRIBUTE_NORMAL,
                                       share, disposition,
                                       options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_COMPLETE_IF_OPLOCKED, NULL, 0);
        NTSTATUS status = opened;
        if (OpenOutcome)
            OpenOutcome(status);
        bool busy = status == STATUS_OPLOCK_BREAK_IN_PROGRESS && disposition != FILE_CREATE;
        if (NT_SUCCESS(status) && !busy)
            return 0;
        if (NT_SUCCESS(opened))
            CloseHandle(handle);
        handle = NULL;
        if (!busy)
            return RtlNtStatusToDosError(status);
        if (tries == OPLOCK_TRIES)
            return ERROR_SHARING_VIOLATION;
    }
}

void (*Making)(const std::string &name, PSECURITY_DESCRIPTOR security);

// Opens name relative to parent. The link itself is opened, never its
// target (Windows; Wine 8 opens a Unix link's target, see Plain), and the
// handle is synchronous, as the directory queries want.
static DWORD OpenIn(HANDLE parent, const std::wstring &name, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, HANDLE &handle, PSECURITY_DESCRIPTOR security = NULL)
{
    handle = NULL;
    if (!SingleName(name))
        return ERROR_INVALID_NAME;
    if (disposition == FILE_CREATE && Making)
        Making(Utf8(name), security);
    Relative relative(parent, name, security);
    return Open(relative.attributes, access, share, disposition,
                options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, handle);
}

// Opens a path as CreateFileW resolves it, links on it followed.
static DWORD OpenPath(const std::string &path, ACCESS_MASK access, ULONG share, ULONG options, HANDLE &handle)
{
    handle = NULL;
    UNICODE_STRING nt;
    if (!RtlDosPathNameToNtPathName_U(Wide(path).c_str(), &nt, NULL, NULL))
        return ERROR_BAD_PATHNAME;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &nt, OBJ_CASE_INSENSITIVE, NULL, NULL);
    DWORD error = Open(attributes, access, share, FILE_OPEN, options, handle);
    RtlFreeUnicodeString(&nt);
    return error;
}

DWORD OpenForReading(const std::string &path, HeldHandle &file)
{
    HANDLE handle;
    DWORD error = OpenPath(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           FILE_NON_DIRECTORY_FILE, handle);
    if (!error)
        file = HeldHandle(handle);
    return error;
}

// The attributes of name in parent, read by name; Wine 8 reads none
// relative to a folder.
static bool NameAttributes(HANDLE parent, const std::wstring &name, ULONG &attributes)
{
    Relative relative(parent, name);
    FILE_BASIC_INFORMATION basic;
    if (!NT_SUCCESS(NtQueryAttributesFile(&relative.attributes, &basic)))
        return false;
    attributes = basic.FileAttributes;
    return true;
}

// Windows opens a link itself, and its handle's attributes say so. Wine 8
// opens a Unix link's target, and only the attributes that its listing of
// the folder gives (listed) tell; a Unix link to a file, which Wine shows
// as a plain file, no call tells.
static bool Plain(HANDLE parent, const std::wstring &name, HANDLE opened, BY_HANDLE_FILE_INFORMATION &info,
                  ULONG listed = 0)
{
    if (!GetFileInformationByHandle(opened, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (listed & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    ULONG attributes = 0;
    return !NameAttributes(parent, name, attributes) || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// HeldHandle without DELETE access and without delete sharing: nobody can rename
// or remove the folder meanwhile, and a program may still take it for its
// current directory, which Windows opens without delete sharing.
static const ACCESS_MASK HOLD_FOLDER = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
static const ULONG HOLD_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE;

DWORD OpenFolder(const std::string &path, HeldHandle &folder)
{
    HANDLE handle;
    DWORD error = OpenPath(path, HOLD_FOLDER, HOLD_SHARE, FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, handle);
    if (!error)
        folder = HeldHandle(handle);
    return error;
}

DWORD MakeFolderIn(HANDLE parent, const std::string &name, HeldHandle &folder, PSECURITY_DESCRIPTOR security)
{
    HANDLE handle;
    DWORD error = OpenIn(parent, Wide(name), HOLD_FOLDER, HOLD_SHARE, FILE_CREATE, FILE_DIRECTORY_FILE, handle, security);
    if (!error)
        folder = HeldHandle(handle);
    return error;
}

static DWORD OpenPlainIn(HANDLE parent, const std::wstring &name, ACCESS_MASK access, ULONG share, ULONG options,
                         HeldHandle &held, BY_HANDLE_FILE_INFORMATION &info)
{
    HANDLE handle;
    DWORD error = OpenIn(parent, name, access, share, FILE_OPEN, options, handle);
    if (error)
        return error;
    held = HeldHandle(handle);
    if (!Plain(parent, name, handle, info)) {
        held.Close();
        return ERROR_REPARSE_TAG_INVALID;
    }
    return 0;
}

DWORD OpenFolderIn(HANDLE parent, const std::string &name, HeldHandle &folder)
{
    BY_HANDLE_FILE_INFORMATION info;
    return OpenPlainIn(parent, Wide(name), HOLD_FOLDER, HOLD_SHARE, FILE_DIRECTORY_FILE, folder, info);
}

DWORD ReadAll(HANDLE file, std::string &bytes, size_t limit)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        return GetLastError();
    if ((unsigned long long)size.QuadPart > limit)
        return ERROR_FILE_TOO_LARGE;
    bytes.assign((size_t)size.QuadPart, '\0');
    DWORD n = 0;
    if (!bytes.empty() && (!ReadFile(file, &bytes[0], (DWORD)bytes.size(), &n, NULL) || n != bytes.size()))
        return GetLastError() ? GetLastError() : ERROR_READ_FAULT;
    return 0;
}

static DWORD WriteAll(HANDLE file, const std::string &bytes)
{
    DWORD n = 0;
    if (!WriteFile(file, bytes.data(), (DWORD)bytes.size(), &n, NULL))
        return GetLastError();
    return n == bytes.size() ? 0 : ERROR_WRITE_FAULT;
}

// Whether the whole of a file, read from its start, is these bytes.
static DWORD Holds(HANDLE file, const std::string &bytes)
{
    std::string read;
    FILE_POSITION_INFORMATION start = {};
    IO_STATUS_BLOCK io;
    NTSTATUS status = NtSetInformationFile(file, &io, &start, sizeof(start), FilePositionInformation);
    if (!NT_SUCCESS(status))
        return RtlNtStatusToDosError(status);
    return ReadAll(file, read, bytes.size()) || read != bytes ? ERROR_FILE_INVALID : 0;
}

// Renamed through its own handle to name in parent, which is named by its
// handle too: what is at name, where replace lets it go, goes as a name,
// and a link there is never written through.
static DWORD Rename(HANDLE file, HANDLE parent, const std::wstring &name, bool replace)
{
    if (!SingleName(name))
        return ERROR_INVALID_NAME;
    std::vector<char> buffer(sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t));
    auto rename = (FILE_RENAME_INFORMATION *)buffer.data();
    rename->ReplaceIfExists = replace;
    rename->RootDirectory = parent;
    rename->FileNameLength = (ULONG)(name.size() * sizeof(wchar_t));
    memcpy(rename->FileName, name.data(), rename->FileNameLength);
    IO_STATUS_BLOCK io;
    NTSTATUS status = NtSetInformationFile(file, &io, rename, (ULONG)buffer.size(), FileRenameInformation);
    return NT_SUCCESS(status) ? 0 : RtlNtStatusToDosError(status);
}

static NTSTATUS Dispose(HANDLE handle)
{
    DispositionInformation disposition = {TRUE};
    IO_STATUS_BLOCK io;
    return NtSetInformationFile(handle, &io, &disposition, sizeof(disposition), FileDispositionInformation);
}

// Names need not be secret: one that another takes first is never used.
static std::string NewName()
{
    static LONG counter;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    DWORD n = (DWORD)now.QuadPart ^ (GetCurrentProcessId() << 16) ^ (DWORD)InterlockedIncrement(&counter) * 0x9E3779B9u;
    char name[16];
    wsprintfA(name, "lt%08lx", n);
    return name;
}

void (*FileNameGap)(HANDLE parent, const std::string &name);

// A new file under a new name in parent, which nobody else may open
// meanwhile, written and checked through the handle that made it, then
// renamed to name through the same handle and closed. made is its
// identity, read through that handle once it bears its name: FAT derives
// a file's from the place of its name in its folder (fastfat), which a
// rename to a name of another length moves. Where any step fails, the new
// file goes.
static DWORD WriteNew(HANDLE parent, const std::wstring &name, const std::string &bytes, bool replace,
                      PSECURITY_DESCRIPTOR security, FolderId &made)
{
    HANDLE handle = NULL;
    DWORD error = ERROR_FILE_EXISTS;
    for (int tries = 0; tries < 10 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS); tries++)
        error = OpenIn(parent, Wide(NewName() + ".tmp"), GENERIC_READ | GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                       FILE_NON_DIRECTORY_FILE, handle, security);
    if (error)
        return error;
    HeldHandle writer(handle);
    if (!(error = WriteAll(handle, bytes)) && !(error = Holds(handle, bytes)) &&
        !(error = Rename(handle, parent, name, replace)))
        error = IdOf(handle, made);
    if (error)
        Dispose(handle);   // ignore errors: a name of its own, which the tree's removal takes otherwise
    return error;
}

// The file made, with the bytes written, held as MakeFileIn holds it.
static DWORD Hold(HANDLE parent, const std::wstring &name, const std::string &bytes, const FolderId &made,
                  HeldHandle &file)
{
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error = OpenPlainIn(parent, name, GENERIC_READ, FILE_SHARE_READ, FILE_NON_DIRECTORY_FILE, file, info);
    FolderId held;
    if (!error && !(error = IdOf(file.Get(), held)) && !(held == made))
        error = ERROR_FILE_INVALID;
    if (!error)
        error = Holds(file.Get(), bytes);
    if (error)
        file.Close();
    return error;
}

// A program cannot start from a file whose holder may write it, so the
// handle that holds it is opened once the writer's is closed. Between the
// two another program may open it, write it, rename it or put another in
// its place: what is held is checked to be the file written, with its
// bytes. Where it is not, or cannot be held, nothing more is written to
// that name: another new file is made and renamed over it, a bounded
// number of times.
DWORD MakeFileIn(HANDLE parent, const std::string &name, const std::string &bytes, HeldHandle &file,
                 PSECURITY_DESCRIPTOR security)
{
    std::wstring wide = Wide(name);
    DWORD error = 0;
    for (int tries = 0; tries < 20; Sleep(tries++)) {
        if (tries && FileNameGap)
            FileNameGap(parent, name);
        // A name that another had taken before the file was made is its
        // own; one that changed after is the tree's, replaced as a name.
        FolderId made;
        error = WriteNew(parent, wide, bytes, tries > 0, security, made);
        if (tries == 0 && error)
            return error;
        if (error)
            continue;
        if (FileNameGap)
            FileNameGap(parent, name);
        if (!(error = Hold(parent, wide, bytes, made, file)))
            return 0;
    }
    return error;
}

DWORD ReplaceFileIn(HANDLE parent, const std::string &name, const std::string &bytes, PSECURITY_DESCRIPTOR security)
{
    FolderId made;
    return WriteNew(parent, Wide(name), bytes, true, security, made);
}

DWORD ReadFileIn(HANDLE parent, const std::string &name, std::string &bytes, size_t limit)
{
    HeldHandle file;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error = OpenPlainIn(parent, Wide(name), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              FILE_NON_DIRECTORY_FILE, file, info);
    return error ? error : ReadAll(file.Get(), bytes, limit);
}

DWORD HoldFileIn(HANDLE parent, const std::string &name, HeldHandle &file)
{
    BY_HANDLE_FILE_INFORMATION info;
    return OpenPlainIn(parent, Wide(name), GENERIC_READ, FILE_SHARE_READ, FILE_NON_DIRECTORY_FILE, file, info);
}

bool ExistsIn(HANDLE parent, const std::string &name)
{
    HANDLE handle;
    if (OpenIn(parent, Wide(name), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
               FILE_OPEN, 0, handle))
        return false;
    CloseHandle(handle);
    return true;
}

// "\\?\C:\a\b" and "\\?\UNC\server\share\a" are what Windows gives; the
// launchers take neither form.
static std::wstring DosPath(std::wstring path)
{
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        path = L"\\\\" + path.substr(8);
    else if (path.compare(0, 4, L"\\\\?\\") == 0)
        path = path.substr(4);
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    return path;
}

// Where the folders of a path start: "C:\", or "\\server\share\".
static size_t RootLength(const std::wstring &path)
{
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
        return 3;
    if (path.compare(0, 2, L"\\\\") != 0)
        return 0;
    size_t share = path.find(L'\\', 2);
    if (share == std::wstring::npos)
        return 0;
    size_t end = path.find(L'\\', share + 1);
    return end == std::wstring::npos ? path.size() : end + 1;
}

static std::wstring ResolvedPath(HANDLE folder, const std::string &openedAs, bool &resolved)
{
    typedef DWORD(WINAPI * GetFinal)(HANDLE, LPWSTR, DWORD, DWORD);
    auto getFinal = (GetFinal)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW");
    std::wstring path(32768, L'\0');
    DWORD n = getFinal ? getFinal(folder, &path[0], (DWORD)path.size(), 0) : 0;
    resolved = n && n < path.size();
    if (resolved)
        path.resize(n);
    return DosPath(resolved ? path : Wide(openedAs));
}

DWORD FinalPath(HANDLE folder, const std::string &openedAs, std::string &path, std::vector<HeldHandle> &holds)
{
    bool resolved;
    std::wstring wide = ResolvedPath(folder, openedAs, resolved);
    size_t root = RootLength(wide);
    if (!root)
        return ERROR_BAD_PATHNAME;
    HANDLE handle;
    if (DWORD error = OpenPath(Utf8(wide.substr(0, root)), FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, handle))
        return error;
    holds.clear();
    holds.emplace_back(handle);
    for (size_t start = root; start < wide.size();) {
        size_t end = wide.find(L'\\', start);
        end = end == std::wstring::npos ? wide.size() : end;
        HeldHandle next;
        BY_HANDLE_FILE_INFORMATION info;
        DWORD error = OpenPlainIn(holds.back().Get(), wide.substr(start, end - start), HOLD_FOLDER, HOLD_SHARE,
                                  FILE_DIRECTORY_FILE, next, info);
        if (error == ERROR_REPARSE_TAG_INVALID && resolved)
            error = ERROR_FILE_INVALID;
        if (error)
            return error;
        holds.push_back(std::move(next));
        start = end + 1;
    }
    FolderId want, got;
    DWORD error = IdOf(folder, want);
    if (!error)
        error = IdOf(holds.back().Get(), got);
    if (error)
        return error;
    if (!(want == got))
        return ERROR_FILE_INVALID;
    path = Utf8(wide);
    return 0;
}

bool Remote(HANDLE folder)
{
    FILE_FS_DEVICE_INFORMATION device;
    IO_STATUS_BLOCK io;
    if (!NT_SUCCESS(NtQueryVolumeInformationFile(folder, &io, &device, sizeof(device), FileFsDeviceInformation)))
        return false;
    return (device.Characteristics & FILE_REMOTE_DEVICE) || device.DeviceType == FILE_DEVICE_NETWORK_FILE_SYSTEM;
}

// Through the handle, as GetVolumeInformationByHandleW asks it (Vista and
// later), so that no path is resolved again; Windows 2000 has the call too.
bool KeepsPermissions(HANDLE folder)
{
    union {
        FILE_FS_ATTRIBUTE_INFORMATION info;
        char room[sizeof(FILE_FS_ATTRIBUTE_INFORMATION) + 64 * sizeof(wchar_t)];
    } volume;
    IO_STATUS_BLOCK io;
    NTSTATUS status = NtQueryVolumeInformationFile(folder, &io, &volume, sizeof(volume), FileFsAttributeInformation);
    // A name too long for the room leaves the attributes read.
    return (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) &&
           (volume.info.FileSystemAttributes & FILE_PERSISTENT_ACLS);
}

void (*TempNameGap)(HANDLE base, const std::string &name);

DWORD MakeTempFolder(HANDLE base, std::string &name, FolderId &id, HeldHandle &folder, PSECURITY_DESCRIPTOR security)
{
    DWORD error = ERROR_ALREADY_EXISTS;
    for (int tries = 0; tries < 10 && error == ERROR_ALREADY_EXISTS; tries++) {
        std::string candidate = NewName();
        if (TempNameGap)
            TempNameGap(base, candidate);
        error = MakeFolderIn(base, candidate, folder, security);
        if (!error && !(error = IdOf(folder.Get(), id)))
            name = candidate;
    }
    return error;
}

static std::wstring UserSid()
{
    std::string user = TokenInformation(TokenUser);
    LPWSTR text = NULL;
    if (user.size() < sizeof(TOKEN_USER) || !ConvertSidToStringSidW(((TOKEN_USER *)&user[0])->User.Sid, &text))
        return L"";
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

// The owner is named, not left to the token's default, which a policy
// may make the user's for an elevated process too.
PSECURITY_DESCRIPTOR PrivateFolderSecurity()
{
    std::wstring owner = L"BA", dacl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    if (Elevated() != "1") {
        owner = UserSid();
        if (owner.empty())
            return NULL;
        dacl += L"(A;OICI;FA;;;" + owner + L")";
    }
    std::wstring sddl = L"O:" + owner + dacl;
    PSECURITY_DESCRIPTOR security = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &security, NULL))
        return NULL;
    return security;
}

void (*RemovalStep)();

static const FILE_INFORMATION_CLASS FileDispositionInformationEx = (FILE_INFORMATION_CLASS)64;

// Removed when its last handle closes. A read-only entry's attribute
// belongs to its file, and so to every link to it, which may lie outside
// the tree: FileDispositionInformationEx (Windows 10 1809 and later)
// removes it without changing them. Where Windows lacks it, one that has
// no other link is made writable first, through the same handle, and one
// that has is left.
static bool Delete(HANDLE handle, const BY_HANDLE_FILE_INFORMATION &info)
{
    NTSTATUS status = Dispose(handle);
    if (status != STATUS_CANNOT_DELETE || !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
        return NT_SUCCESS(status);
    ULONG flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                  FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    IO_STATUS_BLOCK io;
    if (NT_SUCCESS(NtSetInformationFile(handle, &io, &flags, sizeof(flags), FileDispositionInformationEx)))
        return true;
    // Wine counts a Unix folder's links; Windows never links a folder.
    if (info.nNumberOfLinks > 1 && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    FILE_BASIC_INFORMATION basic = {};
    basic.FileAttributes = info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    if (!basic.FileAttributes)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    NtSetInformationFile(handle, &io, &basic, sizeof(basic), FileBasicInformation);   // ignore errors: the next call says
    return NT_SUCCESS(Dispose(handle));
}

static Removal RemoveEntry(HANDLE parent, const std::wstring &name, ULONG listed, const FolderId *id, Budget &budget,
                          int depth);

// Deeper than this, a tree is not one that the field test or the tests made.
static const int DEPTH_LIMIT = 32;

// Every entry of a folder that the caller holds, until none is left or the
// budget runs out: a program that keeps adding entries cannot keep it going.
static Removal Empty(HANDLE folder, Budget &budget, int depth)
{
    if (depth > DEPTH_LIMIT)
        return Removal::LEFT;
    std::vector<LONGLONG> buffer(1024);   // aligned as the entries want
    Removal result = Removal::GONE;
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        IO_STATUS_BLOCK io;
        NTSTATUS status = NtQueryDirectoryFile(folder, NULL, NULL, NULL, &io, buffer.data(),
                                               (ULONG)(buffer.size() * sizeof(LONGLONG)), FileDirectoryInformation,
                                               FALSE, NULL, restart);
        if (status == STATUS_NO_MORE_FILES)
            return result;
        if (!NT_SUCCESS(status))
            return Removal::LEFT;
        for (char *entry = (char *)buffer.data();;) {
            auto info = (FILE_DIRECTORY_INFORMATION *)entry;
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L".." &&
                RemoveEntry(folder, name, info->FileAttributes, nullptr, budget, depth + 1) != Removal::GONE)
                result = Removal::LEFT;
            if (budget.Spent())
                return Removal::LEFT;
            if (!info->NextEntryOffset)
                break;
            entry += info->NextEntryOffset;
        }
    }
}

// A folder is held without delete sharing while it is emptied, so that it
// cannot be renamed or replaced meanwhile. A link is removed only where
// its handle is the link's own (Windows); Wine 8 opens a Unix link's
// target, which is left, and the link with it. listed holds the entry's
// attributes as its folder's listing gave them, where it did.
static Removal RemoveEntry(HANDLE parent, const std::wstring &name, ULONG listed, const FolderId *id, Budget &budget,
                          int depth)
{
    if (budget.Spent())
        return Removal::LEFT;
    budget.entries--;
    HANDLE handle;
    DWORD error = OpenIn(parent, name, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, 0, handle);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return Removal::GONE;
    if (error)
        return Removal::LEFT;
    HeldHandle held(handle);
    BY_HANDLE_FILE_INFORMATION info;
    bool plain = Plain(parent, name, handle, info, listed);
    FolderId found = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    bool folder = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (id && (!plain || !folder || !(found == *id)))
        return Removal::NOT_OURS;
    if (!plain && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return Removal::LEFT;
    if (plain && folder && Empty(handle, budget, depth) != Removal::GONE)
        return Removal::LEFT;
    bool gone = Delete(handle, info);
    held.Close();
    if (gone && RemovalStep)
        RemovalStep();
    return gone ? Removal::GONE : Removal::LEFT;
}

Removal RemoveIn(HANDLE parent, const std::string &name, const FolderId &id, Budget &budget)
{
    return RemoveEntry(parent, Wide(name), 0, &id, budget, 0);
}

TempDir::TempDir()
{
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (!n || n > MAX_PATH)
        return;
    std::string folder = Utf8(temp);
    folder.pop_back();
    HeldHandle made;
    if (!OpenFolder(folder, base) && !MakeTempFolder(base.Get(), name, id, made))
        path = folder + "\\" + name;
}

TempDir::~TempDir()
{
    Budget budget(5000, 100000);
    if (!name.empty())
        RemoveIn(base.Get(), name, id, budget);
}
