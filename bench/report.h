// What the bench found, and how it shows it: a table for people and
// results.json for tools.
#pragma once
#include <cmath>
#include <string>
#include <vector>
#include "measure.h"

struct CandidateResult {
    std::string name;
    Summary ms;
    int failures;
    std::vector<double> rounds;     // ms, by round; not a number where it failed
};

struct Results {
    std::string date, platform;
    std::string build;              // the bench's, which is the candidates': "x86" or "x86-64"
    std::string machine;            // how its process runs: natively, under WOW64, emulated
    std::string elevated;           // "1", "0" or "unknown", as Elevated() gives it
    std::string launchers;          // the folder of the launchers measured
    int rounds = 0, stressLaunches = 0;
    DWORD waitChildMs = 0;
    std::vector<CandidateResult> candidates;
    double waitCpuMs = NAN;
    // startproduct's CPU time over its whole life, and how long that lasted,
    // in the runs whose child ends at once: to check wait_cpu_ms's readings.
    double launcherWholeCpuMs = NAN, launcherHeldMs = NAN;
    double launcherPeakWorkingSet = NAN, floorPeakWorkingSet = NAN, floorEnumPeakWorkingSet = NAN;
    int heldFailures = 0;
    int stressFailures = 0;
    bool stressLoaded = false;      // the busy loop ran the whole stress run
    Summary stressMs = {NAN, NAN, NAN, NAN};
    double bytesOutsideResourcesProduct = NAN, bytesOutsideResourcesSetup = NAN;
    std::vector<std::string> failureNotes;
    int platformStartFailures = 0;  // of all the failures above
    int refusals = 0;               // of them too: Windows would not run a candidate
    std::vector<std::string> implausible;   // figures that contradict the others
};

// A guard of the project's on a figure; a figure without one is shown for
// information.
struct Goal {
    enum Kind { NONE, AT_MOST, AT_LEAST, EXACTLY } kind;
    double bound;

    bool MissedBy(double value) const;
    std::string Text() const;
};

const Goal INFORMATION = {Goal::NONE, 0};

struct Figure {
    const char *key;
    double value;
    Goal goal;
    // Taken round by round: then with its interval, how sure that is, and
    // from how many rounds.
    bool paired = false;
    double low = NAN, high = NAN, confidence = NAN;
    int rounds = 0;
};

std::vector<Figure> Figures(const Results &r);
std::vector<std::string> Implausible(const Results &r, const std::vector<Figure> &figures);
int LaunchFailures(const Results &r);
// Those that are neither the platform's failed starts nor its refusals.
int OurLaunchFailures(const Results &r);
void NoteFailure(Results &r, const std::string &where, const std::string &name,
                 const std::string &failure, Blame blame);
void PrintTable(const Results &r, const std::vector<Figure> &figures);
bool WriteJson(const std::string &path, const Results &r, const std::vector<Figure> &figures);
