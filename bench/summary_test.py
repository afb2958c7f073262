#!/usr/bin/env python3
"""summary.py on real results and on made ones.

    summary_test.py RESULTS.json WORK BENCH.exe REFUSING.exe FAILING_SHELL.exe LAUNCHERS EMULATOR...

RESULTS.json is this build's own, from the bench's tiny run. The bench is
run again (through EMULATOR, under Wine) on launchers that Windows would
not run, as REFUSING.exe stands for them; its results and exit code must
say so, and the summary must warn, not fail. It is run once more on the
LAUNCHERS with FAILING_SHELL.exe for cmd, which never starts its program.
"""
import copy
import html
import io
import json
import os
import shutil
import subprocess
import sys
import unittest
from contextlib import redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import summary  # noqa: E402

RESULTS, WORK, BENCH, REFUSING, FAILING_SHELL, LAUNCHERS, *EMULATOR = \
    sys.argv[1:] if len(sys.argv) > 7 else [None] * 7
MARKS = ("met firmly", "missed firmly", "one run cannot tell", "met", "missed")


def run(outcome, results=None, detail=""):
    """summary.py's exit code, its Markdown and its log."""
    os.makedirs(WORK, exist_ok=True)
    markdown = os.path.join(WORK, "summary.md")
    if os.path.exists(markdown):
        os.remove(markdown)
    argv = ["--label", "windows-test", "--outcome", outcome, "--markdown", markdown]
    if detail:
        argv += ["--detail", detail]
    if isinstance(results, dict):
        path = os.path.join(WORK, "made.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(results, f)
        argv.append(path)
    elif results:
        argv.append(results)
    log = io.StringIO()
    with redirect_stdout(log):
        code = summary.main(argv)
    with open(markdown, encoding="utf-8") as f:
        return code, f.read(), log.getvalue()


def bench(json_path, launchers, env=None):
    """A short run of the bench under Wine, and the results it wrote."""
    ran = subprocess.run(
        EMULATOR + [BENCH, "--rounds", "3", "--stress", "4", "--wait-ms", "300",
                    "--launchers", os.path.abspath(launchers), "--json", os.path.abspath(json_path)],
        capture_output=True, text=True, timeout=150, env=dict(os.environ, **(env or {})))
    with open(json_path, encoding="utf-8") as f:
        return ran, json.load(f)


def rows(markdown):
    """The cells of each table row, by its first cell."""
    out = {}
    for line in markdown.splitlines():
        if line.startswith("| ") and not line.startswith("| ---"):
            cells = [html.unescape(c.strip()) for c in line.strip("|").split(" | ")]
            out[cells[0]] = cells
    return out


class RealResults(unittest.TestCase):
    """The bench's own results.json, as the Windows runs write it."""

    def setUp(self):
        with open(RESULTS, encoding="utf-8") as f:
            self.results = json.load(f)

    def test_every_candidate_goal_and_cost_has_its_row(self):
        code, markdown, log = run("exit:0", RESULTS)
        self.assertEqual(code, 0, log)
        table = rows(markdown)
        for name, c in self.results["candidates"].items():
            self.assertEqual(table[name][1], "%.4g" % c["median_ms"], name)
        self.assertTrue(self.results["goals"])
        for key, goal in self.results["goals"].items():
            self.assertEqual(table[key][3], goal, key)
            self.assertIn(table[key][4], MARKS, key)
            if isinstance(self.results[key], dict):
                self.assertRegex(table[key][2], r"^\S+ to \S+", key)
        for key in summary.BEYOND:
            self.assertIn(key + "_paired", self.results)
            self.assertNotEqual(table[key][1], "not produced", key)
        self.assertIn("elevated" if self.results["elevated"] else "not elevated", markdown)
        self.assertIn(self.results["platform"], markdown)

    def test_refused_launchers_warn_and_do_not_fail(self):
        launchers = os.path.join(WORK, "refused-launchers")
        os.makedirs(launchers, exist_ok=True)
        for name in ("startproduct.exe", "startsetup.exe"):
            shutil.copy(REFUSING, os.path.join(launchers, name))
        results = os.path.join(WORK, "refused.json")
        ran, written = bench(results, launchers)
        self.assertEqual(ran.returncode, 3, ran.stdout + ran.stderr)
        self.assertGreater(written["refusals"], 0)
        self.assertEqual(written["launch_failures_ours"], 0)
        code, markdown, log = run("exit:3", results)
        self.assertEqual(code, 0, log)
        self.assertIn("::warning::Bench on windows-test: exit code 3", log)
        self.assertIn("Windows would not run", markdown)
        self.assertEqual(rows(markdown)["overhead_to_floor_enum_paired"][4], "not produced")

    def test_a_cmd_that_cannot_start_its_program_is_the_platforms_failure(self):
        results = os.path.join(WORK, "failing-shell.json")
        ran, written = bench(results, LAUNCHERS, {"BENCH_SHELL": os.path.abspath(FAILING_SHELL)})
        log = ran.stdout + ran.stderr
        cmd = [note for note in written["failures"] if ", cmd_start_wait: " in note]
        self.assertTrue(cmd, log)
        for note in cmd:
            self.assertIn("ended with exit code 9009 (the platform could not start a process)", note)
        self.assertEqual(written["launch_failures_ours"], 0, log)
        self.assertEqual(written["platform_start_failures"], len(written["failures"]), log)
        # Its figures are unmade, so the bench has failed all the same.
        self.assertEqual(ran.returncode, 1, log)
        code, markdown, _ = run("exit:1", results)
        self.assertEqual(code, 1)
        self.assertEqual(rows(markdown)["cmd_to_launcher_paired"][4], "not produced")


def made():
    """Results of the bench's form, with figures chosen for the cases."""
    return {
        "date": "2026-12-17 10:00", "platform": "Windows 10.0.20348", "build": "x86",
        "machine": "x86 process under WOW64 on an x86-64 machine", "elevated": True, "rounds": 60,
        "candidates": {"direct": {"median_ms": 12.5, "p10_ms": 10, "p90_ms": 20, "failures": 0}},
        "overhead_to_floor_enum_paired": {"estimate": 0.9, "low": 0.85, "high": 0.95, "confidence": 0.91, "rounds": 60},
        "cmd_to_launcher_paired": {"estimate": 1.6, "low": 1.55, "high": 1.65, "confidence": 0.91, "rounds": 60},
        "wait_cpu_ms": 0,
        "goals": {"overhead_to_floor_enum_paired": "<= 1", "cmd_to_launcher_paired": ">= 1.5", "wait_cpu_ms": "<= 1"},
        **{key + "_paired": {"estimate": 1, "low": 0, "high": 2, "confidence": 0.91, "rounds": 60}
           for key in summary.BEYOND},
        "failures": [], "implausible": [],
    }


def changed(**figures):
    results = made()
    results.update(copy.deepcopy(figures))
    return results


def paired(estimate, low, high):
    return {"estimate": estimate, "low": low, "high": high, "confidence": 0.91, "rounds": 60}


# outcome, results, exit code, the mark of overhead_to_floor_enum_paired,
# and what the log must say.
CASES = [
    ("met firmly", "exit:0", made(), 0, "met firmly", "no failure of its own"),
    ("missed firmly: a warning", "exit:0", changed(overhead_to_floor_enum_paired=paired(1.2, 1.1, 1.3)),
     0, "missed firmly", "::warning::Bench on windows-test: overhead_to_floor_enum_paired 1.2 (1.1 to 1.3) "
     "misses its goal <= 1, firmly"),
    ("missed, but not over its interval", "exit:0", changed(overhead_to_floor_enum_paired=paired(1.05, 0.95, 1.1)),
     0, "one run cannot tell", "misses its goal <= 1, but not over all its interval"),
    ("met, but not over its interval", "exit:0", changed(overhead_to_floor_enum_paired=paired(0.98, 0.9, 1.1)),
     0, "one run cannot tell", "no failure of its own"),
    ("a figure of the bench's that contradicts the others", "exit:1",
     changed(implausible=["direct ms: p10 5, median 4, p90 6, not 0 < p10 <= median <= p90"]),
     1, "met firmly", "or a launch failure of ours: direct ms: p10 5, median 4"),
    ("Windows refused a candidate", "exit:3",
     changed(failures=["round 1, startproduct: ended with exit code 4551 (Windows would not run the file)"]),
     0, "met firmly", "::warning::Bench on windows-test: exit code 3, Windows would not run a candidate"),
    ("a launch failure of ours among the platform's", "exit:1",
     changed(failures=["round 2, direct: ended with exit code 1359 (the platform could not start a process)",
                       "held at its end, startproduct: ended with exit code 5 without reaching ExitProcess "
                       "(the trap at ExitProcess was not set: no breakpoint)"]),
     1, "met firmly", "a launch failure of ours: held at its end, startproduct: ended with exit code 5"),
    ("the bench crashed", "exit:-1073741819", made(), 1, "met firmly", "crashed, or was ended"),
    ("a wrong command line", "exit:2", None, 1, None, "a command line it does not take"),
    ("exit code 0, and results that cannot be read", "exit:0", "{ not json", 1, None, "could not be read"),
    ("a figure that is not a number", "exit:0", changed(overhead_to_floor_enum_paired=paired("0.9", None, 1)),
     0, "not produced", "no failure of its own"),
    ("past its time", "timed-out", None, 0, None, "::warning::Bench on windows-test: the bench ran past its time: 15 minutes"),
    ("not started", "not-started", None, 0, None, "Windows would not start the bench: 15 minutes"),
    ("not there", "missing", None, 1, None, "::error::Bench on windows-test: the bench was not run: 15 minutes"),
    ("an outcome of no known kind", "ended", None, 1, None, "none that this script knows"),
]


class MadeResults(unittest.TestCase):
    def test_outcomes_and_marks(self):
        for name, outcome, results, code, mark, said in CASES:
            with self.subTest(name):
                if isinstance(results, str):
                    path = os.path.join(WORK, "unreadable.json")
                    with open(path, "w") as f:
                        f.write(results)
                    results = path
                got, markdown, log = run(outcome, results, detail="15 minutes")
                self.assertEqual(got, code, log)
                self.assertIn(said, log)
                if mark:
                    self.assertEqual(rows(markdown)["overhead_to_floor_enum_paired"][4], mark)

    def test_text_from_the_file_cannot_break_the_table_or_the_log(self):
        results = made()
        results["candidates"]["a|b<script>"] = {"median_ms": 1, "p10_ms": 1, "p90_ms": 1, "failures": 0}
        results["implausible"] = ["100% wrong\n::error::forged"]
        code, markdown, log = run("exit:1", results)
        self.assertEqual(code, 1)
        self.assertIn("| a\\|b&lt;script&gt; |", markdown)
        self.assertIn("a\\|b<script>", rows(markdown))
        self.assertIn("100%25 wrong%0A::error::forged", log)
        self.assertEqual(sum(line.startswith("::") for line in log.splitlines()), 1, log)


if __name__ == "__main__":
    if RESULTS is None:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1], verbosity=2)
