#!/usr/bin/env python3
"""The bench's figures as a Markdown section for a run's page, and whether
the bench failed: a figure it could not produce, one that contradicts the
others, a launch failure of ours. A missed goal, a candidate that Windows
would not run, a bench that Windows would not start or that ran past its
time are warnings: shared machines are noisy, and their guards are not ours.

    bench/summary.py --label LABEL --outcome OUTCOME [--detail TEXT]
                     [--markdown FILE] [RESULTS.json]

OUTCOME is how the bench ended: exit:N (with exit code N), timed-out,
not-started (Windows would not start it) or missing (it was not there to
run). The section is appended to FILE, else printed; the log's lines, with
GitHub's ::warning:: and ::error:: among them, are printed. Exits with 1
where the bench failed, else 0.
"""
import argparse
import json
import math
import sys

# The figures that show where a launcher's cost beyond the floor goes, each
# taken round by round: see README.md.
BEYOND = ["beyond_floor_enum_ms", "start_charge_ms", "overlap_charge_ms",
          "beyond_floor_start_enum_ms", "overhead_to_floor_start_enum"]

# How the bench ends a failure note that is the platform's, not ours.
PLATFORM_START, REFUSED = "(the platform could not start a process)", "(Windows would not run the file)"

EXIT_MEANING = {
    0: "every figure produced, none contradicting the others",
    1: "the bench failed: a figure it could not produce, one that contradicts the others, "
       "or a launch failure of ours",
    2: "the bench was given a command line it does not take",
    3: "Windows would not run a candidate, and nothing of ours failed",
}


def number(value):
    """A figure read from the file: a finite number, or None for anything else."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    return float(value) if math.isfinite(value) else None


def text(value):
    return value if isinstance(value, str) else ""


def shown(value, digits=4):
    return "not produced" if value is None else "%.*g" % (digits, value)


def cell(value):
    """Text from the file, safe in a Markdown table cell."""
    out = str(value).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return out.replace("|", "\\|").replace("\r", " ").replace("\n", " ")


def row(cells):
    return "| " + " | ".join(cell(c) for c in cells) + " |"


def annotation(kind, message):
    """A workflow command: its message cannot span lines."""
    message = message.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")
    return f"::{kind}::{message}"


class Goal:
    RELATIONS = {"<=": lambda v, b: v <= b, ">=": lambda v, b: v >= b, "=": lambda v, b: v == b}

    def __init__(self, said):
        relation, _, bound = text(said).partition(" ")
        if relation not in self.RELATIONS:
            raise ValueError(f"a goal of {said!r}")
        self.text = said
        self.bound = float(bound)
        self.meets = self.RELATIONS[relation]

    def met(self, value):
        return value is not None and self.meets(value, self.bound)


class Figure:
    """A figure of the results: a number, or round by round an estimate with
    its interval."""

    def __init__(self, results, key):
        self.key = key
        value = results.get(key)
        self.paired = isinstance(value, dict)
        if self.paired:
            self.value = number(value.get("estimate"))
            self.low, self.high = number(value.get("low")), number(value.get("high"))
            self.confidence = number(value.get("confidence"))
        else:
            self.value, self.low, self.high, self.confidence = number(value), None, None, None

    def interval(self):
        if not self.paired or self.low is None or self.high is None:
            return ""
        out = f"{shown(self.low)} to {shown(self.high)}"
        if self.confidence is not None and self.confidence < 0.895:
            out += f" ({round(self.confidence * 100)}%)"
        return out

    def mark(self, goal):
        """Met or missed, firmly where the whole interval says the same."""
        if self.value is None:
            return "not produced"
        if not self.paired:
            return "met" if goal.met(self.value) else "missed"
        ends = [goal.met(self.low), goal.met(self.high)]
        if all(ends) and goal.met(self.value):
            return "met firmly"
        if not any(ends) and not goal.met(self.value):
            return "missed firmly"
        return "one run cannot tell"


def elevation(results):
    elevated = results.get("elevated")
    if elevated is True:
        return "elevated: an elevated start may cost differently"
    return "not elevated" if elevated is False else "elevation unknown"


def candidates(results):
    table = results.get("candidates")
    if not isinstance(table, dict) or not table:
        return []
    lines = ["| candidate | median ms | p10 ms | p90 ms | failed |", "|---|--:|--:|--:|--:|"]
    for name, c in table.items():
        c = c if isinstance(c, dict) else {}
        failures = c.get("failures")
        lines.append(row([name, shown(number(c.get("median_ms"))), shown(number(c.get("p10_ms"))),
                          shown(number(c.get("p90_ms"))),
                          failures if isinstance(failures, int) else "?"]))
    return lines


def goals(results):
    """The figures with goals, and the log's line for each one missed."""
    said = results.get("goals")
    if not isinstance(said, dict) or not said:
        return [], []
    lines = ["| figure | estimate | 90% interval | goal | mark |", "|---|--:|---|---|---|"]
    missed = []
    for key, goal_text in said.items():
        figure = Figure(results, key)
        try:
            goal = Goal(goal_text)
        except ValueError as e:
            lines.append(row([key, shown(figure.value), figure.interval(), goal_text, f"unreadable: {e}"]))
            continue
        mark = figure.mark(goal)
        lines.append(row([key, shown(figure.value), figure.interval(), goal.text, mark]))
        if figure.value is None or goal.met(figure.value):
            continue
        interval = f" ({figure.interval()})" if figure.interval() else ""
        sure = {"missed firmly": ", firmly", "one run cannot tell": ", but not over all its interval"}.get(mark, "")
        missed.append(f"{key} {shown(figure.value)}{interval} misses its goal {goal.text}{sure}")
    return lines, missed


