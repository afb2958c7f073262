#include "harness.h"
#include <sstream>

std::wstring Wide(const std::string &utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &wide[0], n);
    return wide;
}

std::string Utf8(const std::wstring &wide)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), NULL, 0, NULL, NULL);
    std::string utf8(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &utf8[0], n, NULL, NULL);
    return utf8;
}

std::string ModuleDir()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(NULL, path, MAX_PATH);
    std::string s = Utf8(path);
    return s.substr(0, s.find_last_of('\\'));
}

// Wine shows the Unix file system as drive Z:.
std::string WindowsPath(const std::string &unixPath)
{
    std::string s = "Z:" + unixPath;
    for (char &c : s)
        if (c == '/')
            c = '\\';
    return s;
}

// A report is written aside and renamed into place; the renaming handle,
// open for deletion, may outlive the rename for a moment.
std::string ReadFileBytes(const std::string &path)
{
    std::string bytes;
    HANDLE f = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[65536];
    DWORD n;
    while (ReadFile(f, buffer, sizeof(buffer), &n, NULL) && n)
        bytes.append(buffer, n);
    CloseHandle(f);
    return bytes;
}

bool WriteFileBytes(const std::string &path, const std::string &bytes)
{
    HANDLE f = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    bool whole = WriteFile(f, bytes.data(), (DWORD)bytes.size(), &n, NULL) && n == bytes.size();
    DWORD error = GetLastError();
    CloseHandle(f);
    SetLastError(error);
    return whole;
}

bool MakeDirs(const std::string &path)
{
    for (size_t i = path.find('\\', 3); i != std::string::npos; i = path.find('\\', i + 1))
        CreateDirectoryW(Wide(path.substr(0, i)).c_str(), NULL);
    return CreateDirectoryW(Wide(path).c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool Exists(const std::string &path)
{
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

const IMAGE_NT_HEADERS32 *NtHeaders32(const std::string &file)
{
    if (file.size() < sizeof(IMAGE_DOS_HEADER))
        return nullptr;
    auto dos = (const IMAGE_DOS_HEADER *)file.data();
    if (dos->e_lfanew <= 0 || dos->e_lfanew + sizeof(IMAGE_NT_HEADERS32) > file.size())
        return nullptr;
    return (const IMAGE_NT_HEADERS32 *)(file.data() + dos->e_lfanew);
}

// Copies of a disc's files keep its read-only attribute, which DeleteFile
// refuses.
static bool RemoveFile(const std::wstring &path)
{
    return DeleteFileW(path.c_str()) ||
           (SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL) && DeleteFileW(path.c_str()));
}

static bool IsPlainFolder(DWORD attributes)
{
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY;
}

// Held for walking: without FILE_SHARE_DELETE, and with an access that
// sharing weighs, so that no other program removes or renames it
// meanwhile. A link is refused: Windows opens the link itself, whose
// attributes say so; Wine 8 opens a Unix link's target, and only the
// path's attributes tell.
static HANDLE OpenPlainFolder(const std::wstring &path, BY_HANDLE_FILE_INFORMATION &info)
{
    HANDLE folder = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (folder == INVALID_HANDLE_VALUE)
        return folder;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (GetFileInformationByHandle(folder, &info) && IsPlainFolder(info.dwFileAttributes) &&
        attributes != INVALID_FILE_ATTRIBUTES && IsPlainFolder(attributes))
        return folder;
    CloseHandle(folder);
    SetLastError(ERROR_DIRECTORY);
    return INVALID_HANDLE_VALUE;
}

static bool Same(const BY_HANDLE_FILE_INFORMATION &info, const FolderId &id)
{
    return info.dwVolumeSerialNumber == id.volume && info.nFileIndexHigh == id.indexHigh &&
           info.nFileIndexLow == id.indexLow;
}

bool IsFolder(const std::string &path, const FolderId &id)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE folder = OpenPlainFolder(Wide(path), info);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(folder);
    return Same(info, id);
}

// By its own name, and only where an open of it reaches the link itself:
// Wine 8 reaches a Unix link's target instead, and by the link's name
// removes the target (RemoveDirectory an empty folder, DeleteFile a file),
// so there the link is left.
static bool RemoveLink(const std::wstring &path)
{
    HANDLE link = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (link == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool itself = GetFileInformationByHandle(link, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    CloseHandle(link);
    if (!itself)
        return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return RemoveDirectoryW(path.c_str()) != 0;
    return DeleteFileW(path.c_str()) != 0;
}

static bool RemoveFolder(const std::wstring &path, const FolderId *id);

// The entries of a folder that the caller holds: true when none is left.
static bool EmptyFolder(const std::wstring &path)
{
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool empty = true;
    do {
        std::wstring name = fd.cFileName, child = path + L"\\" + name;
        if (name == L"." || name == L"..")
            continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            empty = RemoveLink(child) && empty;
        else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            empty = RemoveFolder(child, nullptr) && empty;
        else
            empty = RemoveFile(child) && empty;
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    return empty;
}

// Walked only while it is a plain folder, and, where id is given, the one
// that id names; a folder cannot be removed while it is held.
static bool RemoveFolder(const std::wstring &path, const FolderId *id)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE folder = OpenPlainFolder(path, info);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    bool empty = (!id || Same(info, *id)) && EmptyFolder(path);
    CloseHandle(folder);
    return empty && RemoveDirectoryW(path.c_str());
}

// An empty path would walk the root of the current drive.
bool RemoveTree(const std::string &path, const FolderId &id)
{
    if (path.empty())
        return false;
    std::wstring wide = Wide(path);
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND))
        return true;
    return RemoveFolder(wide, &id);
}

void (*TempNameGap)(const std::string &name);

static DWORD ReadFolderId(const std::wstring &path, FolderId &id)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE folder = OpenPlainFolder(path, info);
    if (folder == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(folder);
    id.volume = info.dwVolumeSerialNumber;
    id.indexHigh = info.nFileIndexHigh;
    id.indexLow = info.nFileIndexLow;
    return 0;
}

// GetTempFileName makes a file by a name no other has, to keep that name;
// the folder takes its place. Another process may take the name between
// the two: what it made is its own, and stays. A folder whose identity
// cannot be read may no longer be the one made, and stays too.
DWORD MakeTempFolder(const std::string &base, std::string &path, FolderId &id)
{
    DWORD error = ERROR_ALREADY_EXISTS;
    for (int tries = 0; tries < 10 && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS); tries++) {
        wchar_t name[MAX_PATH];
        if (!GetTempFileNameW(Wide(base).c_str(), L"lt", 0, name) || !DeleteFileW(name))
            return GetLastError();
        if (TempNameGap)
            TempNameGap(Utf8(name));
        if (!CreateDirectoryW(name, NULL)) {
            error = GetLastError();
            continue;
        }
        error = ReadFolderId(name, id);
        if (!error)
            path = Utf8(name);
        return error;
    }
    return error;
}

