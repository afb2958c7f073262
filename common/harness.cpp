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

// A report is written aside and renamed into place by a handle that shares
// nothing and may outlive the rename for a moment, which lasts on an
// emulated machine: a reader of reports waits up to patienceMs for it.
static std::string ReadBytes(const std::string &path, DWORD patienceMs)
{
    std::string bytes;
    HANDLE f;
    for (DWORD waited = 0;; waited += 20) {
        f = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        NULL, OPEN_EXISTING, 0, NULL);
        if (f != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || waited >= patienceMs)
            break;
        Sleep(20);
    }
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[65536];
    DWORD n;
    while (ReadFile(f, buffer, sizeof(buffer), &n, NULL) && n)
        bytes.append(buffer, n);
    CloseHandle(f);
    return bytes;
}

std::string ReadFileBytes(const std::string &path)
{
    return ReadBytes(path, 0);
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

// The codes with which Windows, or a program that watches it, refuses to
// run a program where it lies, whoever starts it: an antivirus program
// (225, 226), software restriction policies or AppLocker (786, 1260, and
// the older code-integrity refusal 577), App Control and Smart App Control
// (4551, 4556, 4557, 4580, 4581; 4582 for a file denied by name, 4583 for a
// policy that admits only WHQL-signed files, 4559 where Smart App Control
// cannot reach its reputation service).
bool RefusedByWindows(DWORD error)
{
    for (DWORD refusal : {225u, 226u, 577u, 786u, 1260u, 4551u, 4556u, 4557u, 4559u, 4580u, 4581u, 4582u, 4583u})
        if (error == refusal)
            return true;
    return false;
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
                    const std::string &cwd, int showState, HANDLE stdOut, bool inheritHandles, DWORD flags,
                    const std::wstring *environment)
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
    if (environment)
        flags |= CREATE_UNICODE_ENVIRONMENT;
    return CreateProcessW(Wide(exe).c_str(), &line[0], NULL, NULL, inheritHandles || stdOut, flags,
                          environment ? (LPVOID)environment->c_str() : NULL, Wide(cwd).c_str(), &si, &pi) != 0;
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
    return ParseReport(ReadBytes(path, WAIT_LIMIT_MS));
}

Report ParseReport(const std::string &bytes)
{
    Report report;
    std::istringstream in(bytes);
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
