#include "harness.h"
#include <sstream>

std::string ModuleDir()
{
    char path[MAX_PATH];
    GetModuleFileNameA(NULL, path, sizeof(path));
    std::string s = path;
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

std::string ReadFileBytes(const std::string &path)
{
    std::string bytes;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[65536];
    DWORD n;
    while (ReadFile(f, buffer, sizeof(buffer), &n, NULL) && n)
        bytes.append(buffer, n);
    CloseHandle(f);
    return bytes;
}

void WriteFileBytes(const std::string &path, const std::string &bytes)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD n;
    WriteFile(f, bytes.data(), (DWORD)bytes.size(), &n, NULL);
    CloseHandle(f);
}

void MakeDirs(const std::string &path)
{
    for (size_t i = path.find('\\', 3); i != std::string::npos; i = path.find('\\', i + 1))
        CreateDirectoryA(path.substr(0, i).c_str(), NULL);
    CreateDirectoryA(path.c_str(), NULL);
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

static void RemoveTree(const std::string &path)
{
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string child = path + "\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(find, &fd));
        FindClose(find);
    }
    RemoveDirectoryA(path.c_str());
}

TempDir::TempDir()
{
    char base[MAX_PATH], name[MAX_PATH];
    GetTempPathA(sizeof(base), base);
    GetTempFileNameA(base, "lt", 0, name);
    DeleteFileA(name);
    CreateDirectoryA(name, NULL);
    path = name;
}

TempDir::~TempDir()
{
    RemoveTree(path);
}

void ScopedEnv::Set(const char *name, const std::string &value)
{
    SetEnvironmentVariableA(name, value.c_str());
    names.push_back(name);
}

ScopedEnv::~ScopedEnv()
{
    for (const std::string &name : names)
        SetEnvironmentVariableA(name.c_str(), NULL);
}

Process::~Process()
{
    if (pi.hProcess) {
        if (!Wait(0))
            TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}

bool Process::Start(const std::string &exe, const std::string &commandLine,
                    const std::string &cwd, int showState, HANDLE stdOut, bool inheritHandles)
{
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    if (showState >= 0) {
        si.dwFlags |= STARTF_USESHOWWINDOW;
        si.wShowWindow = (WORD)showState;
    }
    if (stdOut) {
        si.dwFlags |= STARTF_USESTDHANDLES;
        si.hStdOutput = stdOut;
    }
    std::string line = commandLine;
    return CreateProcessA(exe.c_str(), &line[0], NULL, NULL, inheritHandles || stdOut, 0, NULL,
                          cwd.c_str(), &si, &pi) != 0;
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
    return CopyFileA((ModuleDir() + "\\probe.exe").c_str(), target.c_str(), FALSE) != 0;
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
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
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
