// Only the programs that the runner was built with start where elevation
// may be lent: a stand-in that differs nowhere, a launcher that differs
// only where nothing lends it elevation. Each case runs in a process of
// its own, whose file of the folder reads as changed, as another program
// may have changed it (RunnerFileRead).
#include <gtest/gtest.h>
#include "companions.h"
#include "judge.h"
#include "runner_files.h"

static const char *changed;

static void ReadAsChanged(const std::string &name, std::string &bytes)
{
    if (name == changed && !bytes.empty())
        bytes[bytes.size() / 2] ^= 1;
}

static void ChangedStandIn()
{
    changed = "probe.exe";
    RunnerFileRead = ReadAsChanged;
    bool cleared = ClearedToStart("probe.exe", false) || ClearedToStart("probe.exe", true), reported;
    Outcome o;
    DWORD own;
    std::string fault;
    {   // the trees go before the process does
        Tree tree(DELIVERABLES[0]), target(DELIVERABLES[0]);
        tree.PlaceTarget("probe.exe");
        target.PlaceTarget("probe.exe");
        o = Try(tree);
        own = StartTarget(target);
        fault = target.fault;
        reported = tree.HasReport() || target.HasReport();
    }
    fprintf(stderr, "cleared %d, started %d, own start %lu, reported %d, fault \"%s\"\n", cleared, o.started, own,
            reported, fault.c_str());
    exit(!cleared && !o.started && own == ERROR_INVALID_DATA && !reported ? 0 : 1);
}

// Whatever the case's own judgement, Try and StartTarget start no stand-in
// that differs.
TEST(Companions, AStandInThatDiffersNeverStarts)
{
    EXPECT_EXIT(ChangedStandIn(), testing::ExitedWithCode(0),
                "fault \"probe.exe is not the one this runner was built with\"");
}

static void ChangedLauncher()
{
    changed = "startsetup.exe";
    RunnerFileRead = ReadAsChanged;
    const struct {
        const char *name;
        bool elevates, cleared;
    } starts[] = {
        {"startsetup.exe", false, true}, {"startsetup.exe", true, false}, {"startproduct.exe", true, true},
        {"probe.exe", true, true},       {"tree_library.dll", false, false},
    };
    int wrong = 0;
    for (const auto &s : starts)
        if (ClearedToStart(s.name, s.elevates) != s.cleared)
            wrong++, fprintf(stderr, "%s, elevates %d: not %d\n", s.name, s.elevates, s.cleared);
    bool elevated = Elevated() == "1";
    Outcome plain, asked;
    std::string fault;
    {   // the trees go before the process does
        Tree tree(DELIVERABLES[1]), prompted(DELIVERABLES[1]);
        tree.PlaceTarget("probe.exe");
        prompted.PlaceTarget("probe.exe");
        Way way;
        way.prompts = true;
        plain = Try(tree);
        asked = Try(prompted, way);
        fault = prompted.fault;
    }
    fprintf(stderr, "%d wrong; elevated %d, started %d, by a start that prompts %d: \"%s\"\n", wrong, elevated,
            plain.started, asked.started, fault.c_str());
    exit(!wrong && plain.started != elevated && !asked.started ? 0 : 1);
}

// A launcher that differs, a distributor's own say, starts where nothing
// lends it elevation: not where Windows may elevate what the start asks
// for, and not from an elevated runner (Wine's is).
TEST(Companions, ALauncherThatDiffersStartsOnlyUnlent)
{
    EXPECT_EXIT(ChangedLauncher(), testing::ExitedWithCode(0),
                "\"startsetup.exe is not the one this runner was built with, and the start may elevate it\"");
}

static void ChangedLauncherCases()
{
    changed = "startsetup.exe";
    RunnerFileRead = ReadAsChanged;
    const struct {
        const char *elevated;
        const Deliverable &launcher;
        bool elevates, unlent;
    } cases[] = {
        {"0", DELIVERABLES[1], false, false}, {"0", DELIVERABLES[1], true, true},
        {"1", DELIVERABLES[1], false, true},  {"unknown", DELIVERABLES[1], false, false},
        {"1", DELIVERABLES[0], true, false},
    };
    int wrong = 0;
    for (const auto &c : cases) {
        Runner r;
        r.facts.elevated = c.elevated;
        bool unlent = Unlent(r, c.launcher, c.elevates, "c");
        bool said = r.out.file.rfind("NOT APPLICABLE: c: " + std::string(c.launcher.name) +
                                         ".exe is not the one this runner was built with",
                                     0) == 0;
        if (unlent != c.unlent || said != c.unlent || r.out.tried)
            wrong++, fprintf(stderr, "%s, elevated %s: %s\n", c.launcher.name, c.elevated, r.out.file.c_str());
    }
    fprintf(stderr, "%d wrong\n", wrong);
    exit(wrong ? 1 : 0);
}

// The cases say why they do not try a launcher that differs: all of an
// elevated runner, and those that have Windows elevate, of any runner.
TEST(Companions, ALauncherThatDiffersIsNotApplicableWhereElevationIsLent)
{
    EXPECT_EXIT(ChangedLauncherCases(), testing::ExitedWithCode(0), "0 wrong");
}
