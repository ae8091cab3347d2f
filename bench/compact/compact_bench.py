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
  dump     morvane-cli dump DATABASE --system --format csv >/dev/null
                                              our own reader doing what
                                              export does
  repair   morvane-cli compact DAMAGED --output COPY   (with --damaged)
                                              the same database with one
                                              data page past its middle
                                              zeroed, a torn write that
                                              loses its rows: the compaction
                                              takes the repair path

Reports for each the median wall time, processor time (user + system) and
peak resident memory, and the ratios compact / copy, compact / export,
dump / export and repair / copy.
Every output goes to a scratch directory on the file system of --work, which
should be the disk the databases live on. With --plot it draws time and peak
memory against database size (needs python3-matplotlib).

With --generate SIZES (in MB, e.g. 10,50,100,250,500,1000) it first makes
databases of those sizes with morvane-bench-generate (bench/generate) from a
Jet 4 fixture, or reuses the ones a run before made with the same size and
seed (they are kept under --work), and times those. --shapes names the
tables grown (SHAPES below: a wide table as the fixture has it, the same
with long values chained over many pages, the same with now and then a
document of several megabytes, narrow rows under four indexes, and a
database of many tables of narrow or of wide rows, each a share of the
file); for each shape generated at two sizes or more it reports how peak
memory grows per live row of the grown tables and per 4 KB page of the file, between
the smallest and the largest (of compact, dump and, with --damaged, repair).

Caching: the page cache cannot be dropped without root, so no contender reads
from the disk: a first, untimed round reads every database into the cache,
and each round rotates which contender goes first. What is measured is the
work of reading a cached file and writing (and for copy and compact flushing)
a new one.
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


# The tables the generator grows: fixture, table, long values, how many
# tables of it.
SHAPES = {
    "wide": ("jet4/jk-test2V2003.mdb", "MSP_PROJECTS", "typical", 1),
    "long-values": ("jet4/jk-test2V2003.mdb", "MSP_PROJECTS", "large", 1),
    "huge-values": ("jet4/jk-test2V2003.mdb", "MSP_PROJECTS", "huge", 1),
    "narrow": ("jet4/jk-indexTestV2003.mdb", "Table1", "typical", 1),
    "many-narrow": ("jet4/jk-indexTestV2003.mdb", "Table1", "typical", 200),
    "many-wide": ("jet4/jk-test2V2003.mdb", "MSP_PROJECTS", "typical", 50),
    "many-small": ("jet4/jk-indexTestV2003.mdb", "Table1", "typical", 1000),
}
# The page of a Jet 4 file, which every shape is grown from.
PAGE_BYTES = 4096


def measure(commands):
    """Runs the commands one after another; returns wall seconds, processor
    seconds and the largest peak resident size (bytes) among them. The peak
    comes from /usr/bin/time: a child's own peak counts the memory of the
    Python process it was forked from, before it became the command."""
    wall = cpu = 0.0
    peak = 0
    with tempfile.NamedTemporaryFile("r") as peak_file:
        for command in commands:
            start = time.perf_counter()
            process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file.name] + command,
                                       stdout=subprocess.DEVNULL)
            _, status, usage = os.wait4(process.pid, 0)
            wall += time.perf_counter() - start
            if os.waitstatus_to_exitcode(status) != 0:
                sys.exit("failed: %s" % " ".join(command))
            cpu += usage.ru_utime + usage.ru_stime
            peak_file.seek(0)
            peak = max(peak, int(peak_file.read().split()[-1]) * 1024)
    return wall, cpu, peak


def table_names(database):
    listed = subprocess.run(["mdb-tables", "-S", "-1", database], check=True, capture_output=True, text=True)
    return [name for name in listed.stdout.split("\n") if name]


