// One start of a launcher in a tree of its own, and what came of it.
#pragma once
#include <string>
#include "trees.h"

// The runner's own start of the stand-in at a tree's target, released at
// once: 0, or the error that Windows gave.
DWORD StartTarget(Tree &tree);

// What a command prompt hands every program it starts, the runner the
// launchers: its environment, with this variable set to this value, and its
// inheritable handles. A launcher must pass on the first and keep the
// second to itself.
const char TOKEN_VARIABLE[] = "PROBE_TOKEN";
std::string ActAsParent();

// The stand-ins' settings are theirs to read from the file beside them. A
// PROBE_* name in the runner's environment came from elsewhere: an
// elevated runner's environment is made from HKCU\Environment among
// others, which any program of the user may write. Called first, before
// anything starts a program (the shell's starts take the runner's
// environment too): removes every one of them.
void ForgetStandInSettings();
// The environment block that every program the runner starts gets: the
// runner's, without any PROBE_* name but TOKEN_VARIABLE.
std::wstring StartEnvironment();

struct Outcome {
    DWORD startError = 0;           // the runner's start of the launcher failed
    bool started = false;           // the launcher started
    bool child = false;             // the probe reported
    bool endedBeforeChild = false;  // the launcher ended while the probe was held
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;  // only once ended
    bool childRanOn = false;        // the child ran after the launcher ended
    bool throughShell = false;      // the runner started the launcher through the shell
    bool noAnswer = false;          // the shell's start had not returned within CONSENT_LIMIT_MS
    Report report;
};

// The error of a ShellExecuteEx that failed: its last error, or where it
// set none, the one its hInstApp code (SE_ERR_*) stands for.
DWORD ShellError(DWORD lastError, INT_PTR instApp);

// How long a person may take over a prompt of Windows' before the trial
// gives up on it.
const DWORD CONSENT_LIMIT_MS = 300000;

// How long the probe is held once it has reported: long enough for a
// launcher that does not wait to have ended, even in an emulated machine.
const DWORD HOLD_MS = 2000;

// How a launcher is started: by CreateProcess with the show state and
// arguments given, or through the shell, as a double-click starts it. The
// probe is held for holdMs once it has reported; every wait is bounded,
// childLimit for the probe's report.
enum class Start { PROCESS, SHELL };
struct Way {
    Start how = Start::PROCESS;
    bool prompts = false;           // Windows may ask the person, and the start is theirs to answer
    int show = -1;
    std::string arguments;
    DWORD childLimit = WAIT_LIMIT_MS;
    DWORD holdMs = HOLD_MS;
};
Outcome Try(Tree &tree, const Way &way = {});
// The same, but the launcher is ended from outside while it waits.
Outcome TryEndingTheLauncher(Tree &tree);
