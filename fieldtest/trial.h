// One start of a launcher in a tree of its own under the user's temporary
// folder, with the probe at its target, and what came of it.
#pragma once
#include <string>
#include "deliverables.h"
#include "harness.h"

// A tree with the launcher at its top; removed with the object.
struct Tree {
    Tree(const Deliverable &launcher, const std::string &folderName = "");
    // Places a program of the runner's folder at the launcher's target, and
    // beside it the settings that make it report and hold.
    bool PlaceTarget(const char *program);
    TempDir temp;
    const Deliverable &launcher;
    std::string top, exe, report;
    HANDLE hold = NULL;             // the probe runs until it is set, for a minute at most
    ~Tree();
};

struct Outcome {
    DWORD startError = 0;           // the runner's start of the launcher failed
    bool started = false;           // the launcher started
    bool child = false;             // the probe reported
    bool endedBeforeChild = false;  // the launcher ended while the probe was held
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    bool childRanOn = false;        // the child ran after the launcher ended
    Report report;
};

// How long a person may take over a prompt of Windows' before the trial
// gives up on it.
const DWORD CONSENT_LIMIT_MS = 300000;

// Starts the launcher with the show state and arguments given, or through
// the shell, as a double-click does; holds the probe for a while; releases
// it. Every wait is bounded: childLimit for the probe's report.
enum class Start { PROCESS, SHELL };
Outcome Try(Tree &tree, Start how, int show = -1, const std::string &arguments = "",
            DWORD childLimit = WAIT_LIMIT_MS);
// The same, but the launcher is ended from outside while it waits.
Outcome TryEndingTheLauncher(Tree &tree);
