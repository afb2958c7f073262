// The start through the shell of a target that needs administrator rights,
// run in this process, into which the launch sequence is linked. For each
// test this program's own import address table makes CreateProcessA fail
// as Windows makes it fail for such a target, and records what the sequence
// loads by name; Wine's shell then really starts the probe.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "deliverables.h"
#include "harness.h"
#include "launcher.h"

// The entries that the launch sequence calls through.
#ifdef _WIN64
extern "C" void *createProcessEntry __asm__("__imp_CreateProcessA");
extern "C" void *loadLibraryEntry __asm__("__imp_LoadLibraryA");
extern "C" void *getProcAddressEntry __asm__("__imp_GetProcAddress");
#else
extern "C" void *createProcessEntry __asm__("__imp__CreateProcessA@40");
extern "C" void *loadLibraryEntry __asm__("__imp__LoadLibraryA@4");
extern "C" void *getProcAddressEntry __asm__("__imp__GetProcAddress@8");
#endif

// Set by the test, read by the stand-ins below.
static DWORD refusal;                   // CreateProcessA's error; 0 lets it start
static bool declineConsent;             // ShellExecuteExA fails as a declined consent does
static DWORD launchThread;              // whose calls alone are recorded
static std::vector<std::string> calls;

static decltype(&CreateProcessA) realCreateProcess;
static decltype(&LoadLibraryA) realLoadLibrary;
static decltype(&GetProcAddress) realGetProcAddress;
static decltype(&CoInitializeEx) realCoInitializeEx;
static decltype(&ShellExecuteExA) realShellExecuteEx;

static void Record(const std::string &call)
{
    if (GetCurrentThreadId() == launchThread)
        calls.push_back(call);
}

static std::string Text(const char *s)
{
    return s ? s : "(null)";
}

static BOOL WINAPI CreateProcessStandIn(LPCSTR application, LPSTR commandLine,
                                        LPSECURITY_ATTRIBUTES processAttributes,
                                        LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit,
                                        DWORD flags, LPVOID environment, LPCSTR directory,
                                        LPSTARTUPINFOA si, LPPROCESS_INFORMATION pi)
{
    if (!refusal)
        return realCreateProcess(application, commandLine, processAttributes, threadAttributes,
                                 inherit, flags, environment, directory, si, pi);
    SetLastError(refusal);
    return FALSE;
}

static HMODULE WINAPI LoadLibraryStandIn(LPCSTR name)
{
    Record("LoadLibraryA " + Text(name));
    return realLoadLibrary(name);
}

static HRESULT WINAPI CoInitializeExStandIn(LPVOID reserved, DWORD flags)
{
    Record("CoInitializeEx " + std::to_string(flags));
    return realCoInitializeEx(reserved, flags);
}

static BOOL WINAPI ShellExecuteExStandIn(SHELLEXECUTEINFOA *info)
{
    Record("ShellExecuteExA mask=" + std::to_string(info->fMask) + " verb=" + Text(info->lpVerb) +
           " file=" + Text(info->lpFile) + " parameters=" + Text(info->lpParameters) +
           " directory=" + Text(info->lpDirectory) + " show=" + std::to_string(info->nShow));
    if (!declineConsent)
        return realShellExecuteEx(info);
    SetLastError(ERROR_CANCELLED);
    return FALSE;
}

static FARPROC WINAPI GetProcAddressStandIn(HMODULE module, LPCSTR name)
{
    FARPROC function = realGetProcAddress(module, name);
    if (GetCurrentThreadId() != launchThread || IS_INTRESOURCE(name) || !function)
        return function;
    Record("GetProcAddress " + Text(name));
    if (!strcmp(name, "CoInitializeEx")) {
        realCoInitializeEx = (decltype(realCoInitializeEx))(void *)function;
        return (FARPROC)(void *)CoInitializeExStandIn;
    }
    if (!strcmp(name, "ShellExecuteExA")) {
        realShellExecuteEx = (decltype(realShellExecuteEx))(void *)function;
        return (FARPROC)(void *)ShellExecuteExStandIn;
    }
    return function;
}

// Returns the entry's previous value. The loader may have left the table
// read-only.
static void *Swap(void **entry, void *value)
{
    DWORD protection;
    VirtualProtect(entry, sizeof(*entry), PAGE_READWRITE, &protection);
    void *previous = *entry;
    *entry = value;
    VirtualProtect(entry, sizeof(*entry), protection, &protection);
    return previous;
}

static DWORD WINAPI LaunchThreadProc(LPVOID path)
{
    return (DWORD)LaunchTargetAndWait((const char *)path);
}

