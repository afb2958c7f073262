// The launch sequence run in this process, into which it is linked, with
// seams in this program's own import address table: CreateProcessA can fail
// as Windows makes it fail for a target that needs administrator rights, the
// shell can be stood in for, and the sequence's waits and closes are
// watched. Otherwise Wine really starts the probe, either way.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <tuple>
#include <vector>
#include "deliverables.h"
#include "harness.h"
#include "launcher.h"

// The entries that the launch sequence calls through.
extern "C" void *createProcessEntry IMPORT(CreateProcessA, 40);
extern "C" void *loadLibraryEntry IMPORT(LoadLibraryA, 4);
extern "C" void *getProcAddressEntry IMPORT(GetProcAddress, 8);
extern "C" void *waitEntry IMPORT(WaitForSingleObject, 8);
extern "C" void *closeHandleEntry IMPORT(CloseHandle, 4);

// What the stand-in shell does.
enum class Shell {
    REAL,                           // has Wine's shell start the program
    DECLINED,                       // fails as when the user declines consent
    NO_PROCESS,                     // succeeds, but hands back no process, as a start through DDE does
};

// Set by the test, read by the stand-ins below.
static DWORD refusal;               // CreateProcessA's error; 0 lets it start
static Shell shell;
static DWORD launchThread;          // whose calls alone are watched
static HANDLE waiting;              // set when the launch thread waits

// What the stand-ins saw on the launch thread.
static std::vector<std::string> loaded;     // names given to LoadLibraryA
static std::vector<std::string> lookedUp;  // names given to GetProcAddress
static bool treeLibraryFound;       // the tree's library could be loaded by name when the shell ran
static bool shellFinishesFirst;     // the shell was asked to finish the start before it returns
static std::string shellDirectory;  // the current directory the shell was given, UTF-8
static int nullHandles;             // waits on and closes of a null handle

static decltype(&CreateProcessA) realCreateProcess;
static decltype(&LoadLibraryA) realLoadLibrary;
static decltype(&GetProcAddress) realGetProcAddress;
static decltype(&WaitForSingleObject) realWait;
static decltype(&CloseHandle) realCloseHandle;
static decltype(&ShellExecuteExW) realShellExecuteEx;

static bool OnLaunchThread()
{
    return GetCurrentThreadId() == launchThread;
}

static BOOL WINAPI CreateProcessStandIn(LPCSTR application, LPSTR commandLine,
                                        LPSECURITY_ATTRIBUTES processAttributes,
                                        LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit,
                                        DWORD flags, LPVOID environment, LPCSTR directory,
                                        LPSTARTUPINFOA si, LPPROCESS_INFORMATION pi)
{
    if (!refusal || !OnLaunchThread())
        return realCreateProcess(application, commandLine, processAttributes, threadAttributes,
                                 inherit, flags, environment, directory, si, pi);
    SetLastError(refusal);
    return FALSE;
}

static HMODULE WINAPI LoadLibraryStandIn(LPCSTR name)
{
    if (OnLaunchThread())
        loaded.push_back(name ? name : "(null)");
    return realLoadLibrary(name);
}

// The library lies in the tree's top folder, the current directory, where
// Windows' usual search would find it, as it would in the launcher's own
// folder: both are the tree. The search that the launcher sets holds for the
// rest of this process, which loads nothing else by name from its folders.
static BOOL WINAPI ShellExecuteExStandIn(SHELLEXECUTEINFOW *info)
{
    HMODULE library = LoadLibraryW(L"tree_library.dll");
    treeLibraryFound = library != NULL;
    if (library)
        FreeLibrary(library);
    shellFinishesFirst = (info->fMask & SEE_MASK_NOASYNC) != 0;
    shellDirectory = info->lpDirectory ? Utf8(info->lpDirectory) : "(none)";
    switch (shell) {
    case Shell::REAL:
        return realShellExecuteEx(info);
    case Shell::DECLINED:
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    case Shell::NO_PROCESS:
        info->hInstApp = (HINSTANCE)33;
        info->hProcess = NULL;
        return TRUE;
    }
    return FALSE;
}

static FARPROC WINAPI GetProcAddressStandIn(HMODULE module, LPCSTR name)
{
    FARPROC function = realGetProcAddress(module, name);
    if (!OnLaunchThread() || IS_INTRESOURCE(name) || !function)
        return function;
    lookedUp.push_back(name);
    if (!strcmp(name, "ShellExecuteExW")) {
        realShellExecuteEx = (decltype(realShellExecuteEx))(void *)function;
        return (FARPROC)(void *)ShellExecuteExStandIn;
    }
    return function;
}

// The launcher waits however long its child runs. Here time runs fast: a
// wait with a time limit on a child that still runs ends at once, as it
// would once the limit had passed.
static DWORD WINAPI WaitStandIn(HANDLE handle, DWORD ms)
{
    if (!OnLaunchThread())
        return realWait(handle, ms);
    nullHandles += !handle;
    SetEvent(waiting);
    return realWait(handle, ms == INFINITE ? INFINITE : 0);
}

