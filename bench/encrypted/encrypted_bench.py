#!/usr/bin/env python3
"""Times the compaction of an encrypted ACE database against the same
database unencrypted.

In one run it makes the databases it times, in a private scratch directory
(mode 0700) under --work:

  plain    morvane-bench-generate grows an ACE fixture to --size-mb
           (bench/generate)
  agile    the same file encrypted by morvane-bench-encrypt under Office
           Agile encryption (AES-256, SHA512) with the engine's own writer
           (bench/encrypt)
  rc4      the same under RC4 CryptoAPI (RC4-128, SHA1)

then compacts each with `morvane-cli compact DATABASE --output COPY` (the
encrypted ones with --password-file), in rounds that rotate which goes
first after an untimed round that reads every file into the page cache. It
reports each one's median wall time, processor time and peak resident memory
and the ratios encrypted / plain, and exits 1 when a ratio of wall time
passes --goal (1.5). The scratch directory goes at the end.
"""

import argparse
import os
import shutil
import statistics
import sys
import subprocess
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "compact"))
from compact_bench import measure  # noqa: E402

PASSWORD = "Bench-encrypted 1"


def make_databases(args, scratch):
    """Makes the plain database and its encrypted twins; returns the
    password file and {name: path}."""
    password_file = os.path.join(scratch, "passwords")
    descriptor = os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "w") as out:
        out.write(PASSWORD + "\n")
    databases = {"plain": os.path.join(scratch, "plain.accdb")}
    subprocess.run([args.generator, args.fixture, databases["plain"], "--table", args.table, "--size-mb",
                    str(args.size_mb), "--seed", str(args.seed)], check=True, stdout=sys.stderr)
    for scheme in args.schemes.split(","):
        databases[scheme] = os.path.join(scratch, scheme + ".accdb")
        subprocess.run([args.encryptor, databases["plain"], databases[scheme], "--scheme", scheme,
                        "--password-file", password_file], check=True, stdout=sys.stderr)
    return password_file, databases


def bench(args, scratch, password_file, databases):
    copy = os.path.join(scratch, "copy.accdb")
    commands = {}
    for name, database in databases.items():
        command = [args.cli, "compact", database, "--output", copy]
        commands[name] = command + (["--password-file", password_file] if name != "plain" else [])
    order = list(commands)
    samples = {name: [] for name in order}
    for round_number in range(args.rounds + 1):  # the first round warms the caches
        shift = round_number % len(order)
        for name in order[shift:] + order[:shift]:
            if os.path.exists(copy):
                os.remove(copy)
            sample = measure([commands[name]])
            if round_number > 0:
                samples[name].append(sample)
    results = {}
    for name, taken in samples.items():
        results[name] = {"bytes": os.path.getsize(databases[name]),
                         "wall": statistics.median(s[0] for s in taken),
                         "cpu": statistics.median(s[1] for s in taken),
                         "peak": statistics.median(s[2] for s in taken)}
    return results


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    fixtures = os.environ.get("MORVANE_FIXTURES", os.path.join(here, "..", "..", "..", "shared", "fixtures"))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", default="build/src/cli/morvane-cli", help="morvane-cli, built with optimisation")
    parser.add_argument("--generator", default="build/bench/generate/morvane-bench-generate")
    parser.add_argument("--encryptor", default="build/bench/encrypt/morvane-bench-encrypt")
    parser.add_argument("--fixture", default=os.path.join(fixtures, "ace", "jk-test2V2010.accdb"),
                        help="the ACE database the generator starts from")
    parser.add_argument("--table", default="MSP_PROJECTS", help="the table the generator grows")
    parser.add_argument("--size-mb", type=int, default=100)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--schemes", default="agile,rc4", help="the encryptions to time: agile, rc4 or both")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--work", default="/var/tmp", help="where the databases and copies are written")
    parser.add_argument("--goal", type=float, default=1.5, help="the largest ratio encrypted / plain allowed")
    args = parser.parse_args()
    for tool in (args.cli, args.generator, args.encryptor, "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit("cannot run %s" % tool)

    scratch = tempfile.mkdtemp(prefix="morvane-encrypted-bench-", dir=args.work)
    try:
        password_file, databases = make_databases(args, scratch)
        results = bench(args, scratch, password_file, databases)
    finally:
        shutil.rmtree(scratch)

    plain = results["plain"]
    print("| database | size | compact wall | compact cpu | peak memory | wall / plain | cpu / plain |")
    print("|---|---|---|---|---|---|---|")
    missed = []
    for name, r in results.items():
        ratio = r["wall"] / plain["wall"]
        print("| %s | %.1f MB | %.3f s | %.3f s | %.1f MB | %.2f | %.2f |" % (
            name, r["bytes"] / 1e6, r["wall"], r["cpu"], r["peak"] / 1e6, ratio, r["cpu"] / plain["cpu"]))
        if ratio > args.goal:
            missed.append(name)
    if missed:
        print("goal missed: %s above %.2fx the plain compaction" % (", ".join(missed), args.goal))
        sys.exit(1)
    print("goal met: every encrypted compaction within %.2fx the plain one" % args.goal)


if __name__ == "__main__":
    main()
