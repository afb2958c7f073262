// Measures what the launchers cost under the platform it runs on, against
// starting their target directly, a program of their form that does
// nothing, programs of their form made of the launch's steps alone (to
// show where a launcher's cost beyond them goes), the same launch behind
// the C run-time's start-up, and a batch file's "start /wait".
// Prints a table and writes results.json. Exits with 0 when every figure
// was produced and none contradicts the others; with 1 where one was not or
// does, or a launch failed for a reason of ours; with 2 for a wrong command
// line; with 3 where Windows would not run a candidate and nothing of ours
// failed. The launchers measured are those of --launchers, or those beside
// the bench: the shipped files, wherever they were built.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "deliverables.h"
#include "harness.h"
#include "measure.h"
#include "report.h"

struct Settings {
    int rounds = 40;
    int stressLaunches = 1000;
    DWORD waitMs = 3000;            // how long the child runs for the wait's CPU
    std::string json = "results.json";
    std::string launchers;          // the folder of the launchers measured
    DWORD spinMs = 0;               // set in the busy loop's own process
};

// A path from the Unix side, as script/bench and ctest give it, or a Windows one.
static std::string PathArgument(const char *path)
{
    return path[0] == '/' ? WindowsPath(path) : path;
}

static bool ReadSettings(int argc, char **argv, Settings &s)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *name = argv[i], *value = argv[i + 1];
        if (!strcmp(name, "--rounds"))
            s.rounds = atoi(value);
        else if (!strcmp(name, "--stress"))
            s.stressLaunches = atoi(value);
        else if (!strcmp(name, "--wait-ms"))
            s.waitMs = (DWORD)atoi(value);
        else if (!strcmp(name, "--json"))
            s.json = PathArgument(value);
        else if (!strcmp(name, "--launchers"))
            s.launchers = PathArgument(value);
        else if (!strcmp(name, "--spin"))
            s.spinMs = (DWORD)atoi(value);
        else
            return false;
    }
    return argc % 2 == 1 && s.rounds > 0 && s.stressLaunches > 0 && s.waitMs > 0;
}

// The load beside the stress run; it ends by itself should the bench not end it.
static int Spin(DWORD ms)
{
    for (ULONGLONG end = GetTickCount64() + ms; GetTickCount64() < end;)
        ;
    return 0;
}

static std::string Quoted(const std::string &s)
{
    return "\"" + s + "\"";
}

static const char *const STANDIN = "\\bench_standin.exe";

// The stand-in at every launcher's target, as in a distributed tree.
static void PlaceStandIns(const std::string &tree)
{
    for (const Deliverable &d : DELIVERABLES) {
        std::string target = tree + "\\" + d.target;
        MakeDirs(target.substr(0, target.find_last_of('\\')));
        CopyFileA((ModuleDir() + STANDIN).c_str(), target.c_str(), FALSE);
    }
}

static Candidate Program(const std::string &name, const std::string &exe, bool startsChild)
{
    return {name, exe, Quoted(exe), startsChild};
}

// The system's cmd; BENCH_SHELL names another, so that the tests can have
// a cmd that fails to start its program every time, as Wine's does by chance.
static std::string Shell()
{
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("BENCH_SHELL", path, sizeof(path));
    if (n && n < sizeof(path))
        return PathArgument(path);
    GetSystemDirectoryA(path, sizeof(path));
    return std::string(path) + "\\cmd.exe";
}

static std::vector<Candidate> Candidates(const std::string &tree, const std::string &launchers)
{
    std::string here = ModuleDir();
    const char *product = DELIVERABLES[0].target;
    std::string cmd = Shell();
    return {
        Program("direct", tree + "\\" + product, true),
        Program("startproduct", launchers + "\\startproduct.exe", true),
        Program("startsetup", launchers + "\\startsetup.exe", true),
        Program("floor", here + "\\bench_floor.exe", false),
        Program("floor_enum", here + "\\bench_floor_enum.exe", false),
        Program("floor_start", here + "\\bench_floor_start.exe", true),
        Program("floor_enum_start", here + "\\bench_floor_enum_start.exe", true),
        Program("floor_start_enum", here + "\\bench_floor_start_enum.exe", true),
        Program("crt_startup", here + "\\bench_crt_startup.exe", true),
        {"cmd_start_wait", cmd, "cmd /c start \"\" /wait " + Quoted(product), true, true},
    };
}

static const Candidate &Find(const std::vector<Candidate> &candidates, const char *name)
{
    for (const Candidate &c : candidates)
        if (c.name == name)
            return c;
    abort();
}

