#!/usr/bin/env python3
"""Compares what `morvane-cli dump` prints of Jet databases with what two
independent readers, mdb-reader and mdbtools, print of the same files: the
user tables, their columns (name and type, in order), their row counts and
every value.

    compare_readers.py --cli MORVANE_CLI PATH...   ours against both readers
    compare_readers.py --readers-only PATH...      mdb-reader against mdbtools

PATH is a database or a directory, whose *.mdb and *.accdb files are all
compared; a
relative PATH is taken inside the fixtures directory ($MORVANE_FIXTURES, else
--fixtures). Every
value goes through tests/tools/normalize.py, which holds the one rule per
column type. Exit status: 0 all agree, 1 a disagreement or a reader failed
(each is printed), 77 the fixtures directory does not exist.
"""

import argparse
import collections
import json
import os
import pathlib
import re
import subprocess
import sys

import normalize
from normalize import MDB_READER, MDBTOOLS, OURS

TOOLS_DIR = pathlib.Path(__file__).resolve().parent
MDB_READER_SCRIPT = TOOLS_DIR / "mdb-reader" / "dump.mjs"
SKIP = 77

# Databases that need a password to be read, by file name.
PASSWORDS = {
    "mr-V2003-with-password.mdb": "password",
    "mr-agile-encrypted.accdb": "password",
    "je-db2007-enc.accdb": "Test123",
    "je-db2013-enc.accdb": "1234",
    "je-db-nonstandard.accdb": "password",
}

MDBTOOLS_LACKS_OFFICE_ENCRYPTION = "mdbtools reads no Office-encrypted database"

# Databases a reader cannot read at all, by file name: that reader is left
# out for them, for the reason given.
UNREADABLE = {
    "mr-agile-encrypted.accdb": {MDBTOOLS: MDBTOOLS_LACKS_OFFICE_ENCRYPTION},
    "je-db2007-enc.accdb": {
        MDBTOOLS: MDBTOOLS_LACKS_OFFICE_ENCRYPTION,
        MDB_READER: "mdb-reader fails on Agile encryption with SHA-1 ('The value of \"end\" is out "
                    "of range. It must be >= 0 && <= 20. Received 32')",
    },
    "je-db2013-enc.accdb": {MDBTOOLS: MDBTOOLS_LACKS_OFFICE_ENCRYPTION},
    "je-db-nonstandard.accdb": {
        MDBTOOLS: MDBTOOLS_LACKS_OFFICE_ENCRYPTION,
        MDB_READER: "mdb-reader reads RC4 CryptoAPI encryption only with RC4, not the AES this "
                    "provider names ('Not implemented yet')",
    },
    "jk-unsupportedFieldsTestV2007.accdb": {
        MDB_READER: "mdb-reader refuses the whole file for its columns of types 0x46 and 0x47, "
                    "which no reader knows ('Unsupported column type')",
    },
}

# How many differing rows of one table are printed before "...".
ROWS_SHOWN = 5


class ReaderFailed(Exception):
    pass


class Table:
    """One table as a reader printed it, its values made canonical."""

    def __init__(self, name, columns, rows, calculated=()):
        self.name = name
        self.columns = columns  # [(name, our type name)]
        self.rows = rows        # [tuple of canonical values]
        # ACE calculated columns (ours marks them): mdb-reader and mdbtools
        # read the wrapper Access stores around the result as if it were the
        # value, so neither can be compared on them.
        self.calculated = set(calculated)


def _run(reader, command):
    try:
        result = subprocess.run(command, capture_output=True)
    except FileNotFoundError:
        raise ReaderFailed(f"{reader}: {command[0]} is not installed") from None
    if result.returncode != 0:
        message = result.stderr.decode("utf-8", "replace").strip()
        raise ReaderFailed(f"{reader} failed (exit {result.returncode}): {message}")
    try:
        return result.stdout.decode("utf-8")
    except UnicodeDecodeError as error:
        raise ReaderFailed(f"{reader} printed invalid UTF-8: {error}") from None


def _tables_from_json(reader, document):
    tables = {}
    for table in document["tables"]:
        columns = [(c["name"], normalize.column_type(reader, c["type"])) for c in table["columns"]]
        rows = []
        for raw_row in table["rows"]:
            if len(raw_row) != len(columns):
                raise normalize.NotUnderstood(
                    f"{reader}: table {table['name']}: a row of {len(raw_row)} values "
                    f"for {len(columns)} columns")
            rows.append(tuple(normalize.canonical(type_name, reader, raw)
                              for (_, type_name), raw in zip(columns, raw_row)))
        calculated = [c["name"] for c in table["columns"] if c.get("calculated")]
        tables[table["name"]] = Table(table["name"], columns, rows, calculated)
    return tables


