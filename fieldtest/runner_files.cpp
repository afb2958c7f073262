#include "runner_files.h"
#include <winternl.h>
#include <map>
#include <vector>
#include "harness.h"
#include "judge.h"
#include "text.h"
#include "trees.h"
#include "win2000.h"

#ifndef STATUS_NOT_SAME_DEVICE
#define STATUS_NOT_SAME_DEVICE ((LONG)0xC00000D4L)
#endif

// Windows keeps no handle to a running program's file that the program
// could ask for, and its path may lead elsewhere by now. A view of a file
// is of the image's file where ntdll's NtAreMappedFilesTheSame says so: it
// compares the files that an image view and a view of a file were mapped
// from, not their names, so that a copy is another file and a hard link
// the same. Microsoft does not document it; Wine has it. Where it is
// missing, the folder is not taken for the runner's, and the report goes
// to the temporary folder.
DWORD HoldsTheRunningImage(HANDLE folder, const std::string &name)
{
    auto same = (LONG(NTAPI *)(PVOID, PVOID))SystemFunction("ntdll.dll", "NtAreMappedFilesTheSame");
    if (!same)
        return ERROR_CALL_NOT_IMPLEMENTED;
    HeldHandle file;
    if (DWORD error = HoldFileIn(folder, name, file))
        return error;
    HeldHandle mapping(CreateFileMappingW(file.Get(), NULL, PAGE_READONLY, 0, 0, NULL));
    if (!mapping.Get())
        return GetLastError();
    void *view = MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 1);
    if (!view)
        return GetLastError();
    LONG status = same(GetModuleHandleW(NULL), view);
    UnmapViewOfFile(view);
    if (status == STATUS_NOT_SAME_DEVICE)
        return ERROR_FILE_INVALID;
    return status ? RtlNtStatusToDosError(status) : 0;
}

static std::string ModuleName()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::string module = Utf8(std::wstring(path, n < MAX_PATH ? n : 0));
    return module.substr(module.find_last_of('\\') + 1);
}

struct Folder {
    HeldHandle handle;
    DWORD error = 0;
    std::string path;
    std::string notOurs;
    std::vector<HeldHandle> onPath;     // every folder on its path, held as FinalPath holds them
};

static std::string Why(const std::string &what, DWORD error)
{
    return what + " (" + ErrorText(error) + ")";
}

static Folder Open()
{
    Folder f;
    std::string started = ModuleDir();
    f.path = started;
    f.error = OpenFolder(started, f.handle);
    if (f.error) {
        f.notOurs = Why("it could not be opened", f.error);
        return f;
    }
    std::string name = ModuleName();
    DWORD error = HoldsTheRunningImage(f.handle.Get(), name);
    if (error == ERROR_FILE_INVALID)
        f.notOurs = "its " + name + " is not the file that runs (another program may have re-pointed a link on "
                    "its path, or replaced the file)";
    else if (error)
        f.notOurs = Why("its " + name + " could not be found to be the file that runs", error);
    else if ((error = FinalPath(f.handle.Get(), started, f.path, f.onPath)) != 0)
        f.notOurs = Why("its path could not be told", error);
    if (error)
        f.path = started;
    return f;
}

static Folder &TheFolder()
{
    static Folder folder = Open();
    return folder;
}

HANDLE RunnerFolder()
{
    Folder &f = TheFolder();
    SetLastError(f.error);
    return f.error ? NULL : f.handle.Get();
}

std::string RunnerFolderPath()
{
    return TheFolder().path;
}

std::string NotTheRunnersFolder()
{
    return TheFolder().notOurs;
}

bool RunnerHas(const std::string &name)
{
    HANDLE folder = RunnerFolder();
    return folder && ExistsIn(folder, name);
}

void (*RunnerFileRead)(const std::string &name, std::string &bytes);

struct Read {
    HeldHandle file;
    std::string bytes;
};

static const Read *Find(const std::string &name)
{
    static std::map<std::string, Read> files;
    Locked locked;
    auto found = files.find(Lower(name));
    if (found != files.end())
        return &found->second;
    Read read;
    HANDLE folder = RunnerFolder();
    DWORD error = folder ? HoldFileIn(folder, name, read.file) : GetLastError();
    if (!error)
        error = ReadAll(read.file.Get(), read.bytes, 64 << 20);
    if (error) {
        SetLastError(error);
        return nullptr;
    }
    if (RunnerFileRead)
        RunnerFileRead(name, read.bytes);
    return &(files[Lower(name)] = std::move(read));
}

const std::string *RunnerFile(const std::string &name)
{
    const Read *read = Find(name);
    return read ? &read->bytes : nullptr;
}

HANDLE RunnerFileHandle(const std::string &name)
{
    const Read *read = Find(name);
    return read ? read->file.Get() : NULL;
}
