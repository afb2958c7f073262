// The header case of the real runner on launchers that another program
// crafted: it fails them with the reasons, and the run ends as every run
// ends, with its report, instead of in a page fault.
#include <gtest/gtest.h>
#include "crafted_headers.h"
#include "harness.h"
#include "judge.h"

namespace {

// A copy of the runner's folder of build/tests/fieldtest/, gone with the
// test; its launchers are given. By path, and safe so: it lies in the build
// folder of the developer who runs the tests, not in a temporary folder
// that other programs share.
struct CopiedFolder {
    std::string path = ModuleDir() + "\\header-case-" + std::to_string(GetCurrentProcessId());
    std::vector<std::string> names;

    bool Copy(const std::string &from, const char *name)
    {
        names.push_back(name);
        return CopyFileW(Wide(from + "\\" + name).c_str(), Wide(path + "\\" + name).c_str(), TRUE) != 0;
    }
    bool Write(const char *name, const std::string &bytes)
    {
        names.push_back(name);
        return WriteFileBytes(path + "\\" + name, bytes);
    }
    ~CopiedFolder()
    {
        // ignore errors: a file never made is not there
        for (const char *made : {"fieldtest-report.txt", "console.txt"})
            DeleteFileW(Wide(path + "\\" + made).c_str());
        for (const std::string &name : names)
            DeleteFileW(Wide(path + "\\" + name).c_str());
        RemoveDirectoryW(Wide(path).c_str());
    }
};

// A whole run, every case tried on the crafted launchers, with time to spare.
const DWORD RUN_LIMIT_MS = 600000;

}

// The crash that was reported (0xFFFF sections, a table far past the end of
// the file) in one launcher, and a library's name that runs into the end of
// the file in the other, where nothing terminates it but what lies beyond.
TEST(HeaderCase, FailsCraftedLaunchersAndTheRunEnds)
{
    std::string from = ModuleDir() + "\\..\\fieldtest";
    CopiedFolder folder;
    ASSERT_TRUE(MakeDirs(folder.path));
    for (const char *name : {"fieldtest.exe", "probe.exe", "probe-admin.exe"})
        ASSERT_TRUE(folder.Copy(from, name)) << name;
    ASSERT_TRUE(folder.Write("startproduct.exe",
                             Crafted(ReadFileBytes(from + "\\startproduct.exe"), "SectionsPastTheEnd")));
    ASSERT_TRUE(folder.Write("startsetup.exe",
                             Crafted(ReadFileBytes(from + "\\startsetup.exe"), "LibraryNameWithoutItsEnd")));
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), NULL, TRUE};
    HANDLE console = CreateFileW(Wide(folder.path + "\\console.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 &inheritable, CREATE_NEW, 0, NULL);
    ASSERT_NE(console, INVALID_HANDLE_VALUE) << ErrorText(GetLastError());
    Process runner;
    bool started = runner.Start(folder.path + "\\fieldtest.exe", "fieldtest.exe", folder.path, -1, console);
    CloseHandle(console);
    ASSERT_TRUE(started) << ErrorText(GetLastError());
    bool ended = runner.Wait(RUN_LIMIT_MS);
    std::string shown = ReadFileBytes(folder.path + "\\console.txt"),
                report = ReadFileBytes(folder.path + "\\fieldtest-report.txt");
    ASSERT_TRUE(ended) << shown;
    EXPECT_EQ(runner.ExitCode(), 1u) << shown;
    size_t line = report.find("\r\nFAIL: the launchers' headers: ");
    ASSERT_NE(line, std::string::npos) << report;
    std::string header = report.substr(line + 2, report.find("\r\n", line + 2) - line - 2);
    for (const std::string reason : {"startproduct.exe section table: its 65535 entries",
                                     "startsetup.exe imports: a library's name at address"})
        EXPECT_NE(header.find(reason), std::string::npos) << header;
    EXPECT_NE(report.find("\r\nTrees left in the temporary folder: none\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\r\nExit code 1"), std::string::npos) << report;
}
