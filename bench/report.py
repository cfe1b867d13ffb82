#!/usr/bin/env python3
"""Prints the engine benchmarks of one run (Google Benchmark's JSON output):
the median time of each operation, its ratios to the floors of the same
size measured in the same run, and the growth of each from the smallest
size to the largest.

Query is set against FloorRead (one memchr over the text), and so is
QueryPlain, the plain search for the same line; "x fast" is how many times
Query it takes.  QueryAbsent and QueryNearEnd, and the searches of each
path (Absent/<path>, NearEnd/<path>), are set against FloorRead as well;
"x below" is how many times a path's time the path below it takes.  The
updates
restore the text in every iteration; the restore, timed alone as Restore,
is taken off their times ("net ns"), which are then set against FloorRead
("x read") and against their own floor, the read and a memmove of the
bytes that update moves ("x floor")."""
import json
import statistics
import sys

UPDATES = ["SetReplace", "SetAppend", "HelpAdd"]
PATHS = ["scalar", "sse2", "avx2"]
SEARCHES = (["Query", "QueryAbsent", "QueryNearEnd"] +
            ["%s/%s" % (case, path) for case in ("Absent", "NearEnd") for path in PATHS])


def main(path):
    with open(path) as f:
        run = json.load(f)
    samples = {}
    for b in run["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        name, kib = b["run_name"].rsplit("/", 1)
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
    print("%-20s %5s %12s %12s %12s %8s %8s %6s" %
          ("operation", "KiB", "median ns", "net ns", "floor ns", "x read", "x floor", "cv"))
    for kib in sizes:
        read = med.get(("FloorRead", kib))
        for name in ["FloorRead", "Restore"] + SEARCHES + ["QueryPlain"] + UPDATES:
            if (name, kib) not in med:
                continue
            t = med[(name, kib)]
            row = "%-20s %5d %12.0f" % (name, kib, t)
            if name in ("FloorRead", "Restore"):
                row += " %12s %12s %8s %8s" % ("", "", "", "")
            elif name in SEARCHES:
                row += " %12.0f %12.0f %8.2f %8s" % (t, read, t / read, "")
                case, _, path = name.partition("/")
                if path in PATHS[1:]:
                    below = "%s/%s" % (case, PATHS[PATHS.index(path) - 1])
                    if (below, kib) in med:
                        print(row + " %5.1f%% (x below %.2f)" % (100 * cv[(name, kib)],
                                                                med[(below, kib)] / t))
                        continue
            elif name == "QueryPlain":
                row += " %12.0f %12.0f %8.2f %8s" % (t, read, t / read, "")
                if ("Query", kib) in med:
                    row += " %5.1f%% (x fast %.1f)" % (100 * cv[(name, kib)],
                                                       t / med[("Query", kib)])
                    print(row)
                    continue
            else:
                net = t - med[("Restore", kib)]
                floor = med[("Floor" + name, kib)]
                row += " %12.0f %12.0f %8.2f %8.2f" % (net, floor, net / read, net / floor)
            print(row + " %5.1f%%" % (100 * cv[(name, kib)]))
            if name in UPDATES:
                print("%-20s %5d %12.0f %12s %12s %8s %8s %5.1f%%" %
                      ("  Floor" + name, kib, med[("Floor" + name, kib)], "", "", "", "",
                       100 * cv[("Floor" + name, kib)]))
        print()

    lo, hi = sizes[0], sizes[-1]
    print("growth from %d to %d KiB (the text grows %.0fx):" % (lo, hi, hi / lo))
    for name in (["FloorRead", "Restore"] + SEARCHES + ["QueryPlain"] + UPDATES +
                 ["Floor" + u for u in UPDATES]):
        if (name, lo) in med and (name, hi) in med:
            print("  %-20s %8.1fx" % (name, med[(name, hi)] / med[(name, lo)]))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build-bench/engine.json")