def damaged_copy(database, scratch):
    """A copy of `database` in `scratch` whose first data page past the
    middle of the file is all zeros. Returns its path."""
    damaged = os.path.join(scratch, "damaged.mdb")
    shutil.copyfile(database, damaged)
    with open(damaged, "r+b") as f:
        page_size = 2048 if f.read(0x15)[0x14] == 0 else 4096  # Jet 3 has version 0
        pages = os.path.getsize(damaged) // page_size
        for page in range(pages // 2, pages):
            f.seek(page * page_size)
            if f.read(1) == b"\x01":
                f.seek(page * page_size)
                f.write(bytes(page_size))
                return damaged
    sys.exit("%s: no data page past its middle to damage" % database)


def bench_one(cli, database, scratch, rounds, damaged=None):
    copy = os.path.join(scratch, "copy.mdb")
    tables = table_names(database)
    ways = {
        "copy": lambda: measure([["cp", "--reflink=never", database, copy], ["sync", copy]]),
        "compact": lambda: measure([[cli, "compact", database, "--output", copy]]),
        "export": lambda: measure([["mdb-export", "-b", "hex", database, t] for t in tables]),
        "dump": lambda: measure([[cli, "dump", database, "--system", "--format", "csv"]]),
    }
    if damaged:
        ways["repair"] = lambda: measure([[cli, "compact", damaged, "--output", copy]])
    order = list(ways)
    samples = {way: [] for way in ways}
    for round_number in range(rounds + 1):  # the first round warms the caches
        first = round_number % len(order)
        for way in order[first:] + order[:first]:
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
    result["dump_over_export"] = result["dump"]["wall"] / result["export"]["wall"]
    if damaged:
        result["repair_over_copy"] = result["repair"]["wall"] / result["copy"]["wall"]
    return result


def print_table(results):
    print("| database | size | copy + sync | compact (cpu) | export (cpu) | compact/copy | compact/export "
          "| peak memory copy / compact / export |")
    print("|---|---|---|---|---|---|---|---|")
    for r in results:
        print("| %s | %.1f MB | %.3f s | %.3f s (%.3f) | %.3f s (%.3f) | %.2f | %.2f | %.1f / %.1f / %.1f MB |" % (
            r["database"], r["bytes"] / 1e6, r["copy"]["wall"], r["compact"]["wall"], r["compact"]["cpu"],
            r["export"]["wall"], r["export"]["cpu"], r["compact_over_copy"], r["compact_over_export"],
            r["copy"]["peak"] / 1e6, r["compact"]["peak"] / 1e6, r["export"]["peak"] / 1e6))
    dumped = [r for r in results if "dump" in r]  # figures saved before dump was timed have none
    if dumped:
        print()
        print("| database | size | dump (cpu) | export (cpu) | dump/export | peak memory dump / export |")
        print("|---|---|---|---|---|---|")
        for r in dumped:
            print("| %s | %.1f MB | %.3f s (%.3f) | %.3f s (%.3f) | %.2f | %.1f / %.1f MB |" % (
                r["database"], r["bytes"] / 1e6, r["dump"]["wall"], r["dump"]["cpu"], r["export"]["wall"],
                r["export"]["cpu"], r["dump_over_export"], r["dump"]["peak"] / 1e6, r["export"]["peak"] / 1e6))
    repaired = [r for r in results if "repair" in r]
    if repaired:
        print()
        print("| database | size | repair (cpu) | repair/copy | peak memory repair |")
        print("|---|---|---|---|---|")
        for r in repaired:
            print("| %s | %.1f MB | %.3f s (%.3f) | %.2f | %.1f MB |" % (
                r["database"], r["bytes"] / 1e6, r["repair"]["wall"], r["repair"]["cpu"], r["repair_over_copy"],
                r["repair"]["peak"] / 1e6))


def generated_databases(args, fixtures):
    """Makes (or finds from a run before) a database of each size and shape
    asked. Returns (path, shape, grown table) for each."""
    directory = os.path.join(args.work, "morvane-generated")
    os.makedirs(directory, exist_ok=True)
    databases = []
    for shape in args.shapes.split(","):
        if shape not in SHAPES:
            sys.exit("unknown shape %s (known: %s)" % (shape, ", ".join(SHAPES)))
        fixture, table, long_values, tables = SHAPES[shape]
        large = "" if long_values == "typical" else "-" + long_values
        many = "" if tables == 1 else "-%dtables" % tables
        for size in (int(s) for s in args.generate.split(",")):
            path = os.path.join(directory, "%s%s%s-%dMB-seed%d.mdb" % (table, large, many, size, args.seed))
            if not os.path.exists(path):
                subprocess.run([args.generator, os.path.join(fixtures, fixture), path, "--table", table,
                                "--size-mb", str(size), "--seed", str(args.seed), "--long-values", long_values,
                                "--tables", str(tables)],
                               check=True, stdout=sys.stderr)
            databases.append((path, shape, table))
    return databases


def live_rows(cli, database, table):
    """The rows `table` of `database` and the copies of it the generator
    grew beside it ("<table>_2" on) hold, as `morvane-cli info` lists them."""
    info = subprocess.run([cli, "info", database], check=True, capture_output=True, text=True).stdout
    rows = None
    for line in info.splitlines():
        name, _, rest = line.strip().partition(": ")
        copy = name.startswith(table + "_") and name[len(table) + 1:].isdigit()
        if (name == table or copy) and rest.endswith(" rows"):
            rows = (rows or 0) + int(rest.split()[0])
    if rows is None:
        sys.exit("%s: no table %s" % (database, table))
    return rows


def print_growth(results):
    """Peak memory growth per live row of each shape, smallest to largest."""
    shapes = {}
    for r in results:
        if "shape" in r:
            shapes.setdefault(r["shape"], []).append(r)
    rows = []
    for shape, measured in shapes.items():
        measured.sort(key=lambda r: r["rows"])
        small, large = measured[0], measured[-1]
        if large["rows"] == small["rows"]:
            continue
        ways = [way for way in ("compact", "dump", "repair") if way in small and way in large]
        # A table of few large rows grows by a few bits a page of the file
        # (the pages each check marks), many bytes a row: both are shown.
        pages = (large["bytes"] - small["bytes"]) / PAGE_BYTES
        cells = []
        for way in ways:
            growth = large[way]["peak"] - small[way]["peak"]
            cells.append("%.1f to %.1f MB | %.1f B | %.2f B" % (small[way]["peak"] / 1e6, large[way]["peak"] / 1e6,
                                                               growth / (large["rows"] - small["rows"]), growth / pages))
        rows.append((ways, "| %s | %d to %d | %s |" % (shape, small["rows"], large["rows"], " | ".join(cells))))
    for ways, row in rows:
        print()
        print("| shape | live rows | " + " | ".join("%s peak | per live row | per 4 KB of file" % way for way in ways) + " |")
        print("|---|---|" + "---|---|---|" * len(ways))
        print(row)


def plot(results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    results = sorted(results, key=lambda r: r["bytes"])
    sizes = [r["bytes"] / 1e6 for r in results]
    figure, (times, memory) = plt.subplots(1, 2, figsize=(11, 4.2))
    labels = {"copy": "cp + sync", "compact": "morvane-cli compact", "export": "mdb-export, every table"}
    for way in ("copy", "compact", "export"):
        times.plot(sizes, [r[way]["wall"] for r in results], marker="o", label=labels[way])
        memory.plot(sizes, [r[way]["peak"] / 1e6 for r in results], marker="o", label=labels[way])
    times.plot(sizes, [r["compact"]["cpu"] for r in results], marker=".", linestyle=":", color="C1",
               label="compact, processor time")
    # The goals: within twice the copy, under 100 MB.
    times.plot(sizes, [2 * r["copy"]["wall"] for r in results], linestyle="--", color="grey", label="goal: 2 x copy")
    memory.axhline(100, linestyle="--", color="grey", label="goal: 100 MB")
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
    parser.add_argument("--generate", help="sizes in MB of databases to generate and time, e.g. 10,50,100")
    parser.add_argument("--generator", default="build/bench/generate/morvane-bench-generate")
    parser.add_argument("--shapes", default="wide", help="tables to grow, of: %s" % ", ".join(SHAPES))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--damaged", action="store_true",
                        help="also time the compaction of a damaged copy of each database (the repair path)")
    parser.add_argument("--from-json", help="time nothing: print the table (and --plot) of figures saved by --json")
    args = parser.parse_args()
    if args.from_json:
        with open(args.from_json) as saved:
            results = json.load(saved)
        print_table(results)
        print_growth(results)
        if args.plot:
            plot(results, args.plot)
        return
    for tool in ("mdb-export", "mdb-tables", "cp", "sync", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (scripts/setup --for-tests installs mdbtools)" % tool)
    databases = [(path, None, None) for path in args.databases]
    if args.generate:
        databases += generated_databases(args, fixtures)
    databases = databases or [(os.path.join(fixtures, name), None, None) for name in
                              ("jet4/jk-testV2003.mdb", "jet4/jk-bigIndexTestV2003.mdb",
                               "jet3/jk-testIndexCodesV1997.mdb")]
    results = []
    with tempfile.TemporaryDirectory(prefix="morvane-compact-bench-", dir=args.work) as scratch:
        for database, shape, table in databases:
            damaged = damaged_copy(database, scratch) if args.damaged else None
            result = bench_one(os.path.abspath(args.cli), database, scratch, args.rounds, damaged)
            if damaged:
                os.remove(damaged)
            if shape:
                result["shape"] = shape
                result["rows"] = live_rows(args.cli, database, table)
            results.append(result)
            print("done: %s" % database, file=sys.stderr)
            if args.json:  # figures so far, in case a long run is cut short
                with open(args.json, "w") as out:
                    json.dump(results, out, indent=1)
    print_table(results)
    print_growth(results)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=1)
    if args.plot:
        plot(results, args.plot)


if __name__ == "__main__":
    main()
