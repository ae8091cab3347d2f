#!/usr/bin/env python3
"""Times `morvane-cli search` against GNU find doing the same walk and filter.

Builds a tree of DIRS directories holding FILES files in all (by default
20,000 and 200,000): in every directory a few database files below the size
threshold (some with upper-case extensions, which the search's mask takes
whatever their case), many files that do not fit the mask, and, spread over
the tree, a few sparse databases above the threshold. Then, in one run and
alternating between the two, it times

  morvane-cli search TREE --mask '*.mdb' --min-mb 20
  find TREE -name '.*' -type d -prune -o -iname '*.mdb' -type f -size +20971519c -print

(find skips hidden directories and takes files of 20 MiB or more, as the
search does), checks that both list the same files, and reports for each the
median wall time and processor time (user and system), the ratios of both,
and the peak memory. On a shared machine the processor time is the steadier
figure. With --small it
also searches a tree a tenth the size, to show that the search's memory does
not grow with the tree.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

THRESHOLD_BYTES = 20 * 1024 * 1024
NOT_MATCHING = ["notes.txt", "report.doc", "shop.ldb", "backup.mdb.bak", "image.png",
                "readme", "data.mdbx"]
MATCHING_SMALL = ["orders.mdb", "Customers.MDB", "stock.Mdb"]


def build_tree(root, dirs, files, big):
    """Top directories of ~1,000 subdirectories each; files spread evenly."""
    top_count = max(1, dirs // 1000)
    per_top = dirs // top_count - 1
    directories = []
    for t in range(top_count):
        top = os.path.join(root, "Dept%02d" % t)
        os.mkdir(top)
        directories.append(top)
        for s in range(per_top):
            sub = os.path.join(top, "year%04d" % s)
            os.mkdir(sub)
            directories.append(sub)
    names = MATCHING_SMALL + NOT_MATCHING
    made = 0
    for index, directory in enumerate(directories):
        count = files // len(directories) + (1 if index < files % len(directories) else 0)
        for n in range(count):
            base = names[n % len(names)]
            name = base if n < len(names) else "%d-%s" % (n, base)
            path = os.path.join(directory, name)
            with open(path, "wb") as f:
                if name.lower().endswith(".mdb"):
                    f.write(b"\0" * (n * 37 % 4096))
            made += 1
    # The few large ones: sparse, so they cost no disk.
    step = max(1, len(directories) // big)
    for i in range(big):
        path = os.path.join(directories[i * step], "Archive%03d.mdb" % i)
        with open(path, "wb") as f:
            f.truncate(THRESHOLD_BYTES + (0 if i % 4 == 0 else i * 4096))
        made += 1
    return len(directories), made


class Measurement:
    def __init__(self, wall, cpu, peak_kib, output):
        self.wall, self.cpu, self.peak_kib, self.output = wall, cpu, peak_kib, output


def run_once(command):
    """Runs `command` under GNU time: a child forked from this Python would
    carry the interpreter's memory into its peak, one forked from time does
    not."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", report.name] + command,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("%s failed: %s" % (command[0], done.stderr.decode(errors="replace")))
        user, system, peak = report.read().split()
    return Measurement(wall, float(user) + float(system), int(peak), done.stdout)


def commands(cli, tree):
    ours = [cli, "search", tree, "--mask", "*.mdb", "--min-mb", "20"]
    theirs = ["find", tree, "-name", ".*", "-type", "d", "-prune", "-o",
              "-iname", "*.mdb", "-type", "f", "-size", "+%dc" % (THRESHOLD_BYTES - 1), "-print"]
    return ours, theirs


def measure(cli, tree, runs):
    ours, theirs = commands(cli, tree)
    # One warm-up each, which also checks that both find the same files.
    our_list = run_once(ours).output
    their_list = run_once(theirs).output
    if sorted(our_list.splitlines()) != sorted(their_list.splitlines()):
        sys.exit("the two lists differ:\n%s\n---\n%s" % (our_list.decode(), their_list.decode()))
    results = {"ours": [], "find": []}
    for _ in range(runs):  # alternating, so that a change in the machine's load hits both
        results["ours"].append(run_once(ours))
        results["find"].append(run_once(theirs))
    summary = {}
    for name, runs_of in results.items():
        summary[name] = (statistics.median(m.wall for m in runs_of), statistics.median(m.cpu for m in runs_of),
                         max(m.peak_kib for m in runs_of))
    return summary, len(our_list.splitlines())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", required=True, help="path to morvane-cli")
    parser.add_argument("--dirs", type=int, default=20000)
    parser.add_argument("--files", type=int, default=200000)
    parser.add_argument("--big", type=int, default=40, help="matching files above the threshold")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--small", action="store_true", help="also search a tree a tenth the size")
    parser.add_argument("--workdir", default=None, help="where to build the trees (default: $TMPDIR)")
    args = parser.parse_args()

    sizes = [(args.dirs, args.files, args.big)]
    if args.small:
        sizes.append((args.dirs // 10, args.files // 10, max(1, args.big // 10)))
    for dirs, files, big in sizes:
        root = tempfile.mkdtemp(prefix="morvane-search-bench-", dir=args.workdir)
        try:
            made_dirs, made_files = build_tree(root, dirs, files, big)
            summary, found = measure(args.cli, root, args.runs)
            print("tree: %d directories, %d files, %d found; medians of %d runs" %
                  (made_dirs, made_files, found, args.runs))
            for name, label in (("ours", "morvane-cli search"), ("find", "find")):
                wall, cpu, peak = summary[name]
                print("  %-18s  wall %.3f s  cpu %.3f s  peak %d KiB" % (label, wall, cpu, peak))
            print("  ratio search/find  wall %.2f  cpu %.2f" % (summary["ours"][0] / summary["find"][0],
                                                              summary["ours"][1] / summary["find"][1]))
        finally:
            shutil.rmtree(root)


if __name__ == "__main__":
    main()