// Interleaved, so that a drift of the machine touches every candidate alike,
// and so that the candidates of one round, run back to back, can be
// compared round by round; each round starts one further along, so that
// none always follows the same one. The first round warms the caches and
// is not counted. A failed launch leaves its round's time not a number.
static void RunRounds(Results &r, const std::vector<Candidate> &candidates, int rounds,
                      const std::string &tree, ChildCount &children)
{
    size_t n = candidates.size();
    for (const Candidate &c : candidates)
        r.candidates.push_back({c.name, {}, 0, std::vector<double>(rounds, NAN)});
    for (int round = -1; round < rounds; round++) {
        for (size_t k = 0; k < n; k++) {
            size_t i = (k + round + n) % n;
            Launch launch = TimedLaunch(candidates[i], tree, children);
            if (!launch.ok) {
                r.candidates[i].failures++;
                NoteFailure(r, "round " + std::to_string(round + 1), candidates[i].name,
                            launch.failure, launch.blame);
            } else if (round >= 0) {
                r.candidates[i].rounds[round] = launch.ms;
            }
        }
    }
    r.rounds = rounds;
    for (CandidateResult &c : r.candidates)
        c.ms = Summarise(c.rounds);
}

struct HeldSamples {
    std::vector<double> cpuMs, wholeCpuMs, ms, peakWorkingSet;
    int failures = 0;

    void Run(Results &r, const Candidate &c, const std::string &tree, ChildCount &children)
    {
        Held held = HeldLaunch(c, tree, children);
        if (!held.ok) {
            failures++;
            NoteFailure(r, "held at its end", c.name, held.failure, held.blame);
            return;
        }
        cpuMs.push_back(held.cpuMs);
        wholeCpuMs.push_back(held.wholeCpuMs);
        ms.push_back(held.ms);
        peakWorkingSet.push_back(held.peakWorkingSet);
    }
};

// The wait's CPU: what startproduct uses while its child runs waitMs, less
// what it uses when the child ends at once, each counted from the child's
// start: thread times grow in clock ticks (10 ms under Wine), which the
// noise of start-up would blur. The peak working sets of startproduct and
// the floor come from the runs whose child ends at once.
static void MeasureHeld(Results &r, const std::vector<Candidate> &candidates, const Settings &s,
                        const std::string &tree, ChildCount &children)
{
    const Candidate &product = Find(candidates, "startproduct");
    HeldSamples waiting, quick, floor, floorEnum;
    int runs = s.rounds < 5 ? s.rounds : 5;
    for (int i = 0; i < runs; i++) {
        {
            ScopedEnv env;
            env.Set("BENCH_SLEEP_MS", std::to_string(s.waitMs));
            waiting.Run(r, product, tree, children);
        }
        quick.Run(r, product, tree, children);
        floor.Run(r, Find(candidates, "floor"), tree, children);
        floorEnum.Run(r, Find(candidates, "floor_enum"), tree, children);
    }
    r.waitChildMs = s.waitMs;
    r.waitCpuMs = Summarise(waiting.cpuMs).median - Summarise(quick.cpuMs).median;
    r.launcherWholeCpuMs = Summarise(quick.wholeCpuMs).median;
    r.launcherHeldMs = Summarise(quick.ms).median;
    r.launcherPeakWorkingSet = Summarise(quick.peakWorkingSet).median;
    r.floorPeakWorkingSet = Summarise(floor.peakWorkingSet).median;
    r.floorEnumPeakWorkingSet = Summarise(floorEnum.peakWorkingSet).median;
    r.heldFailures = waiting.failures + quick.failures + floor.failures + floorEnum.failures;
}

// Both launchers in turn, many times in a row, while a busy loop of the
// bench's own keeps the machine's other core busy.
static void RunStress(Results &r, const std::vector<Candidate> &candidates, const Settings &s,
                      const std::string &tree, ChildCount &children)
{
    std::string self = ModuleDir() + "\\bench.exe";
    std::string spinMs = std::to_string(60000 + 1000 * s.stressLaunches);
    Process spinner;
    spinner.Start(self, Quoted(self) + " --spin " + spinMs, tree);
    const Candidate *launchers[] = {&Find(candidates, "startproduct"),
                                    &Find(candidates, "startsetup")};
    std::vector<double> ms;
    for (int i = 0; i < s.stressLaunches; i++) {
        Launch launch = TimedLaunch(*launchers[i % 2], tree, children);
        if (launch.ok) {
            ms.push_back(launch.ms);
        } else {
            r.stressFailures++;
            NoteFailure(r, "stress launch " + std::to_string(i + 1), launchers[i % 2]->name,
                        launch.failure, launch.blame);
        }
    }
    r.stressLoaded = !spinner.Wait(0);
    r.stressLaunches = s.stressLaunches;
    r.stressMs = Summarise(ms);
}

// The measured file's size less its icons and manifest: the code, the
// headers and the padding that are ours to keep small.
static double BytesOutsideResources(const std::string &launchers, const char *name)
{
    std::string file = ReadFileBytes(launchers + "\\" + name + ".exe");
    const IMAGE_NT_HEADERS32 *nt = NtHeaders32(file);
    if (!nt)
        return NAN;
    const IMAGE_SECTION_HEADER *sections = IMAGE_FIRST_SECTION(nt);
    for (int i = 0; i < nt->FileHeader.NumberOfSections; i++)
        if (!strncmp((const char *)sections[i].Name, ".rsrc", IMAGE_SIZEOF_SHORT_NAME))
            return (double)file.size() - sections[i].SizeOfRawData;
    return (double)file.size();
}