static BOOL WINAPI CloseHandleStandIn(HANDLE handle)
{
    if (OnLaunchThread())
        nullHandles += !handle;
    return realCloseHandle(handle);
}

// Sets an import entry and returns its previous value. The loader may have
// left the table read-only.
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

// An apartment-threaded thread owns a hidden window of this class, which
// Wine makes a message-only window.
static bool OwnsComWindow(DWORD thread)
{
    for (HWND parent : {HWND_MESSAGE, (HWND)NULL}) {
        HWND window = NULL;
        while ((window = FindWindowExW(parent, window, L"OleMainThreadWndClass", NULL)))
            if (GetWindowThreadProcessId(window, NULL) == thread)
                return true;
    }
    return false;
}

static bool InSystemFolder(const std::string &path)
{
    char folder[MAX_PATH];
    UINT n = GetSystemDirectoryA(folder, MAX_PATH);
    return n && path.size() > n + 1 && !_strnicmp(path.c_str(), folder, n) && path[n] == '\\' &&
           path.find('\\', n + 1) == std::string::npos;
}

// A tree whose top folder is named `folder`, holding the probe at the
// deliverable's target, and the launch sequence run in it on a thread of its
// own, as the launcher's one thread would. The thread is known before it
// runs, so that all its calls are watched.
class InProcessLaunch : public testing::Test {
protected:
    void Prepare(const Deliverable &deliverable, const char *folder)
    {
        path = deliverable.target;
        refusal = ERROR_ELEVATION_REQUIRED;
        shell = Shell::REAL;
        launchThread = 0;
        loaded.clear();
        lookedUp.clear();
        treeLibraryFound = shellFinishesFirst = false;
        shellDirectory.clear();
        nullHandles = 0;
        waiting = CreateEventA(NULL, TRUE, FALSE, NULL);
        realCreateProcess = (decltype(realCreateProcess))Swap(&createProcessEntry, (void *)CreateProcessStandIn);
        realLoadLibrary = (decltype(realLoadLibrary))Swap(&loadLibraryEntry, (void *)LoadLibraryStandIn);
        realGetProcAddress = (decltype(realGetProcAddress))Swap(&getProcAddressEntry, (void *)GetProcAddressStandIn);
        realWait = (decltype(realWait))Swap(&waitEntry, (void *)WaitStandIn);
        realCloseHandle = (decltype(realCloseHandle))Swap(&closeHandleEntry, (void *)CloseHandleStandIn);

        top = tree.path + "\\" + folder;
        target = top + "\\" + deliverable.target;
        report = top + "\\report.txt";
        env.Set("PROBE_REPORT", report);
        hold = HoldProbes(env);
        ASSERT_TRUE(PlaceProbe(target));
        ASSERT_TRUE(CopyFileW(Wide(ModuleDir() + "\\tree_library\\tree_library.dll").c_str(),
                              Wide(top + "\\tree_library.dll").c_str(), FALSE));
        GetCurrentDirectoryW(MAX_PATH, previousDirectory);
        ASSERT_TRUE(SetCurrentDirectoryW(Wide(top).c_str()));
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
        Swap(&waitEntry, (void *)realWait);
        Swap(&closeHandleEntry, (void *)realCloseHandle);
        SetCurrentDirectoryW(previousDirectory);
        CloseHandle(hold);
        CloseHandle(waiting);
    }

    void StartLaunch()
    {
        if (thread)
            CloseHandle(thread);
        DWORD id;
        thread = CreateThread(NULL, 0, LaunchThreadProc, (LPVOID)path, CREATE_SUSPENDED, &id);
        launchThread = id;
        ResumeThread(thread);
    }

    bool Ended(DWORD ms = WAIT_LIMIT_MS) { return WaitForSingleObject(thread, ms) == WAIT_OBJECT_0; }

    // Fails as soon as the launch has ended without the probe's report.
    testing::AssertionResult ProbeStarted()
    {
        for (DWORD waited = 0; waited < WAIT_LIMIT_MS; waited += 50) {
            bool ended = Ended(0);
            if (Exists(report))
                return testing::AssertionSuccess();
            if (ended)
                return testing::AssertionFailure() << "the launch ended, with " << Result()
                                                   << ", before the probe reported";
            Sleep(50);
        }
        return testing::AssertionFailure() << "the probe never started";
    }
    bool Waits() { return WaitForSingleObject(waiting, WAIT_LIMIT_MS) == WAIT_OBJECT_0; }

    DWORD Result()
    {
        DWORD code = STILL_ACTIVE;
        GetExitCodeThread(thread, &code);
        return code;
    }

    TempDir tree;
    ScopedEnv env;
    const char *path = "";
    std::string top, target, report;
    HANDLE hold = NULL, thread = NULL;
    wchar_t previousDirectory[MAX_PATH] = L"";
};

