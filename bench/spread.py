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


def spread(values):
    return max(values) - min(values), statistics.stdev(values)


def main(paths):
    if len(paths) < 2:
        sys.exit(__doc__)
    runs = [json.load(open(path)) for path in paths]
    paired = [key[: -len("_paired")] for key in runs[0] if key.endswith("_paired")]
    print(f"{len(runs)} runs; range and standard deviation over them")
    print(f"{'figure':32} {'paired':>24} {'from medians':>24}")
    for key in paired:
        cells = []
        for reading in (readings(runs, key + "_paired"), readings(runs, key)):
            low, high = min(reading), max(reading)
            cells.append("%.3g..%.3g %.3g/%.3g" % (low, high, *spread(reading)))
        print(f"{key:32} {cells[0]:>24} {cells[1]:>24}")


if __name__ == "__main__":
    main(sys.argv[1:])
