#!/usr/bin/env python3
"""Reads every row of every table of a Jet database, system tables included,
through `morvane-cli dump --format csv --system` (one process) and through
mdbtools (`mdb-tables`, then one `mdb-export` per table, as mdbtools reads a
whole database), in the same run, and reports the time of each and the
ratio. Output goes to /dev/null for both.

    read_bench.py --cli PATH [--rounds N] [--table T] [DATABASE...]

With --table, only table T is read, by one process each: that compares the
reading of rows without mdbtools' cost of one process per table.

Without DATABASE: the largest Jet 3/4 fixture ($MORVANE_FIXTURES, else
../shared/fixtures beside the checkout). Each round runs both readers once,
alternating which goes first; the median of the rounds is reported.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import time

TOP = pathlib.Path(__file__).resolve().parents[2]


def largest_fixture():
    fixtures = pathlib.Path(os.environ.get("MORVANE_FIXTURES") or TOP.parent / "shared" / "fixtures")
    files = [f for d in ("jet3", "jet4") for f in (fixtures / d).glob("*.mdb")]
    if not files:
        sys.exit(f"no Jet fixtures under {fixtures}")
    return max(files, key=lambda f: f.stat().st_size)


def timed(commands):
    start = time.perf_counter()
    for command in commands:
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def bench(cli, database, rounds, table):
    if table:
        tables = [table]
        ours = [[cli, "dump", str(database), "--format", "csv", "--system", "--table", table]]
        theirs = [["mdb-export", "-b", "hex", str(database), table]]
    else:
        tables = subprocess.run(["mdb-tables", "-S", "-1", str(database)], capture_output=True,
                                text=True, check=True).stdout.split("\n")
        tables = [t for t in tables if t]
        ours = [[cli, "dump", str(database), "--format", "csv", "--system"]]
        # mdb-tables is part of mdbtools' reading of the whole database.
        theirs = [["mdb-tables", "-S", "-1", str(database)]] + \
                 [["mdb-export", "-b", "hex", str(database), t] for t in tables]
    timed(ours), timed(theirs)  # warm the page cache for both
    ours_times, theirs_times = [], []
    for round_number in range(rounds):
        pair = [(ours, ours_times), (theirs, theirs_times)]
        for commands, times in (pair if round_number % 2 == 0 else pair[::-1]):
            times.append(timed(commands))
    return len(tables), statistics.median(ours_times), statistics.median(theirs_times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", required=True, help="morvane-cli, built with optimisation")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--table", help="read only this table")
    parser.add_argument("databases", nargs="*", type=pathlib.Path)
    options = parser.parse_args()
    for database in options.databases or [largest_fixture()]:
        tables, ours, theirs = bench(options.cli, database, options.rounds, options.table)
        print(f"{database.name} ({database.stat().st_size} bytes, {tables} tables): "
              f"dump {ours * 1000:.1f} ms, mdb-export {theirs * 1000:.1f} ms, "
              f"mdb-export / dump = {theirs / ours:.2f}")


if __name__ == "__main__":
    main()
