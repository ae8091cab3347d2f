#!/usr/bin/env python3
"""The sha256 of what `morvane-cli` makes of every fixture: the compacted copy
(`compact --output`) and the dump (`dump --system`, JSON and CSV).

    fixture_outputs.py --cli build/src/cli/morvane-cli record DIGESTS.json
    fixture_outputs.py --cli build/src/cli/morvane-cli compare DIGESTS.json

`record` writes the digests of one build; `compare` makes them again with
another and lists every fixture whose output changed (exit status 1 when
any did). A change to how the engine reads or compacts must leave both
alone. A copy that differs from run to run (an encrypted copy gets fresh
salts; a repaired copy holds the time of its repair) is compared by its
dump instead of its bytes: `record` compacts each fixture twice to tell.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "tools"))
from compare_readers import PASSWORDS  # noqa: E402  the fixtures' passwords, by file name


def fixtures(top):
    for folder in sorted(os.listdir(top)):
        path = os.path.join(top, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if name.endswith((".mdb", ".accdb")):
                yield os.path.join(folder, name)


def run(cli, args):
    done = subprocess.run([cli] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.returncode, done.stdout


def digest(data):
    return hashlib.sha256(data).hexdigest()


def password_args(name):
    password = PASSWORDS.get(os.path.basename(name))
    return ["--password", password] if password else []


def dumps(cli, path, name):
    out = {}
    for form in ("json", "csv"):
        status, text = run(cli, ["dump", path, "--system", "--format", form] + password_args(name))
        out["dump-" + form] = digest(text) if status == 0 else "failed"
    return out


def copy_digest(cli, path, name, work, round_):
    copy = os.path.join(work, "copy-%d-%s" % (round_, os.path.basename(name)))
    status, _ = run(cli, ["compact", path, "--output", copy] + password_args(name))
    if status != 0:
        return "failed", None
    with open(copy, "rb") as f:
        data = f.read()
    return digest(data), copy


def outputs(cli, top, name, work, twice):
    path = os.path.join(top, name)
    result = dumps(cli, path, name)
    first, copy = copy_digest(cli, path, name, work, 1)
    result["copy"] = first
    if copy:
        # A copy that varies is judged by what it holds.
        result["copy-dump"] = dumps(cli, copy, name)["dump-json"]
        if twice:
            second, _ = copy_digest(cli, path, name, work, 2)
            result["copy-varies"] = second != first
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--fixtures", default=os.environ.get("MORVANE_FIXTURES", "../shared/fixtures"))
    parser.add_argument("action", choices=["record", "compare"])
    parser.add_argument("digests")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o700)
        if args.action == "record":
            table = {}
            for name in fixtures(args.fixtures):
                table[name] = outputs(args.cli, args.fixtures, name, work, True)
                for f in os.listdir(work):
                    os.unlink(os.path.join(work, f))
            with open(args.digests, "w") as f:
                json.dump(table, f, indent=1, sort_keys=True)
                f.write("\n")
            print("%d fixtures recorded" % len(table))
            return 0
        with open(args.digests) as f:
            table = json.load(f)
        changed = 0
        for name, before in sorted(table.items()):
            after = outputs(args.cli, args.fixtures, name, work, False)
            for f in os.listdir(work):
                os.unlink(os.path.join(work, f))
            keys = ["dump-json", "dump-csv", "copy-dump"]
            if not before.get("copy-varies"):
                keys.append("copy")
            differ = [k for k in keys if before.get(k) != after.get(k)]
            if differ:
                changed += 1
                print("%s: %s changed" % (name, ", ".join(differ)))
        print("%d of %d fixtures changed" % (changed, len(table)))
        return 1 if changed else 0


if __name__ == "__main__":
    sys.exit(main())
