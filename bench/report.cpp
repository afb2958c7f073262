#include "report.h"
#include <cmath>
#include <cstdio>
#include <functional>
#include "harness.h"

static const CandidateResult *Find(const Results &r, const std::string &name)
{
    for (const CandidateResult &c : r.candidates)
        if (c.name == name)
            return &c;
    return NULL;
}

static double Median(const Results &r, const std::string &name)
{
    const CandidateResult *c = Find(r, name);
    return c ? c->ms.median : NAN;
}

// A candidate's time, by its name: its median, or its time in one round.
using Times = std::function<double(const char *)>;

// What a launcher costs beyond its target's own time.
static double Overhead(const Times &t)
{
    return t("startproduct") - t("direct");
}

// The figures of the rounds' times, each taken two ways: from the
// candidates' medians, and round by round (the candidates of a round ran
// back to back, so that each round gives the figure on its own), as the
// median of the rounds' figures with its interval. The goal is the
// paired figure's, whose interval says how far one run can be trusted.
struct Formula {
    const char *key, *pairedKey;
    double (*of)(const Times &t);
    Goal goal;
};

static const Formula FORMULAS[] = {
    {"overhead_to_floor_enum", "overhead_to_floor_enum_paired",
     [](const Times &t) { return Overhead(t) / t("floor_enum"); }, {Goal::AT_MOST, 1.0}},
    {"cmd_to_launcher", "cmd_to_launcher_paired",
     [](const Times &t) { return t("cmd_start_wait") / t("startproduct"); }, {Goal::AT_LEAST, 1.5}},
    {"crt_to_launcher", "crt_to_launcher_paired",
     [](const Times &t) { return t("crt_startup") / t("startproduct"); }, {Goal::AT_LEAST, 0.9}},
    {"overhead_to_floor", "overhead_to_floor_paired",
     [](const Times &t) { return Overhead(t) / t("floor"); }, INFORMATION},
    // Where the launcher's cost beyond floor_enum goes: see README.md.
    {"overhead_to_floor_start_enum", "overhead_to_floor_start_enum_paired",
     [](const Times &t) { return Overhead(t) / (t("floor_start_enum") - t("direct")); },
     INFORMATION},
    {"beyond_floor_enum_ms", "beyond_floor_enum_ms_paired",
     [](const Times &t) { return Overhead(t) - t("floor_enum"); }, INFORMATION},
    {"start_charge_ms", "start_charge_ms_paired",
     [](const Times &t) { return t("floor_start") - t("floor") - t("direct"); }, INFORMATION},
    {"overlap_charge_ms", "overlap_charge_ms_paired",
     [](const Times &t) { return t("floor_start_enum") - t("floor_enum_start"); }, INFORMATION},
    {"beyond_floor_start_enum_ms", "beyond_floor_start_enum_ms_paired",
     [](const Times &t) { return t("startproduct") - t("floor_start_enum"); }, INFORMATION},
};

// A candidate missing from the results gives figures that are not numbers.
static double InRound(const Results &r, const char *name, int round)
{
    const CandidateResult *c = Find(r, name);
    return c && round < (int)c->rounds.size() ? c->rounds[round] : NAN;
}

static Figure Paired(const Results &r, const Formula &f)
{
    std::vector<double> values;
    for (int round = 0; round < r.rounds; round++)
        values.push_back(f.of([&](const char *name) { return InRound(r, name, round); }));
    Estimate e = MedianWithInterval(values);
    Figure figure = {f.pairedKey, e.median, f.goal};
    figure.paired = true;
    figure.low = e.low;
    figure.high = e.high;
    figure.confidence = e.confidence;
    figure.rounds = e.samples;
    return figure;
}

static Figure OfMedians(const Results &r, const Formula &f)
{
    return {f.key, f.of([&](const char *name) { return Median(r, name); }), INFORMATION};
}