def read_ours(cli, path):
    command = [cli, "dump", str(path), "--format", "json"]
    if path.name in PASSWORDS:
        command += ["--password", PASSWORDS[path.name]]
    return _tables_from_json(OURS, json.loads(_run(OURS, command)))


def read_mdb_reader(path):
    command = ["node", str(MDB_READER_SCRIPT), str(path)]
    if path.name in PASSWORDS:
        command += ["--password", PASSWORDS[path.name]]
    return _tables_from_json(MDB_READER, json.loads(_run(MDB_READER, command)))


_SCHEMA_TABLE = re.compile(r"^CREATE TABLE \[(.*)\]$")
_SCHEMA_COLUMN = re.compile(r"^\t\[(.*)\]\t+(.+?)(?: \([0-9, ]+\))?(?: NOT NULL)?,?\s*$")


def _mdbtools_columns(path):
    """{table: [(column, type)]} from mdb-schema's Access dialect."""
    schema = _run(MDBTOOLS, ["mdb-schema", "--no-indexes", "--no-relations", str(path), "access"])
    columns, current = {}, None
    for line in schema.splitlines():
        table = _SCHEMA_TABLE.match(line)
        column = _SCHEMA_COLUMN.match(line)
        if table:
            current = columns.setdefault(table.group(1), [])
        elif column and current is not None:
            current.append((column.group(1), normalize.column_type(MDBTOOLS, column.group(2))))
        elif line.startswith(");"):
            current = None
    return columns


def _csv_records(text):
    """Records of mdb-export's CSV as lists of (text, was_quoted). A null is
    the only empty field mdb-export leaves unquoted, so quoting must be kept."""
    records, record, field, quoted = [], [], [], False
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == '"' and not field and not quoted:
            quoted, i = True, i + 1
            while True:
                if i >= n:
                    raise normalize.NotUnderstood("mdb-export CSV: unterminated quote")
                if text[i] == '"':
                    if i + 1 < n and text[i + 1] == '"':
                        field.append('"')
                        i += 2
                        continue
                    i += 1
                    break
                field.append(text[i])
                i += 1
            continue
        if c in ",\n":
            record.append(("".join(field), quoted))
            field, quoted = [], False
            if c == "\n":
                records.append(record)
                record = []
        else:
            field.append(c)
        i += 1
    if field or record:
        record.append(("".join(field), quoted))
        records.append(record)
    return records


def read_mdbtools(path):
    listed = _run(MDBTOOLS, ["mdb-tables", "-1", str(path)]).splitlines()
    schema = _mdbtools_columns(path)
    tables = {}
    for name in filter(None, listed):
        if name not in schema:
            raise ReaderFailed(f"mdbtools: mdb-schema printed no table {name!r}")
        columns = schema[name]
        date_format = "%Y-%m-%dT%H:%M:%S"
        csv = _run(MDBTOOLS, ["mdb-export", "-b", "hex", "-D", date_format,
                              "-T", date_format, str(path), name])
        records = _csv_records(csv)
        header = [text for text, _ in records[0]] if records else []
        if header != [c for c, _ in columns]:
            raise normalize.NotUnderstood(
                f"mdbtools: table {name}: mdb-export header {header} differs from "
                f"mdb-schema's columns {[c for c, _ in columns]}")
        rows = []
        for record in records[1:]:
            if len(record) != len(columns):
                raise normalize.NotUnderstood(f"mdbtools: table {name}: record {record}")
            rows.append(tuple(
                None if text == "" and not quoted else normalize.canonical(type_name, MDBTOOLS, text)
                for (_, type_name), (text, quoted) in zip(columns, record)))
        tables[name] = Table(name, columns, rows)
    return tables


def _row_text(row):
    return "[" + ", ".join("null" if v is None else json.dumps(v, ensure_ascii=False)
                           for v in row) + "]"


