#!/usr/bin/env python3
"""How much each figure of the rounds moved across several runs of the
bench, taken round by round and from the medians: its range and standard
deviation over the runs. The paired reading is the one to trust where it
moves less.

    bench/spread.py RESULTS.json RESULTS.json ...
"""
import json
import statistics
import sys


def readings(runs, key):
    return [run[key]["estimate"] if isinstance(run[key], dict) else run[key] for run in runs]


def columns(values):
    low, high = min(values), max(values)
    return ["%.3g" % low, "%.3g" % high, "%.3g" % (high - low), "%.3g" % statistics.stdev(values)]


def main(paths):
    if len(paths) < 2:
        sys.exit(__doc__)
    runs = [json.load(open(path)) for path in paths]
    keys = [key[: -len("_paired")] for key in runs[0] if key.endswith("_paired")]
    print(f"{len(runs)} runs: lowest, highest, range and standard deviation over them")
    head = ["min", "max", "range", "sd"]
    print(f"{'':30} {'paired':^32} {'from medians':^32}")
    print(f"{'figure':30}" + "".join(f"{h:>8}" for h in head * 2))
    for key in keys:
        cells = columns(readings(runs, key + "_paired")) + columns(readings(runs, key))
        print(f"{key:30}" + "".join(f"{c:>8}" for c in cells))


if __name__ == "__main__":
    main(sys.argv[1:])