std::vector<Figure> Figures(const Results &r)
{
    std::vector<Figure> figures;
    for (const Formula &f : FORMULAS) {
        figures.push_back(Paired(r, f));
        figures.push_back(OfMedians(r, f));
    }
    const Goal bytes = {Goal::AT_MOST, 3072};
    std::vector<Figure> others = {
        {"wait_cpu_ms", r.waitCpuMs, {Goal::AT_MOST, 1}},
        {"working_set_to_floor_enum", r.launcherPeakWorkingSet / r.floorEnumPeakWorkingSet,
         {Goal::AT_MOST, 1.02}},
        {"working_set_to_floor", r.launcherPeakWorkingSet / r.floorPeakWorkingSet, INFORMATION},
        {"bytes_outside_resources_product", r.bytesOutsideResourcesProduct, bytes},
        {"bytes_outside_resources_setup", r.bytesOutsideResourcesSetup, bytes},
        {"launch_failures_ours", (double)OurLaunchFailures(r), {Goal::EXACTLY, 0}},
        {"stress_failures", (double)r.stressFailures, INFORMATION},
        {"stress_median_ms", r.stressMs.median, INFORMATION},
        {"stress_max_ms", r.stressMs.max, INFORMATION},
    };
    figures.insert(figures.end(), others.begin(), others.end());
    return figures;
}

// A figure that is not a number misses any goal.
bool Goal::MissedBy(double value) const
{
    switch (kind) {
    case AT_MOST:
        return !(value <= bound);
    case AT_LEAST:
        return !(value >= bound);
    case EXACTLY:
        return !(value == bound);
    default:
        return false;
    }
}

static std::string Text(double value, int digits = 6)
{
    char text[32];
    snprintf(text, sizeof(text), "%.*g", digits, value);
    return text;
}

std::string Goal::Text() const
{
    static const char *const relation[] = {"", "<= ", ">= ", "= "};
    return kind == NONE ? "" : relation[kind] + ::Text(bound);
}

// Thread times grow in clock ticks: 10 ms under Wine, 15.6 ms on Windows.
const double CPU_TICK_MS = 15.625;

// A counter read from another process can come back wrong without failing,
// as GetProcessTimes does under Wine, and may differ for a 32-bit process:
// so the figures are checked against each other. Comparisons are written so
// that a figure that is not a number fails them.
std::vector<std::string> Implausible(const Results &r, const std::vector<Figure> &figures)
{
    std::vector<std::string> wrong;
    for (const Figure &f : figures)
        if (f.paired && !(f.low <= f.value && f.value <= f.high))
            wrong.push_back(std::string(f.key) + ": estimate " + Text(f.value) + ", interval " +
                            Text(f.low) + " to " + Text(f.high) +
                            ", not low <= estimate <= high");
    for (const CandidateResult &c : r.candidates)
        if (!(0 < c.ms.p10 && c.ms.p10 <= c.ms.median && c.ms.median <= c.ms.p90))
            wrong.push_back(c.name + " ms: p10 " + Text(c.ms.p10) + ", median " +
                            Text(c.ms.median) + ", p90 " + Text(c.ms.p90) +
                            ", not 0 < p10 <= median <= p90");
    // startproduct's time includes the whole of its child's, which is direct.
    double product = Median(r, "startproduct"), direct = Median(r, "direct");
    if (!(product > direct))
        wrong.push_back("overhead_to_floor: startproduct's median " + Text(product) +
                        " ms is not above direct's " + Text(direct) + " ms");
    if (!(0 < r.stressMs.median && r.stressMs.median <= r.stressMs.max))
        wrong.push_back("stress_median_ms " + Text(r.stressMs.median) + ", stress_max_ms " +
                        Text(r.stressMs.max) + ": not 0 < median <= max");
    struct { const char *key; double bytes; } sets[] = {
        {"peak_working_set_floor_bytes", r.floorPeakWorkingSet},
        {"peak_working_set_startproduct_bytes", r.launcherPeakWorkingSet},
        {"peak_working_set_floor_enum_bytes", r.floorEnumPeakWorkingSet},
    };
    // Programs of one form, which load the same modules, are of one order
    // of magnitude.
    double floorBytes = r.floorPeakWorkingSet;
    for (const auto &s : sets)
        if (!(s.bytes > 0 && s.bytes >= floorBytes / 10 && s.bytes <= floorBytes * 10))
            wrong.push_back(std::string(s.key) + " " + Text(s.bytes) +
                            ": not above 0 and within ten times the floor's");
    // Its start-up alone costs a process CPU time, and no more than all the
    // processors could give it in the time it lasted.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    double cpuLimitMs = r.launcherHeldMs * system.dwNumberOfProcessors;
    if (!(r.launcherWholeCpuMs > 0 && r.launcherWholeCpuMs <= cpuLimitMs))
        wrong.push_back("wait_cpu_ms's readings: startproduct's CPU time over its life, " +
                        Text(r.launcherWholeCpuMs) + " ms, is not above 0 and within the " +
                        Text(cpuLimitMs) + " ms that its processors had in the time");
    if (!(r.waitCpuMs >= -CPU_TICK_MS && r.waitCpuMs <= r.waitChildMs))
        wrong.push_back("wait_cpu_ms " + Text(r.waitCpuMs) + ": not between minus a clock tick (" +
                        Text(CPU_TICK_MS) + ") and the child's " +
                        std::to_string(r.waitChildMs) + " ms");
    return wrong;
}