class ElevateTest : public testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override
    {
        refusal = ERROR_ELEVATION_REQUIRED;
        declineConsent = false;
        launchThread = 0;
        calls.clear();
        realCreateProcess = (decltype(realCreateProcess))Swap(&createProcessEntry, (void *)CreateProcessStandIn);
        realLoadLibrary = (decltype(realLoadLibrary))Swap(&loadLibraryEntry, (void *)LoadLibraryStandIn);
        realGetProcAddress = (decltype(realGetProcAddress))Swap(&getProcAddressEntry, (void *)GetProcAddressStandIn);

        target = tree.path + "\\" + GetParam().target;
        report = tree.path + "\\report.txt";
        env.Set("PROBE_REPORT", report);
        hold = HoldProbes(env);
        ASSERT_TRUE(PlaceProbe(target));
        GetCurrentDirectoryA(sizeof(previousDirectory), previousDirectory);
        SetCurrentDirectoryA(tree.path.c_str());
    }

    void TearDown() override
    {
        SetEvent(hold);
        if (thread) {
            WaitForSingleObject(thread, WAIT_LIMIT_MS);
            CloseHandle(thread);
        }
        Swap(&createProcessEntry, (void *)realCreateProcess);
        Swap(&loadLibraryEntry, (void *)realLoadLibrary);
        Swap(&getProcAddressEntry, (void *)realGetProcAddress);
        SetCurrentDirectoryA(previousDirectory);
        CloseHandle(hold);
    }

    // Runs the launch sequence on a thread of its own, as the launcher's one
    // thread would; it is known before it runs, so that all its calls are
    // recorded.
    void StartLaunch()
    {
        if (thread)
            CloseHandle(thread);
        thread = CreateThread(NULL, 0, LaunchThreadProc, (LPVOID)GetParam().target, CREATE_SUSPENDED,
                              &launchThread);
        ResumeThread(thread);
    }

    bool Ended(DWORD ms = WAIT_LIMIT_MS) { return WaitForSingleObject(thread, ms) == WAIT_OBJECT_0; }

    DWORD Result()
    {
        DWORD code = STILL_ACTIVE;
        GetExitCodeThread(thread, &code);
        return code;
    }

    // What the sequence asks for when it starts the target through the shell.
    std::vector<std::string> ShellCalls()
    {
        return {
            "LoadLibraryA ole32.dll",
            "GetProcAddress CoInitializeEx",
            "CoInitializeEx " + std::to_string(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE),
            "LoadLibraryA shell32.dll",
            "GetProcAddress ShellExecuteExA",
            "ShellExecuteExA mask=" + std::to_string(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI) +
                " verb=(null) file=" + target + " parameters=(null) directory=" + tree.path +
                " show=" + std::to_string(SW_SHOW),
        };
    }

    TempDir tree;
    ScopedEnv env;
    std::string target, report;
    HANDLE hold = NULL, thread = NULL;
    char previousDirectory[MAX_PATH] = "";
};

TEST_P(ElevateTest, NeedingElevationStartsThroughTheShellLikeTheNormalPathAndWaits)
{
    env.Set("PROBE_EXIT", "7");
    StartLaunch();
    ASSERT_TRUE(WaitForFile(report)) << "the probe never started";
    EXPECT_FALSE(Ended(500)) << "ended before its child";
    SetEvent(hold);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Result(), 0u);
    Report r = ReadReport(report);
    EXPECT_FALSE(IsRunning(std::stoul(r["pid"])));
    EXPECT_STRCASEEQ(r["current_directory"].c_str(), tree.path.c_str());
    EXPECT_EQ(r["startup_flags"], std::to_string(STARTF_USESHOWWINDOW));
    EXPECT_EQ(r["show_window"], std::to_string(SW_SHOW));
    EXPECT_EQ(calls, ShellCalls());
}

TEST_P(ElevateTest, DeclinedConsentEndsWithTheShellsErrorAndStartsNothing)
{
    declineConsent = true;
    StartLaunch();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Result(), (DWORD)ERROR_CANCELLED);
    EXPECT_EQ(calls, ShellCalls());
    EXPECT_FALSE(WaitForFile(report, 500)) << "a child was started";
}

// Every other failure ends with its error code, and a start waits for the
// child as ever; neither loads anything.
TEST_P(ElevateTest, OtherOutcomesOfTheStartLeaveTheShellAlone)
{
    SetEvent(hold);
    const DWORD errors[] = {0, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                            ERROR_BAD_EXE_FORMAT, ERROR_ELEVATION_REQUIRED + 1};
    for (DWORD error : errors) {
        SCOPED_TRACE(error);
        refusal = error;
        calls.clear();
        DeleteFileA(report.c_str());
        StartLaunch();
        ASSERT_TRUE(Ended());
        EXPECT_EQ(Result(), error);
        EXPECT_EQ(calls, std::vector<std::string>());
        EXPECT_EQ(GetFileAttributesA(report.c_str()) != INVALID_FILE_ATTRIBUTES, error == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Launchers, ElevateTest, testing::ValuesIn(DELIVERABLES),
                         [](const testing::TestParamInfo<Deliverable> &i) { return std::string(i.param.name); });
