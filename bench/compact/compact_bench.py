#!/usr/bin/env python3
"""Times a compaction against the physical limit and against mdbtools.

For each database, in one run and in rounds that rotate which goes first:

  copy     cp DATABASE COPY && sync COPY      one read and one write of the
                                              file, flushed: nothing that
                                              rewrites the file can be faster
  compact  morvane-cli compact DATABASE --output COPY
                                              (reads, writes, flushes, then
                                              reopens the copy and verifies it)
  export   mdb-export -b hex DATABASE TABLE >/dev/null for every table,
           system tables included             the nearest peer that reads the
                                              whole database

Reports for each the median wall time, processor time (user + system) and
peak resident memory, and the ratios compact / copy and compact / export.
Every output goes to a scratch directory on the file system of --work, which
should be the disk the databases live on. With --plot it draws time and peak
memory against database size (needs python3-matplotlib).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def measure(commands):
    """Runs the commands one after another; returns wall seconds, processor
    seconds and the largest peak resident size (bytes) among them."""
    wall = cpu = 0.0
    peak = 0
    for command in commands:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        wall += time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("failed: %s" % " ".join(command))
        cpu += usage.ru_utime + usage.ru_stime
        peak = max(peak, usage.ru_maxrss * 1024)
    return wall, cpu, peak


def table_names(database):
    listed = subprocess.run(["mdb-tables", "-S", "-1", database], check=True, capture_output=True, text=True)
    return [name for name in listed.stdout.split("\n") if name]


def bench_one(cli, database, scratch, rounds):
    copy = os.path.join(scratch, "copy.mdb")
    tables = table_names(database)
    ways = {
        "copy": lambda: measure([["cp", "--reflink=never", database, copy], ["sync", copy]]),
        "compact": lambda: measure([[cli, "compact", database, "--output", copy]]),
        "export": lambda: measure([["mdb-export", "-b", "hex", database, t] for t in tables]),
    }
    order = list(ways)
    samples = {way: [] for way in ways}
    for round_number in range(rounds + 1):  # the first round warms the caches
        for way in order[round_number % 3:] + order[:round_number % 3]:
            if os.path.exists(copy):
                os.remove(copy)
            sample = ways[way]()
            if round_number > 0:
                samples[way].append(sample)
    result = {"database": os.path.basename(database), "bytes": os.path.getsize(database), "tables": len(tables)}
    for way, taken in samples.items():
        result[way] = {
            "wall": statistics.median(s[0] for s in taken),
            "cpu": statistics.median(s[1] for s in taken),
            "peak": max(s[2] for s in taken),
        }
    result["compact_over_copy"] = result["compact"]["wall"] / result["copy"]["wall"]
    result["compact_over_export"] = result["compact"]["wall"] / result["export"]["wall"]
    return result


def print_table(results):
    print("| database | size | copy | compact | export | compact/copy | compact/export | peak memory compact |")
    print("|---|---|---|---|---|---|---|---|")
    for r in results:
        print("| %s | %.1f MB | %.1f ms | %.1f ms (cpu %.1f) | %.1f ms | %.2f | %.2f | %.1f MB |" % (
            r["database"], r["bytes"] / 1e6, r["copy"]["wall"] * 1e3, r["compact"]["wall"] * 1e3,
            r["compact"]["cpu"] * 1e3, r["export"]["wall"] * 1e3, r["compact_over_copy"],
            r["compact_over_export"], r["compact"]["peak"] / 1e6))


def plot(results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    results = sorted(results, key=lambda r: r["bytes"])
    sizes = [r["bytes"] / 1e6 for r in results]
    figure, (times, memory) = plt.subplots(1, 2, figsize=(11, 4.2))
    for way in ("copy", "compact", "export"):
        times.plot(sizes, [r[way]["wall"] for r in results], marker="o", label=way)
        memory.plot(sizes, [r[way]["peak"] / 1e6 for r in results], marker="o", label=way)
    for axes, label in ((times, "wall time (s)"), (memory, "peak memory (MB)")):
        axes.set_xlabel("database size (MB)")
        axes.set_ylabel(label)
        axes.grid(True, alpha=0.3)
        axes.legend()
    figure.tight_layout()
    figure.savefig(path, dpi=110)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    fixtures = os.environ.get("MORVANE_FIXTURES", os.path.join(here, "..", "..", "..", "shared", "fixtures"))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("databases", nargs="*", help="databases to compact (default: the largest Jet fixtures)")
    parser.add_argument("--cli", default="build/src/cli/morvane-cli", help="morvane-cli, built with optimisation")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work", default="/var/tmp", help="where the copies are written")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--plot", help="draw time and memory against size into this picture")
    args = parser.parse_args()
    for tool in ("mdb-export", "mdb-tables", "cp", "sync"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (scripts/setup --for-tests installs mdbtools)" % tool)
    databases = args.databases or [os.path.join(fixtures, name) for name in
                                   ("jet4/jk-testV2003.mdb", "jet4/jk-bigIndexTestV2003.mdb",
                                    "jet3/jk-testIndexCodesV1997.mdb")]
    results = []
    with tempfile.TemporaryDirectory(prefix="morvane-compact-bench-", dir=args.work) as scratch:
        for database in databases:
            results.append(bench_one(os.path.abspath(args.cli), database, scratch, args.rounds))
            print("done: %s" % database, file=sys.stderr)
    print_table(results)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=1)
    if args.plot:
        plot(results, args.plot)


if __name__ == "__main__":
    main()
