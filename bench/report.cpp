#include "report.h"
#include <cmath>
#include <cstdio>
#include "harness.h"

static double Median(const Results &r, const std::string &name)
{
    for (const CandidateResult &c : r.candidates)
        if (c.name == name)
            return c.ms.median;
    return NAN;
}

std::vector<Figure> Figures(const Results &r)
{
    double product = Median(r, "startproduct"), overhead = product - Median(r, "direct");
    return {
        {"overhead_to_floor", overhead / Median(r, "floor"), "<= 1.10"},
        {"cmd_to_launcher", Median(r, "cmd_start_wait") / product, ""},
        {"crt_to_launcher", Median(r, "crt_startup") / product, ""},
        {"wait_cpu_ms", r.waitCpuMs, "<= 1"},
        {"working_set_to_floor", r.launcherPeakWorkingSet / r.floorPeakWorkingSet, "<= 1.05"},
        {"bytes_outside_resources_product", r.bytesOutsideResourcesProduct, "<= 2048"},
        {"bytes_outside_resources_setup", r.bytesOutsideResourcesSetup, "<= 2048"},
        {"stress_failures", (double)r.stressFailures, "0"},
        {"stress_median_ms", r.stressMs.median, ""},
        {"stress_max_ms", r.stressMs.max, ""},
        // The same against a floor that also passes over the window list.
        {"overhead_to_floor_enum", overhead / Median(r, "floor_enum"), ""},
        {"working_set_to_floor_enum", r.launcherPeakWorkingSet / r.floorEnumPeakWorkingSet, ""},
    };
}

static std::string Text(double value)
{
    char text[32];
    snprintf(text, sizeof(text), "%.6g", value);
    return text;
}

// Thread times grow in clock ticks: 10 ms under Wine, 15.6 ms on Windows.
const double CPU_TICK_MS = 15.625;

// A counter read from another process can come back wrong without failing,
// as GetProcessTimes does under Wine, and may differ for a 32-bit process:
// so the figures are checked against each other. Comparisons are written so
// that a figure that is not a number fails them.
std::vector<std::string> Implausible(const Results &r)
{
    std::vector<std::string> wrong;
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

void NoteFailure(Results &r, const std::string &where, const std::string &name,
                 const std::string &failure, bool platformStart)
{
    r.failureNotes.push_back(where + ", " + name + ": " + failure +
                             (platformStart ? " (the platform could not start a process)" : ""));
    if (platformStart)
        r.platformStartFailures++;
}

void PrintTable(const Results &r, const std::vector<Figure> &figures)
{
    printf("Launch cost, %s builds under %s, %s\n", r.build.c_str(), r.platform.c_str(),
           r.date.c_str());
    printf("%d rounds after a warm-up, each starting every candidate once in turn;\n"
           "milliseconds from CreateProcess until the candidate has ended\n\n",
           r.rounds);
    printf("%-16s %10s %10s %10s %8s\n", "candidate", "median", "p10", "p90", "failed");
    for (const CandidateResult &c : r.candidates)
        printf("%-16s %10.2f %10.2f %10.2f %8d\n", c.name.c_str(), c.ms.median, c.ms.p10,
               c.ms.p90, c.failures);
    printf("\n%-34s %12s   %s\n", "figure", "value", "goal");
    for (const Figure &f : figures)
        printf(f.value == std::floor(f.value) ? "%-34s %12.0f   %s\n" : "%-34s %12.3f   %s\n",
               f.key, f.value, f.goal);
    printf("\npeak working set: startproduct %.0f KiB, floor %.0f KiB, floor_enum %.0f KiB\n",
           r.launcherPeakWorkingSet / 1024, r.floorPeakWorkingSet / 1024,
           r.floorEnumPeakWorkingSet / 1024);
    printf("wait CPU with a child of %lu ms; startproduct used %.0f ms CPU in a life of %.0f ms\n",
           r.waitChildMs, r.launcherWholeCpuMs, r.launcherHeldMs);
    printf("stress: %d launches beside a busy loop%s\n", r.stressLaunches,
           r.stressLoaded ? "" : " (which did not last)");
    printf("launch failures: %d, of which the platform's failed starts: %d\n", LaunchFailures(r),
           r.platformStartFailures);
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
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

static std::string ListJson(const std::vector<std::string> &list)
{
    std::string json = "[";
    for (size_t i = 0; i < list.size(); i++)
        json += (i ? ", " : "") + JsonString(list[i]);
    return json + "]";
}

static std::string CandidatesJson(const Results &r)
{
    std::string json = "{";
    for (size_t i = 0; i < r.candidates.size(); i++) {
        const CandidateResult &c = r.candidates[i];
        json += (i ? ",\n    " : "\n    ") + JsonString(c.name) + ": {\"median_ms\": " +
                Number(c.ms.median) + ", \"p10_ms\": " + Number(c.ms.p10) +
                ", \"p90_ms\": " + Number(c.ms.p90) +
                ", \"failures\": " + std::to_string(c.failures) + "}";
    }
    return json + "\n  }";
}

bool WriteJson(const std::string &path, const Results &r, const std::vector<Figure> &figures)
{
    std::string json = "{\n  \"date\": " + JsonString(r.date) + ",\n  \"platform\": " +
                       JsonString(r.platform) + ",\n  \"build\": " + JsonString(r.build) +
                       ",\n  \"rounds\": " + std::to_string(r.rounds) +
                       ",\n  \"candidates\": " + CandidatesJson(r);
    for (const Figure &f : figures)
        json += ",\n  " + JsonString(f.key) + ": " + Number(f.value);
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
            ",\n  \"failures\": " + ListJson(r.failureNotes) +
            ",\n  \"implausible\": " + ListJson(r.implausible) + "\n}\n";
    WriteFileBytes(path, json);
    return ReadFileBytes(path) == json;
}