TempDir::TempDir()
{
    wchar_t base[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, base);
    if (n && n < MAX_PATH)
        MakeTempFolder(Utf8(base), path, id);
}

TempDir::~TempDir()
{
    if (!path.empty())
        RemoveTree(path, id);
}

void ScopedEnv::Set(const char *name, const std::string &value)
{
    SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
    names.push_back(name);
}

ScopedEnv::~ScopedEnv()
{
    for (const std::string &name : names)
        SetEnvironmentVariableW(Wide(name).c_str(), NULL);
}

Process::~Process()
{
    if (pi.hProcess) {
        // Its file stays in use until it has gone.
        if (!Wait(0) && TerminateProcess(pi.hProcess, 1))
            Wait();
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}

bool Process::Start(const std::string &exe, const std::string &commandLine,
                    const std::string &cwd, int showState, HANDLE stdOut, bool inheritHandles)
{
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    if (showState >= 0) {
        si.dwFlags |= STARTF_USESHOWWINDOW;
        si.wShowWindow = (WORD)showState;
    }
    if (stdOut) {
        si.dwFlags |= STARTF_USESTDHANDLES;
        si.hStdOutput = stdOut;
    }
    std::wstring line = Wide(commandLine);
    return CreateProcessW(Wide(exe).c_str(), &line[0], NULL, NULL, inheritHandles || stdOut, 0, NULL,
                          Wide(cwd).c_str(), &si, &pi) != 0;
}

bool Process::Wait(DWORD ms)
{
    return WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0;
}

DWORD Process::ExitCode()
{
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
}

bool PlaceProbe(const std::string &target)
{
    MakeDirs(target.substr(0, target.find_last_of('\\')));
    return CopyFileW(Wide(ModuleDir() + "\\probe.exe").c_str(), Wide(target).c_str(), FALSE) != 0;
}

HANDLE HoldProbes(ScopedEnv &env)
{
    std::string name = "probe-hold-" + std::to_string(GetCurrentProcessId());
    env.Set("PROBE_HOLD", name);
    return CreateEventA(NULL, TRUE, FALSE, name.c_str());
}

Report ReadReport(const std::string &path)
{
    Report report;
    std::istringstream in(ReadFileBytes(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return report;
}

bool WaitForFile(const std::string &path, DWORD ms)
{
    for (DWORD waited = 0; waited < ms; waited += 50) {
        if (Exists(path))
            return true;
        Sleep(50);
    }
    return false;
}

bool IsRunning(DWORD pid)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h)
        return false;
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

std::string TokenInformation(TOKEN_INFORMATION_CLASS what)
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "";
    DWORD size = 0;
    GetTokenInformation(token, what, NULL, 0, &size);
    std::string information(size, '\0');
    if (!size || !GetTokenInformation(token, what, &information[0], size, &size))
        information.clear();
    CloseHandle(token);
    return information;
}

std::string Elevated()
{
    std::string information = TokenInformation(TokenElevation);
    if (information.size() < sizeof(TOKEN_ELEVATION))
        return "unknown";
    return ((const TOKEN_ELEVATION *)information.data())->TokenIsElevated ? "1" : "0";
}

// The shell and COM load libraries by name, and Windows' usual search looks
// first in the program's own folder: a downloads folder, say, where anyone
// may have left a library of such a name. Without SetDefaultDllDirectories
// (before Windows 8, and Vista and 7 without update KB2533623), the
// standard fallback, SetDllDirectory(""), takes at least the current
// directory out of the search; the programs started next inherit it.
// Windows 2000 has neither.
std::string RestrictLibrarySearch()
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto setDefaultDllDirectories = (BOOL(WINAPI *)(DWORD))GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (setDefaultDllDirectories && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return "the system folder only";
    auto setDllDirectory = (BOOL(WINAPI *)(LPCWSTR))GetProcAddress(kernel, "SetDllDirectoryW");
    if (setDllDirectory && setDllDirectory(L""))
        return "Windows' usual folders but the current directory (this Windows cannot keep to the system folder)";
    return "Windows' usual folders (this Windows cannot restrict them)";
}
