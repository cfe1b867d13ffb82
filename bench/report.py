#!/usr/bin/env python3
"""Prints the engine benchmarks of one run (Google Benchmark's JSON output):
the median time of each operation, its ratio to the floor of the same size
measured in the same run, and the growth of each from 2 to 60 KiB.

Query is set against Floor (one memchr and one memmove of the text).  The
updates restore the text in every iteration, so they are set against
FloorRestore, the same restore followed by the floor; "net" takes the
restore (timed alone as Restore) off both sides."""
import json
import statistics
import sys

UPDATES = ["SetReplace", "SetAppend", "HelpAdd"]


def main(path):
    with open(path) as f:
        run = json.load(f)
    samples = {}
    for b in run["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        name, kib = b["run_name"].split("/")
        samples.setdefault((name, int(kib)), []).append(b["real_time"])
    med = {k: statistics.median(v) for k, v in samples.items()}
    cv = {k: (statistics.pstdev(v) / statistics.mean(v) if len(v) > 1 else 0.0)
          for k, v in samples.items()}
    sizes = sorted({kib for _, kib in med})

    ctx = run["context"]
    print("machine: %d CPUs at %s MHz; %d repetitions of each, interleaved"
          % (ctx.get("num_cpus", 0), ctx.get("mhz_per_cpu", "?"),
             max(len(v) for v in samples.values())))
    print()
    print("%-12s %4s %12s %12s %9s %9s %6s" %
          ("operation", "KiB", "median ns", "floor ns", "x floor", "net x", "cv"))
    for kib in sizes:
        for name in ["Floor", "Query"] + UPDATES:
            if (name, kib) not in med:
                continue
            t = med[(name, kib)]
            if name == "Floor":
                print("%-12s %4d %12.0f %12s %9s %9s %5.1f%%" %
                      (name, kib, t, "", "", "", 100 * cv[(name, kib)]))
                continue
            if name == "Query":
                floor, net = med[("Floor", kib)], t / med[("Floor", kib)]
            else:
                floor = med[("FloorRestore", kib)]
                restore = med[("Restore", kib)]
                net = (t - restore) / (floor - restore)
            print("%-12s %4d %12.0f %12.0f %9.2f %9.2f %5.1f%%" %
                  (name, kib, t, floor, t / floor, net, 100 * cv[(name, kib)]))
        print()

    lo, hi = sizes[0], sizes[-1]
    print("growth from %d to %d KiB (the text grows %.0fx):" % (lo, hi, hi / lo))
    for name in ["Floor", "Restore", "FloorRestore", "Query"] + UPDATES:
        if (name, lo) in med and (name, hi) in med:
            print("  %-12s %8.1fx" % (name, med[(name, hi)] / med[(name, lo)]))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build-bench/engine.json")