int LaunchFailures(const Results &r)
{
    int failures = r.heldFailures + r.stressFailures;
    for (const CandidateResult &c : r.candidates)
        failures += c.failures;
    return failures;
}

int OurLaunchFailures(const Results &r)
{
    return LaunchFailures(r) - r.platformStartFailures - r.refusals;
}

void NoteFailure(Results &r, const std::string &where, const std::string &name,
                 const std::string &failure, Blame blame)
{
    static const char *const why[] = {"", " (the platform could not start a process)",
                                      " (Windows would not run the file)"};
    r.failureNotes.push_back(where + ", " + name + ": " + failure + why[(int)blame]);
    if (blame == Blame::PLATFORM_START)
        r.platformStartFailures++;
    if (blame == Blame::REFUSED)
        r.refusals++;
}

// How sure the interval is shows only where it is not the 90% asked for,
// as with a handful of rounds.
static std::string IntervalText(const Figure &f)
{
    if (!f.paired)
        return "";
    std::string shown = Text(f.low, 4) + " to " + Text(f.high, 4);
    if (f.confidence < 0.9)
        shown += " (" + std::to_string((int)std::lround(f.confidence * 100)) + "%)";
    return shown;
}

// A miss that one run cannot be sure of says so: part of its interval
// meets the goal.
static const char *Mark(const Figure &f)
{
    if (!f.goal.MissedBy(f.value))
        return "";
    if (f.paired && !(f.goal.MissedBy(f.low) && f.goal.MissedBy(f.high)))
        return " MISSED, not over all its interval";
    return " MISSED";
}

void PrintTable(const Results &r, const std::vector<Figure> &figures)
{
    printf("Launch cost, %s builds under %s, %s\n", r.build.c_str(), r.platform.c_str(),
           r.date.c_str());
    printf("%s, %s; the launchers of %s\n", r.machine.c_str(),
           r.elevated == "1" ? "elevated" : r.elevated == "0" ? "not elevated" : "elevation unknown",
           r.launchers.c_str());
    printf("%d rounds after a warm-up, each starting every candidate once in turn;\n"
           "milliseconds from CreateProcess until the candidate has ended\n\n",
           r.rounds);
    printf("%-16s %10s %10s %10s %8s\n", "candidate", "median", "p10", "p90", "failed");
    for (const CandidateResult &c : r.candidates)
        printf("%-16s %10.2f %10.2f %10.2f %8d\n", c.name.c_str(), c.ms.median, c.ms.p10,
               c.ms.p90, c.failures);
    printf("\n%-36s %10s   %-22s %-10s\n", "figure", "value", "90% interval", "goal");
    for (const Figure &f : figures)
        printf("%-36s %10s   %-22s %-10s%s\n", f.key, Text(f.value, 4).c_str(),
               IntervalText(f).c_str(), f.goal.Text().c_str(), Mark(f));
    printf("\npeak working set: startproduct %.0f KiB, floor %.0f KiB, floor_enum %.0f KiB\n",
           r.launcherPeakWorkingSet / 1024, r.floorPeakWorkingSet / 1024,
           r.floorEnumPeakWorkingSet / 1024);
    printf("wait CPU with a child of %lu ms; startproduct used %.0f ms CPU in a life of %.0f ms\n",
           r.waitChildMs, r.launcherWholeCpuMs, r.launcherHeldMs);
    printf("stress: %d launches beside a busy loop%s\n", r.stressLaunches,
           r.stressLoaded ? "" : " (which did not last)");
    printf("launch failures: %d, of which the platform's failed starts: %d, its refusals: %d\n",
           LaunchFailures(r), r.platformStartFailures, r.refusals);
    for (const std::string &note : r.failureNotes)
        printf("  %s\n", note.c_str());
    for (const std::string &wrong : r.implausible)
        printf("implausible figure: %s\n", wrong.c_str());
}

// JSON has no NaN: a figure that could not be measured is null.
static std::string Number(double value)
{
    if (!std::isfinite(value))
        return "null";
    char text[64];
    snprintf(text, sizeof(text), value == std::floor(value) ? "%.0f" : "%.6g", value);
    return text;
}