def compare(left_name, left, right_name, right):
    """Differences between two readers' tables, as lines of text."""
    problems = []
    for name in sorted(set(left) - set(right)):
        problems.append(f"table {name!r}: printed by {left_name} only")
    for name in sorted(set(right) - set(left)):
        problems.append(f"table {name!r}: printed by {right_name} only")
    with_mdbtools = MDBTOOLS in (left_name, right_name)
    for name in sorted(set(left) & set(right)):
        a, b = left[name], right[name]
        # A calculated column's type is the type of its stored results in
        # ours, its declared type in the others: only its name is compared.
        calculated = a.calculated | b.calculated
        if [(c, None if c in calculated else t) for c, t in a.columns] != \
                [(c, None if c in calculated else t) for c, t in b.columns]:
            problems.append(f"table {name!r}: columns differ:\n"
                            f"    {left_name}: {a.columns}\n    {right_name}: {b.columns}")
            continue
        types = [t for _, t in a.columns]
        unread = normalize.UNREAD_TYPES[left_name] | normalize.UNREAD_TYPES[right_name]
        compared = [i for i, (column, t) in enumerate(a.columns)
                    if t not in unread and column not in calculated]

        def comparable(rows):
            if not with_mdbtools:
                return [tuple(row[i] for i in compared) for row in rows]
            return [tuple(normalize.coarse(types[i], row[i]) for i in compared) for row in rows]

        # Rows are compared as multisets: a Jet table has no row order of its
        # own, and the readers visit pages and forwarded (overflow) rows each
        # in their own way. Every row must still be there exactly as often.
        a_rows = collections.Counter(comparable(a.rows))
        b_rows = collections.Counter(comparable(b.rows))
        if a_rows == b_rows:
            continue
        problems.append(f"table {name!r}: {len(a.rows)} rows from {left_name}, "
                        f"{len(b.rows)} from {right_name}; columns compared "
                        f"{[a.columns[i][0] for i in compared]}")
        for reader, only in ((left_name, a_rows - b_rows), (right_name, b_rows - a_rows)):
            shown = sorted(only.elements(), key=_row_text)
            for row in shown[:ROWS_SHOWN]:
                problems.append(f"    only {reader}: {_row_text(row)}")
            if len(shown) > ROWS_SHOWN:
                problems.append(f"    only {reader}: ... {len(shown) - ROWS_SHOWN} more")
    return problems


def compare_file(path, cli):
    """Problems found with one database: empty when all readers agree."""
    readers = {}
    problems = []
    sources = [(MDB_READER, lambda: read_mdb_reader(path)), (MDBTOOLS, lambda: read_mdbtools(path))]
    if cli:
        sources.insert(0, (OURS, lambda: read_ours(cli, path)))
    unable = UNREADABLE.get(path.name, {})
    sources = [(name, read) for name, read in sources if name not in unable]
    for name, read in sources:
        try:
            readers[name] = read()
        except (ReaderFailed, normalize.NotUnderstood, json.JSONDecodeError, KeyError) as error:
            problems.append(f"{name}: {type(error).__name__}: {error}")
    if problems:
        return problems, readers
    pairs = [(OURS, MDB_READER), (OURS, MDBTOOLS)] if cli else [(MDB_READER, MDBTOOLS)]
    for left, right in pairs:
        if left not in readers or right not in readers:
            continue
        problems += [f"{left} vs {right}: {p}" for p in compare(left, readers[left], right, readers[right])]
    return problems, readers


def _databases(paths):
    for path in paths:
        path = pathlib.Path(path)
        if path.is_dir():
            yield from sorted([*path.glob("*.mdb"), *path.glob("*.accdb")])
        else:
            yield path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    which = parser.add_mutually_exclusive_group(required=True)
    which.add_argument("--cli", help="the morvane-cli program to check")
    which.add_argument("--readers-only", action="store_true",
                       help="compare mdb-reader with mdbtools only (tests the normaliser)")
    parser.add_argument("--fixtures", help="the fixtures directory when $MORVANE_FIXTURES is not set")
    parser.add_argument("paths", nargs="+", metavar="PATH")
    options = parser.parse_args()

    fixtures = pathlib.Path(os.environ.get("MORVANE_FIXTURES") or options.fixtures or ".")
    if not fixtures.is_dir():
        if os.environ.get("MORVANE_FIXTURES_REQUIRED"):
            print(f"error: no fixtures at {fixtures}, and MORVANE_FIXTURES_REQUIRED is set")
            return 1
        print(f"SKIP: no fixtures at {fixtures} (set MORVANE_FIXTURES)")
        return SKIP
    paths = [fixtures / p for p in options.paths]
    missing = [str(p) for p in paths if not p.exists()]
    if missing:
        print(f"error: no such database or directory: {', '.join(missing)}")
        return 1
    if not (MDB_READER_SCRIPT.parent / "node_modules" / "mdb-reader").is_dir():
        print(f"error: mdb-reader is not installed: run `npm ci` in {MDB_READER_SCRIPT.parent}")
        return 1

    failures = 0
    for path in _databases(paths):
        problems, readers = compare_file(path, options.cli)
        if problems:
            failures += 1
            print(f"FAIL {path}")
            for problem in problems:
                print(f"  {problem}")
        else:
            tables = next(iter(readers.values()))
            rows = sum(len(t.rows) for t in tables.values())
            print(f"ok   {path}: {len(tables)} tables, {rows} rows agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