def beyond(results):
    lines = ["| figure | estimate | 90% interval |", "|---|--:|---|"]
    for key in BEYOND:
        figure = Figure(results, key + "_paired")
        lines.append(row([key, shown(figure.value), figure.interval()]))
    return lines


def listed(results, key):
    items = results.get(key)
    return [text(i) for i in items if text(i)] if isinstance(items, list) else []


def read(path):
    """The results, or why they could not be read."""
    if not path:
        return None, "no results.json was named"
    try:
        with open(path, encoding="utf-8") as f:
            results = json.load(f)
    except (OSError, ValueError) as e:
        return None, f"{path} could not be read: {e}"
    if not isinstance(results, dict):
        return None, f"{path} holds no object"
    return results, None


def verdict(outcome, detail, results, unreadable):
    """The lines that say why the leg fails, and the warnings: (errors, warnings).
    The leg fails where there is an error."""
    detail = f": {detail}" if detail else ""
    if outcome == "missing":
        return [f"the bench was not run{detail}"], []
    if outcome == "not-started":
        return [], [f"Windows would not start the bench{detail}; there are no figures"]
    if outcome == "timed-out":
        return [], [f"the bench ran past its time{detail} and was stopped; there are no figures"]
    code = outcome[len("exit:"):] if outcome.startswith("exit:") else ""
    if not code.lstrip("-").isdigit():
        return [f"the bench's outcome {outcome!r} is none that this script knows"], []
    code = int(code)
    meaning = EXIT_MEANING.get(code, "no exit code of the bench's: it crashed, or was ended")
    if code == 3:
        refused = [f for f in listed(results or {}, "failures") if f.endswith(REFUSED)]
        return [], [f"exit code 3, {meaning}" + (f": {refused[0]}" if refused else "")]
    if code != 0:
        why = listed(results or {}, "implausible")
        why += [f for f in listed(results or {}, "failures") if not f.endswith((PLATFORM_START, REFUSED))]
        return [f"exit code {code}, {meaning}" + (f": {'; '.join(why[:5])}" if why else "")], []
    if unreadable:
        return [f"exit code 0, but {unreadable}"], []
    return [], []


def heading(label, results):
    if results is None:
        return [f"### Bench on {cell(label)}", ""]
    rounds = results.get("rounds")
    return [
        f"### Bench on {cell(label)}", "",
        f"{cell(text(results.get('build')))} build under {cell(text(results.get('platform')))}; "
        f"{cell(text(results.get('machine')))}; **{elevation(results)}**. "
        f"{rounds if isinstance(rounds, int) else '?'} rounds, {cell(text(results.get('date')))}. "
        "Medians and percentiles in ms from the start of a candidate until it ended.",
        "",
    ]


def section(label, outcome, errors, warnings, goal_lines, missed, results):
    lines = heading(label, results)
    if errors:
        lines += [f"**Failed:** {cell(e)}" for e in errors] + [""]
    lines += [f"**Warning:** {cell(w)}" for w in warnings]
    lines += [f"**Goal missed** (a warning: shared hosted machines are noisy): {cell(m)}" for m in missed]
    if warnings or missed:
        lines.append("")
    if outcome == "exit:0" and not errors:
        lines += [f"The bench ended with exit code 0: {EXIT_MEANING[0]}.", ""]
    if results is None:
        return lines
    lines += candidates(results) + [""]
    if goal_lines:
        lines += ["Figures with goals: met or missed firmly where the whole 90% interval says so.", ""]
        lines += goal_lines + [""]
    lines += ["Where a launcher's cost beyond the floor goes:", ""] + beyond(results) + [""]
    counts = [results.get(k) for k in ("launch_failures", "platform_start_failures", "refusals")]
    if all(isinstance(c, int) for c in counts):
        lines += ["Launch failures: %d, of which the platform's failed starts: %d, and Windows' "
                  "refusals to run a candidate: %d." % tuple(counts), ""]
    notes = listed(results, "failures")
    if notes:
        lines += [f"Launch failures ({len(notes)}):", "", "```text"] + \
                 [n.replace("```", "'''") for n in notes[:20]] + ["```", ""]
    return lines


def main(argv):
    # Windows' pipes take the ANSI code page otherwise, and the log is read as UTF-8.
    if hasattr(sys.stdout, "reconfigure"):
        sys.stdout.reconfigure(encoding="utf-8", errors="replace")
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--label", required=True)
    parser.add_argument("--outcome", required=True)
    parser.add_argument("--detail", default="")
    parser.add_argument("--markdown")
    parser.add_argument("results", nargs="?")
    args = parser.parse_args(argv)

    results, unreadable = read(args.results) if args.outcome.startswith("exit:") else (None, None)
    errors, warnings = verdict(args.outcome, args.detail, results, unreadable)
    goal_lines, missed = goals(results) if results is not None else ([], [])
    markdown = "\n".join(section(args.label, args.outcome, errors, warnings, goal_lines, missed, results)) + "\n"
    if args.markdown:
        with open(args.markdown, "a", encoding="utf-8") as f:
            f.write(markdown)
    else:
        sys.stdout.write(markdown)
    for e in errors:
        print(annotation("error", f"Bench on {args.label}: {e}"))
    for w in warnings:
        print(annotation("warning", f"Bench on {args.label}: {w}"))
    for m in missed:
        print(annotation("warning", f"Bench on {args.label}: {m} (shared hosted machines are noisy: see bench/README.md)"))
    if not errors:
        print(f"Bench on {args.label}: no failure of its own")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