static std::string JsonString(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if ((unsigned char)c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

static std::string Joined(const std::vector<std::string> &items)
{
    std::string joined;
    for (size_t i = 0; i < items.size(); i++)
        joined += (i ? ", " : "") + items[i];
    return joined;
}

static std::string ListJson(const std::vector<std::string> &list)
{
    std::vector<std::string> items;
    for (const std::string &s : list)
        items.push_back(JsonString(s));
    return "[" + Joined(items) + "]";
}

// A figure taken round by round is an object with its interval.
static std::string FigureJson(const Figure &f)
{
    if (!f.paired)
        return Number(f.value);
    return "{\"estimate\": " + Number(f.value) + ", \"low\": " + Number(f.low) +
           ", \"high\": " + Number(f.high) + ", \"confidence\": " + Number(f.confidence) +
           ", \"rounds\": " + std::to_string(f.rounds) + "}";
}

// Each round's time, for readings of the rounds that the table does not make.
static std::string RoundsJson(const std::vector<double> &rounds)
{
    std::vector<std::string> items;
    for (double ms : rounds)
        items.push_back(Number(ms));
    return "[" + Joined(items) + "]";
}

static std::string CandidatesJson(const Results &r)
{
    std::string json = "{";
    for (size_t i = 0; i < r.candidates.size(); i++) {
        const CandidateResult &c = r.candidates[i];
        json += (i ? ",\n    " : "\n    ") + JsonString(c.name) + ": {\"median_ms\": " +
                Number(c.ms.median) + ", \"p10_ms\": " + Number(c.ms.p10) +
                ", \"p90_ms\": " + Number(c.ms.p90) +
                ", \"failures\": " + std::to_string(c.failures) +
                ", \"rounds_ms\": " + RoundsJson(c.rounds) + "}";
    }
    return json + "\n  }";
}

static std::string ElevatedJson(const Results &r)
{
    return r.elevated == "1" ? "true" : r.elevated == "0" ? "false" : "null";
}

bool WriteJson(const std::string &path, const Results &r, const std::vector<Figure> &figures)
{
    std::string json = "{\n  \"date\": " + JsonString(r.date) + ",\n  \"platform\": " +
                       JsonString(r.platform) + ",\n  \"build\": " + JsonString(r.build) +
                       ",\n  \"machine\": " + JsonString(r.machine) +
                       ",\n  \"elevated\": " + ElevatedJson(r) +
                       ",\n  \"launchers\": " + JsonString(r.launchers) +
                       ",\n  \"rounds\": " + std::to_string(r.rounds) +
                       ",\n  \"candidates\": " + CandidatesJson(r);
    std::vector<std::string> goals, missed;
    for (const Figure &f : figures) {
        json += ",\n  " + JsonString(f.key) + ": " + FigureJson(f);
        if (f.goal.kind != Goal::NONE)
            goals.push_back(JsonString(f.key) + ": " + JsonString(f.goal.Text()));
        if (f.goal.MissedBy(f.value))
            missed.push_back(f.key);
    }
    json += ",\n  \"goals\": {" + Joined(goals) + "}" + ",\n  \"missed_goals\": " +
            ListJson(missed);
    json += ",\n  \"peak_working_set_startproduct_bytes\": " + Number(r.launcherPeakWorkingSet) +
            ",\n  \"peak_working_set_floor_bytes\": " + Number(r.floorPeakWorkingSet) +
            ",\n  \"peak_working_set_floor_enum_bytes\": " + Number(r.floorEnumPeakWorkingSet) +
            ",\n  \"wait_child_ms\": " + std::to_string(r.waitChildMs) +
            ",\n  \"startproduct_life_cpu_ms\": " + Number(r.launcherWholeCpuMs) +
            ",\n  \"startproduct_life_ms\": " + Number(r.launcherHeldMs) +
            ",\n  \"stress_launches\": " + std::to_string(r.stressLaunches) +
            ",\n  \"stress_busy_loop_lasted\": " + (r.stressLoaded ? "true" : "false") +
            ",\n  \"launch_failures\": " + std::to_string(LaunchFailures(r)) +
            ",\n  \"platform_start_failures\": " + std::to_string(r.platformStartFailures) +
            ",\n  \"refusals\": " + std::to_string(r.refusals) +
            ",\n  \"failures\": " + ListJson(r.failureNotes) +
            ",\n  \"implausible\": " + ListJson(r.implausible) + "\n}\n";
    WriteFileBytes(path, json);
    return ReadFileBytes(path) == json;
}
