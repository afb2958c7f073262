// Helpers that the tests, the field test and the bench share: processes
// started with a bounded wait, files, and the probe's reports (the trees
// are tree.h's). Paths and text are UTF-8; the helpers call
// the wide-character functions, so that a name need not fit the ANSI code
// page.
#pragma once
#include <windows.h>
#include <map>
#include <string>
#include <vector>
#include "tree.h"

// Names a variable after a function's entry in the import address table, so
// that the entry can be read or replaced; on x86 the symbol carries the
// size of the function's arguments.
#ifdef _WIN64
#define IMPORT(name, argumentBytes) __asm__("__imp_" #name)
#else
#define IMPORT(name, argumentBytes) __asm__("__imp__" #name "@" #argumentBytes)
#endif

// Every wait in the tests is bounded by this, so that no fault can hang them.
const DWORD WAIT_LIMIT_MS = 20000;

std::wstring Wide(const std::string &utf8);
std::string Utf8(const std::wstring &wide);
std::string ModuleDir();                        // folder of the test program
std::string WindowsPath(const std::string &unixPath);
std::string ReadFileBytes(const std::string &path);
// false, with the error in GetLastError, where the file could not be written whole.
bool WriteFileBytes(const std::string &path, const std::string &bytes);
// With its parents; false, with the error in GetLastError, where the last
// could not be made and is not there.
bool MakeDirs(const std::string &path);
bool Exists(const std::string &path);
// Whether a process could not start, or could not start its own child,
// because Windows or a program that watches it would not run the file.
bool RefusedByWindows(DWORD error);
// The 32-bit PE headers of a file's bytes, or null where it has none.
const IMAGE_NT_HEADERS32 *NtHeaders32(const std::string &file);

// Sets environment variables for the processes started next; undoes it on
// destruction.
struct ScopedEnv {
    void Set(const char *name, const std::string &value);
    ~ScopedEnv();
    std::vector<std::string> names;
};

struct Process {
    ~Process();
    // A process given stdOut also inherits every inheritable handle. It
    // gets this process's environment, or where given, that block
    // (variables each ended by a null, then one more).
    bool Start(const std::string &exe, const std::string &commandLine,
               const std::string &cwd, int showState = -1, HANDLE stdOut = NULL,
               bool inheritHandles = false, DWORD flags = 0, const std::wstring *environment = nullptr);
    bool Wait(DWORD ms = WAIT_LIMIT_MS);        // true once it has ended
    DWORD ExitCode();
    PROCESS_INFORMATION pi = {};
};

// The probe, the launchers' stand-in target: PlaceProbe copies it to a
// target path, making the folders; HoldProbes makes a named event that keeps
// every probe started after it running until the event is set.
bool PlaceProbe(const std::string &target);
HANDLE HoldProbes(ScopedEnv &env);

using Report = std::map<std::string, std::string>;
Report ReadReport(const std::string &path);     // key=value lines
Report ParseReport(const std::string &bytes);
bool WaitForFile(const std::string &path, DWORD ms = WAIT_LIMIT_MS);
bool IsRunning(DWORD pid);
// The bytes of one class of information of this process's token; empty
// where Windows keeps no such information (the elevation before Vista).
std::string TokenInformation(TOKEN_INFORMATION_CLASS what);
// "1" or "0" as the process's token says whether it runs elevated; "unknown"
// where Windows keeps no such record.
std::string Elevated();

// Has this process load libraries by name from Windows' system folder only,
// where Windows can, and says where they now load from.
std::string RestrictLibrarySearch();
