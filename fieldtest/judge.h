// How the runner judges what came of a case, and says so in the report.
#pragma once
#include <windows.h>
#include <stdio.h>
#include <exception>
#include <string>
#include <vector>
#include "facts.h"
#include "trial.h"

// Report lines go to the console as text of any script, and to the file in
// UTF-8. Each verdict line ends with the time its case took.
struct Output {
    std::string file;
    int failures = 0;
    int tried = 0;                      // cases that passed or failed
    std::vector<std::string> refused;   // files that Windows refused for themselves
    bool signedOnly = false;            // Windows elevates only trusted signatures, and refused one of the test's files
    bool internalError = false;         // the runner's own fault ended the run early
    volatile LONG closed = 0;
    DWORD since = GetTickCount();
    volatile DWORD lastLine = GetTickCount();   // when the last line was said

    // Safe to call while another thread reads Text(). Once closed, a line
    // waits for ever instead.
    void Line(const std::string &text);
    std::string Text() const;
    // For the thread that ends a run cut short, which no other may go on
    // with: its lines are the last of the run's. It takes no lock, which a
    // stalled step may hold.
    void Close();
    void StartTiming() { since = GetTickCount(); }
    void Verdict(const char *verdict, const std::string &c, const std::string &detail)
    {
        char seconds[32];
        snprintf(seconds, sizeof(seconds), " [%.1f s]", (GetTickCount() - since) / 1000.0);
        Line(verdict + c + (detail.empty() ? "" : ": " + detail) + seconds);
        StartTiming();
    }
    void Pass(const std::string &c, const std::string &seen = "")
    {
        tried++;
        Verdict("PASS: ", c, seen);
    }
    void Fail(const std::string &c, const std::string &what)
    {
        tried++;
        failures++;
        Verdict("FAIL: ", c, what);
    }
    void NotApplicable(const std::string &c, const std::string &why) { Verdict("NOT APPLICABLE: ", c, why); }
    void Judge(const std::string &c, const std::string &faults, const std::string &seen)
    {
        faults.empty() ? Pass(c, seen) : Fail(c, faults);
    }
};

// What every case needs.
struct Runner {
    Output out;
    Facts facts;
    std::string token;              // the value of TOKEN_VARIABLE in the runner's environment
    bool folderRuns = false;        // the runner's own start of the stand-in worked in the temporary folder
};

// Says a line on the console alone, without the lock that Line takes.
void Show(const std::string &text);

// How the run ends: 1 when a case failed; 3 when Windows refused a file of
// the folder for itself, which signing may mend; 2 when no case could be
// tried at all, so that a run in which nothing ran never passes; 4 when an
// error of the runner's own ended it early, whatever came before, since
// the cases it did not reach are unknown (and 3 is also abort's code). A
// run cut short ends with STATUS_CONTROL_C_EXIT.
const int INTERNAL_ERROR = 4;
int ExitStatus(const Output &out);
// What an exit status means, and what to do next, for a person who started
// the runner with a double-click and sees no exit code.
std::string ExitLine(DWORD status);
// The lines that end a run, before the report's path: what to tell whoever
// ships the launchers, where a case could not be tried for a reason that
// their tree would meet here too, and the exit line.
std::vector<std::string> ClosingLines(const Output &out, DWORD status);
// Says that an error of the runner's own ended the run early.
void InternalError(Output &out, const char *what) noexcept;
// Runs body; an exception that leaves it ends the run early, with a line
// that says so: false then.
template <typename Body> bool Guarded(Output &out, Body body) noexcept
{
    try {
        body();
        return true;
    } catch (const std::exception &e) {
        InternalError(out, e.what());
    } catch (...) {
        InternalError(out, "an exception of no known kind");
    }
    return false;
}

// "what: saw X, expected Y" for each difference, joined.
struct Faults {
    std::string text;
    void Expect(const std::string &what, const std::string &seen, const std::string &expected)
    {
        if (seen != expected)
            Add(what + " " + (seen.empty() ? "(none)" : seen) + ", expected " + expected);
    }
    void Add(const std::string &fault) { text += (text.empty() ? "" : "; ") + fault; }
};

// A code with the text that Windows gives for it, where it has one.
std::string CodeText(DWORD code);
std::string ErrorText(DWORD code);
// Empty for what the probe did not report.
std::string Field(const Outcome &o, const char *key);
// What the README promises of a start from the tree's top folder: each
// difference, or nothing.
std::string Unlike(const Runner &r, const Outcome &o, const Tree &tree);
// What the launcher did, for a line that passes.
std::string Seen(const Outcome &o);
// Windows takes startsetup for an installer where installer detection is
// on: the runner, unelevated, cannot start it without consent.
bool TakenForInstaller(const Outcome &o);
// Says why the case cannot be tried here, if it cannot: its tree could not
// be made, or Windows would not run what it was to run; or fails it where
// the stand-in's report holds a value that it cannot have written, since
// nothing judged of such a report could be trusted.
bool Inapplicable(Runner &r, const Outcome &o, Tree &tree, const std::string &c);
// Says so, where the case's tree could not be made.
bool Unmade(Runner &r, const Tree &tree, const std::string &c);
// Says so, where this Windows has no User Account Control.
bool WithoutUac(Runner &r, const std::string &c);
// Why FindTreesFolder refused the temporary folder for its drive
// (ON_A_NETWORK_DRIVE, WITHOUT_PERMISSIONS), and how to choose another, in
// one line; empty for any other error.
std::string DriveRefusalLine(DWORD error, const std::string &folder);
// Says so, where the launcher is not the one this runner was built with and
// the case would lend it elevation: every case of an elevated runner, and
// where elevates, the case has Windows elevate it or what it starts.
bool Unlent(Runner &r, const Deliverable &launcher, bool elevates, const std::string &c);
// Judges a start that needed elevation: by the shell's start of the target
// (startproduct), or by the target's start by an elevated launcher
// (startsetup, byCreateProcess). how names what did not run when declined.
// Where User Account Control is off, it judges a start as from the top
// folder instead.
// file names the program of the folder that the shell was to start.
void JudgeElevatedStart(Runner &r, const std::string &c, const Outcome &o, const Tree &tree, const char *how,
                        const char *file, bool byCreateProcess);
// Says why file, of the runner's folder, cannot be elevated here, if it
// cannot.
bool Unelevatable(Runner &r, const std::string &c, const char *file);
