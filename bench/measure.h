// How the bench measures one candidate: a timed launch with a bounded wait,
// and a run held at its end so that its counters can still be read.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// cmd's exit code where it could not start the program it was to run.
const DWORD SHELL_COULD_NOT_START = 9009;

struct Candidate {
    std::string name, exe, commandLine;
    bool startsChild;               // the stand-in must have run
    bool shell = false;             // ends with 9009 where it could not start a program
};

// The semaphore that every stand-in releases once, named to it through
// BENCH_RAN; it counts the children that ran.
struct ChildCount {
    ChildCount();
    ~ChildCount();
    void Clear();
    bool TakeOne();
    HANDLE semaphore;
};

// Whose a failed launch is: ours, or the platform's, which could not start
// a process at all or would not run a file where it lies.
enum class Blame { OURS, PLATFORM_START, REFUSED };

struct Launch {
    bool ok = false;                // ended in time, exit code 0, child ran
    double ms = 0;                  // CreateProcess until the process ended
    std::string failure;            // what went wrong, where it did not go right
    Blame blame = Blame::OURS;
};

Launch TimedLaunch(const Candidate &c, const std::string &cwd, ChildCount &children);

struct Held {
    bool ok = false;
    double cpuMs = 0;               // from its child's start (else its own) to its end
    double wholeCpuMs = 0;          // from its own start to its end
    double ms = 0;                  // CreateProcess until it reached ExitProcess
    double peakWorkingSet = 0;      // bytes
    std::string failure;
    Blame blame = Blame::OURS;
};

Held HeldLaunch(const Candidate &c, const std::string &cwd, ChildCount &children);

struct Summary {
    double median, p10, p90, max;
};

// Samples that are not numbers (a round that failed) are left out.
Summary Summarise(std::vector<double> samples);

// A median with the interval between two of the samples that holds the
// true median with 90% confidence, by the order statistics alone, which
// assume nothing of the times' shape: they are bimodal under Wine. Under 5
// samples no such interval exists; it is then the samples' range, and its
// confidence is less.
struct Estimate {
    double median, low, high;
    double confidence;
    int samples;
};

Estimate MedianWithInterval(std::vector<double> samples);
