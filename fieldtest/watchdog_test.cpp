// The watch over the run's steps, on steps that stall as another program
// stalls the runner's (an oplock whose holder never answers; Wine has no
// oplocks), with limits of seconds. Each run is in a process of its own,
// which the watch ends.
#include <gtest/gtest.h>
#include "watchdog.h"

namespace {
enum class Step {
    LINES,          // lines come in time, and the run concludes
    CANCELLABLE,    // an open that waits for ever, where Windows can cancel it
    FOR_EVER,       // a call that Windows cannot cancel (any before Vista)
};
struct WatchCase {
    const char *what;
    Step step;
    bool cleanUpStalls;     // the clean-up never ends the process
    bool consoleBlocks;     // nothing that is written to the console gets through
    DWORD exitCode;
    const char *says;
};

void PrintTo(const WatchCase &c, std::ostream *os)
{
    *os << c.what;
}
}

static const WatchLimits LIMITS = {2000, 2000, 500};
static const DWORD SAFETY_NET_MS = 30000;

static const WatchCase *watched;
static HANDLE returned;             // set once the stalled call has returned
static volatile LONG concluded = -1;

// Plays the wait for an oplock's holder inside the runner's own open: a
// read of a pipe that nobody writes, a call that Windows, and Wine, can
// cancel.
static void StallsUntilCancelled(LONG &)
{
    HANDLE read, write;
    char byte;
    DWORD n;
    if (!CreatePipe(&read, &write, NULL, 0))
        return;
    BOOL got = ReadFile(read, &byte, 1, &n, NULL);
    fprintf(stderr, "the stalled call returned %d, error %lu\n", got, GetLastError());
    SetEvent(returned);
}

static void CutShort(const char *why)
{
    if (watched->cleanUpStalls) {
        fprintf(stderr, "the clean-up began\n");
        Sleep(INFINITE);
    }
    bool after = WaitForSingleObject(returned, 5000) == WAIT_OBJECT_0;
    fprintf(stderr, "cut short %s: %s\n", after ? "after the stalled call returned" : "while it stalled", why);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// A pipe whose buffer is full, and which nobody reads: a write waits for
// ever, as a console's does while a person selects text in its window.
static HANDLE FullPipe()
{
    static HANDLE read, write;
    if (!CreatePipe(&read, &write, NULL, 1))
        return NULL;
    CloseHandle(CreateThread(NULL, 0, [](void *) -> DWORD {
        char bytes[4096] = {};
        DWORD n;
        while (WriteFile(write, bytes, sizeof(bytes), &n, NULL))
            ;
        return 0;
    }, NULL, 0, NULL));
    Sleep(200);
    return write;
}

static void RunWatched(const WatchCase &c)
{
    watched = &c;
    returned = CreateEventW(NULL, TRUE, FALSE, NULL);
    CloseHandle(CreateThread(NULL, 0, [](void *) -> DWORD {
        Sleep(SAFETY_NET_MS);
        fprintf(stderr, "the watch did not end the run\n");
        ExitProcess(99);
    }, NULL, 0, NULL));
    // The watch's own line goes where the test reads it.
    SetStdHandle(STD_OUTPUT_HANDLE, c.consoleBlocks ? FullPipe() : GetStdHandle(STD_ERROR_HANDLE));
    static Output out;
    ASSERT_TRUE(WatchTheSteps(out, concluded, CutShort, LIMITS));
    if (c.step == Step::LINES) {
        for (DWORD waited = 0; waited < 2 * LIMITS.stepMs; waited += LIMITS.stepMs / 2) {
            out.Line("a step in time");
            Sleep(LIMITS.stepMs / 2);
        }
        concluded = 0;
        Sleep(LIMITS.stepMs + LIMITS.stepMs / 2);
        fprintf(stderr, "not cut short\n");
        exit(0);
    }
    out.Line("the step before");
    if (c.step == Step::CANCELLABLE) {
        OpenOutcome = StallsUntilCancelled;
        HeldHandle file;
        OpenForReading(ModuleDir() + "\\probe.exe", file);
        OpenOutcome = nullptr;
    } else {
        WaitForSingleObject(CreateEventW(NULL, TRUE, FALSE, NULL), INFINITE);
    }
    out.Line("a case that the stalled call failed");
    fprintf(stderr, "the step went on to a line\n");
    exit(1);
}

const WatchCase WATCH_CASES[] = {
    {"lines in time", Step::LINES, false, false, 0, "not cut short"},
    {"a stalled open, cancelled", Step::CANCELLABLE, false, false, STATUS_CONTROL_C_EXIT,
     "the stalled call returned 0, error 995\ncut short after the stalled call returned: a step of the run took "
     "longer than 2 seconds, its limit"},
    {"a stalled call, and a clean-up that never ends", Step::FOR_EVER, true, false, STATUS_CONTROL_C_EXIT,
     "the clean-up began\nThe run was cut short: a step of the run took longer than 2 seconds, its limit .*Exit "
     "code 3221225786"},
    {"the same, and a console that takes no line", Step::FOR_EVER, true, true, STATUS_CONTROL_C_EXIT,
     "the clean-up began"},
};

class Watched : public testing::TestWithParam<WatchCase> {};

// A step that overruns its limit is cut short, its stalled call cancelled
// first where Windows can, and the run ends with STATUS_CONTROL_C_EXIT
// however the clean-up and the console behave; a run whose lines come in
// time is not.
TEST_P(Watched, StalledStepsAreCutShort)
{
    const WatchCase &c = GetParam();
    EXPECT_EXIT(RunWatched(c), testing::ExitedWithCode((int)c.exitCode), c.says);
}

INSTANTIATE_TEST_SUITE_P(Cases, Watched, testing::ValuesIn(WATCH_CASES),
                         [](const testing::TestParamInfo<WatchCase> &info) {
                             std::string name;
                             for (const char *c = info.param.what; *c; c++)
                                 if (isalnum((unsigned char)*c))
                                     name += *c;
                             return name;
                         });
