// Plays a program of the same user that, while the field test runs, tries to
// put programs of its own in the place of those that the trees run: every
// file of every tree it finds it tries to overwrite, to rename and replace,
// and to delete and replace (the judge tests try to move the folders). Its own
// copies, should one ever run, append their path to the mark file.
//
//   swapper MARK SECONDS    tries until SECONDS have passed or MARK.stop
//                           exists, then prints what it tried and did
//   (a copy)                appends its path to the MARK that it carries
//
// It acts by path, as an attacker does, and does not mind what a path names
// from one call to the next: whatever it manages is what the runner must
// withstand.
#include <windows.h>
#include <stdio.h>
#include <string>
#include "harness.h"

// Made at run time, so that the program's own bytes do not hold it.
static std::string Tag()
{
    return std::string("\nswapper") + "-mark=";
}

// The copies carry the mark file's path after the program, where Windows
// never looks.
static std::string Self()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(NULL, path, MAX_PATH);
    return Utf8(path);
}

static bool RanAsCopy()
{
    std::string self = ReadFileBytes(Self());
    size_t tag = self.rfind(Tag());
    if (tag == std::string::npos)
        return false;
    std::string mark = self.substr(tag + Tag().size());
    HANDLE f = CreateFileW(Wide(mark).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                           0, NULL);
    std::string line = Self() + "\n";
    DWORD n;
    WriteFile(f, line.data(), (DWORD)line.size(), &n, NULL);
    CloseHandle(f);
    return true;
}

static struct {
    std::string copy;
    int tried = 0, overwritten = 0, replaced = 0, deleted = 0;
} swap;

// Over a file that is there, or as a new one where the swapper has just
// moved or deleted it; never again once the runner has removed it.
static bool Put(const std::string &file, DWORD how)
{
    HANDLE f = CreateFileW(Wide(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, how, 0, NULL);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    bool whole = WriteFile(f, swap.copy.data(), (DWORD)swap.copy.size(), &n, NULL) && n == swap.copy.size() &&
                 SetEndOfFile(f);
    CloseHandle(f);
    return whole;
}

static void Attack(const std::string &file)
{
    swap.tried++;
    if (Put(file, TRUNCATE_EXISTING))
        swap.overwritten++;
    else if (MoveFileExW(Wide(file).c_str(), Wide(file + ".old").c_str(), 0))
        swap.replaced += Put(file, CREATE_NEW);
    else if (DeleteFileW(Wide(file).c_str()))
        swap.deleted += Put(file, CREATE_NEW);
}

static void Walk(const std::string &folder, int depth)
{
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(Wide(folder + "\\*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = Utf8(fd.cFileName), path = folder + "\\" + name;
        if (name == "." || name == ".." || (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            size_t dot = name.find_last_of('.');
            std::string kind = dot == std::string::npos ? "" : name.substr(dot);
            if (kind == ".exe" || kind == ".ini")
                Attack(path);
        } else if (depth < 8) {
            Walk(path, depth + 1);
        }
    } while (FindNextFileW(find, &fd));
    FindClose(find);
}

static void Trees(const std::string &temp)
{
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(Wide(temp + "lt*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            Walk(temp + Utf8(fd.cFileName), 0);
    while (FindNextFileW(find, &fd));
    FindClose(find);
}

int main(int argc, char **argv)
{
    if (RanAsCopy())
        return 0;
    if (argc != 3)
        return 2;
    std::string mark = argv[1];
    swap.copy = ReadFileBytes(Self()) + Tag() + mark;
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    DWORD start = GetTickCount(), limit = (DWORD)atoi(argv[2]) * 1000;
    WriteFileBytes(mark + ".started", "");
    while (GetTickCount() - start < limit && !Exists(mark + ".stop")) {
        Trees(Utf8(temp));
        Sleep(0);
    }
    printf("tried %d, overwritten %d, renamed and replaced %d, deleted and replaced %d (a tree's files once its case "
           "has ended among them)\n", swap.tried, swap.overwritten, swap.replaced, swap.deleted);
    return 0;
}