extern "C" NTSYSAPI LONG NTAPI RtlGetVersion(RTL_OSVERSIONINFOW *info);

// The version that Windows gives, unbent by any compatibility shim; under
// Wine, the version of Wine too.
static std::string Platform()
{
    RTL_OSVERSIONINFOW v = {sizeof(v)};
    RtlGetVersion(&v);
    std::string windows = "Windows " + std::to_string(v.dwMajorVersion) + "." +
                          std::to_string(v.dwMinorVersion) + "." + std::to_string(v.dwBuildNumber);
    auto wineVersion = (const char *(CDECL *)())GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                                              "wine_get_version");
    return wineVersion ? std::string("Wine ") + wineVersion() + ", as " + windows : windows;
}

// The candidates are built as the bench is: see bench/CMakeLists.txt.
static const char *Build()
{
#ifdef _WIN64
    return "x86-64";
#else
    return "x86";
#endif
}

static std::string MachineName(USHORT machine)
{
    switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
        return "x86";
    case IMAGE_FILE_MACHINE_AMD64:
        return "x86-64";
    case IMAGE_FILE_MACHINE_ARM64:
        return "ARM64";
    default:
        char text[16];
        snprintf(text, sizeof(text), "0x%04x", machine);
        return text;
    }
}

// A 32-bit process runs under WOW64, which on ARM64 emulates x86, and an
// x86-64 process runs emulated on ARM64: each costs a start differently.
// IsWow64Process2 came with Windows 10 1511.
static std::string Machine()
{
    using IsWow64Process2Function = BOOL(WINAPI *)(HANDLE, USHORT *, USHORT *);
    auto isWow64Process2 = (IsWow64Process2Function)GetProcAddress(
        GetModuleHandleA("kernel32.dll"), "IsWow64Process2");
    USHORT process = IMAGE_FILE_MACHINE_UNKNOWN, native = IMAGE_FILE_MACHINE_UNKNOWN;
    std::string own = std::string(Build()) + " process";
    if (!isWow64Process2 || !isWow64Process2(GetCurrentProcess(), &process, &native)) {
        BOOL wow64 = FALSE;
        IsWow64Process(GetCurrentProcess(), &wow64);
        return own + (wow64 ? " under WOW64" : "");
    }
    if (process != IMAGE_FILE_MACHINE_UNKNOWN)
        return own + " under WOW64 on an " + MachineName(native) + " machine";
    if (MachineName(native) != Build())
        return own + ", emulated on an " + MachineName(native) + " machine";
    return own + ", native";
}

static std::string Today()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[32];
    snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
             t.wMinute);
    return text;
}

static bool AllMeasured(const std::vector<Figure> &figures)
{
    for (const Figure &f : figures)
        if (!std::isfinite(f.value))
            return false;
    return true;
}

int main(int argc, char **argv)
{
    Settings s;
    if (!ReadSettings(argc, argv, s)) {
        fprintf(stderr, "usage: bench [--launchers DIR] [--rounds N] [--stress N] [--wait-ms MS] "
                        "[--json PATH]\n");
        return 2;
    }
    if (s.spinMs)
        return Spin(s.spinMs);
    if (s.launchers.empty())
        s.launchers = ModuleDir();
    for (const char *launcher : {"startproduct", "startsetup"})
        if (!Exists(s.launchers + "\\" + launcher + ".exe")) {
            fprintf(stderr, "bench: no %s.exe in %s: name the launchers' folder with --launchers\n",
                    launcher, s.launchers.c_str());
            return 2;
        }
    ChildCount children;
    TempDir tree;
    PlaceStandIns(tree.path);
    std::vector<Candidate> candidates = Candidates(tree.path, s.launchers);

    Results r;
    r.date = Today();
    r.platform = Platform();
    r.build = Build();
    r.machine = Machine();
    r.elevated = Elevated();
    r.launchers = s.launchers;
    RunRounds(r, candidates, s.rounds, tree.path, children);
    MeasureHeld(r, candidates, s, tree.path, children);
    RunStress(r, candidates, s, tree.path, children);
    r.bytesOutsideResourcesProduct = BytesOutsideResources(s.launchers, "startproduct");
    r.bytesOutsideResourcesSetup = BytesOutsideResources(s.launchers, "startsetup");

    std::vector<Figure> figures = Figures(r);
    r.implausible = Implausible(r, figures);
    PrintTable(r, figures);
    bool written = WriteJson(s.json, r, figures);
    if (!written)
        fprintf(stderr, "could not write %s\n", s.json.c_str());
    // The platform's failed starts are counted and shown, but are not ours
    // to fail on: they strike any program, at random. A candidate that
    // Windows refuses leaves figures unmade, which are then not ours either.
    if (!written || OurLaunchFailures(r) != 0)
        return 1;
    if (r.refusals)
        return 3;
    return AllMeasured(figures) && r.implausible.empty() ? 0 : 1;
}