struct Folder {
    const char *name;
    const char *folder;             // UTF-8
};

// Code page 1252, the ANSI code page under which the tests run, spells
// none of the non-ASCII names.
const Folder FOLDERS[] = {
    {"plain", "tree"},
    {"cyrillic", "Привет"},
    {"cjk", "目录"},
};

void PrintTo(const Folder &f, std::ostream *out) { *out << f.name; }

enum Start { NORMAL, THROUGH_SHELL };

using FolderCase = std::tuple<Deliverable, Folder, Start>;

class FolderNameTest : public InProcessLaunch, public testing::WithParamInterface<FolderCase> {
protected:
    void SetUp() override
    {
        Prepare(std::get<0>(GetParam()), std::get<1>(GetParam()).folder);
        if (std::get<2>(GetParam()) == NORMAL)
            refusal = 0;
    }
};

// Whichever way it starts, the launcher starts the probe at the target in
// the tree, with the tree's top folder as current directory and shown, and
// waits for it. The start through the shell holds no apartment while it
// waits, and nothing that lies in the tree is loaded by name meanwhile.
TEST_P(FolderNameTest, StartsTheTargetInTheTreeAndWaitsForIt)
{
    env.Set("PROBE_EXIT", "7");
    StartLaunch();
    ASSERT_TRUE(ProbeStarted());
    ASSERT_TRUE(Waits()) << "never waited";
    EXPECT_FALSE(Ended(500)) << "ended before its child";
    EXPECT_FALSE(OwnsComWindow(launchThread)) << "holds an apartment while it waits";
    SetEvent(hold);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Result(), 0u);
    Report r = ReadReport(report);
    EXPECT_FALSE(IsRunning(std::stoul(r["pid"])));
    EXPECT_STRCASEEQ(r["current_directory"].c_str(), top.c_str());
    EXPECT_STRCASEEQ(r["module"].c_str(), target.c_str());
    EXPECT_EQ(r["startup_flags"], std::to_string(STARTF_USESHOWWINDOW));
    EXPECT_EQ(r["show_window"], std::to_string(SW_SHOW));
    EXPECT_EQ(nullHandles, 0);
    if (std::get<2>(GetParam()) == NORMAL) {
        EXPECT_EQ(lookedUp, std::vector<std::string>()) << "the normal start finds nothing at run time";
        EXPECT_EQ(loaded, std::vector<std::string>()) << "the normal start loads nothing";
        return;
    }
    for (const std::string &name : loaded)
        EXPECT_TRUE(InSystemFolder(name)) << name << " is not named by its path in the system folder";
    EXPECT_FALSE(treeLibraryFound) << "the shell could load a library from the tree";
    // Wine's shell always finishes before it returns, and hands a program
    // given no directory the launcher's own, so that neither fault can show
    // in the probe's report. Windows' may hand the start to a later message,
    // and may start an elevated program in the system folder.
    EXPECT_TRUE(shellFinishesFirst);
    EXPECT_STRCASEEQ(shellDirectory.c_str(), top.c_str()) << "the shell's directory";
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, FolderNameTest,
    testing::Combine(testing::ValuesIn(DELIVERABLES), testing::ValuesIn(FOLDERS),
                     testing::Values(NORMAL, THROUGH_SHELL)),
    [](const testing::TestParamInfo<FolderCase> &i) {
        return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name +
               (std::get<2>(i.param) == NORMAL ? "_normal" : "_through_shell");
    });

class ElevateTest : public InProcessLaunch, public testing::WithParamInterface<Deliverable> {
protected:
    void SetUp() override { Prepare(GetParam(), "tree"); }
};

TEST_P(ElevateTest, DeclinedConsentEndsWithTheShellsErrorAndStartsNothing)
{
    shell = Shell::DECLINED;
    StartLaunch();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Result(), (DWORD)ERROR_CANCELLED);
    EXPECT_EQ(nullHandles, 0);
    EXPECT_FALSE(WaitForFile(report, 500)) << "a child was started";
}

// A start handed on through DDE, to a delegate or to an app's activation
// succeeds with no process to wait for.
TEST_P(ElevateTest, AStartWithoutAProcessEndsAtOnceWithZero)
{
    shell = Shell::NO_PROCESS;
    StartLaunch();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Result(), 0u);
    EXPECT_EQ(nullHandles, 0) << "waited on or closed a null handle";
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
        loaded.clear();
        lookedUp.clear();
        DeleteFileW(Wide(report).c_str());
        StartLaunch();
        ASSERT_TRUE(Ended());
        EXPECT_EQ(Result(), error);
        EXPECT_EQ(lookedUp, std::vector<std::string>());
        EXPECT_EQ(loaded, std::vector<std::string>());
        EXPECT_EQ(Exists(report), error == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Launchers, ElevateTest, testing::ValuesIn(DELIVERABLES),
                         [](const testing::TestParamInfo<Deliverable> &i) { return std::string(i.param.name); });
