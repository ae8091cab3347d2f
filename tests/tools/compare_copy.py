#!/usr/bin/env python3
"""Checks that two independent readers, mdbtools and mdb-reader, print the
same of a compacted copy as of its source: the same table list (system tables
included), the same schema with indexes and relationships, the same rows of
every table, the same queries. A copy must read exactly as its source did, so
the printed texts are compared as they are, with no normalising. The one
thing a compaction changes on purpose, the ids of tables (the page numbers of
their definitions), leaves out the system tables that store them.

    compare_copy.py SOURCE COPY [--password P]

Exit status: 0 the same, 1 a difference or a reader failed (each printed).
"""

import argparse
import json
import pathlib
import sys

from compare_readers import MDB_READER_SCRIPT, ReaderFailed, _csv_records, _run
from normalize import MDB_READER, MDBTOOLS

# System tables with a column of table ids, which the copy renumbers.
HOLDING_TABLE_IDS = {"MSysObjects", "MSysACEs", "MSysNavPaneObjectIDs",
                     "MSysNavPaneGroupToObjects", "MSysNavPaneGroups", "MSysComplexColumns"}

# Columns both readers print as the long-value pointer their rows store, by
# file and table: ACE calculated columns with a memo result, which neither
# reader knows to be long values. A compaction moves long values, so their
# pointers change by design; these columns are left out of both texts.
POINTER_COLUMNS = {"jk-calcFieldTestV2010.accdb": {"Table1": "AllNames"}}


def _without_csv_column(text, column):
    records = _csv_records(text)
    at = [field for field, _ in records[0]].index(column)
    return repr([record[:at] + record[at + 1:] for record in records])


def _without_json_column(text, table_name, column):
    document = json.loads(text)
    for table in document["tables"]:
        if table["name"] == table_name:
            at = [c["name"] for c in table["columns"]].index(column)
            del table["columns"][at]
            for row in table["rows"]:
                del row[at]
    return json.dumps(document)


def printed(path, password):
    """What the readers print of one database: {what was asked: text}."""
    texts = {}

    def run(reader, label, command):
        # A reader that cannot read the source must fail alike on the copy
        # (mdb-reader refuses column types it does not know).
        try:
            texts[label] = _run(reader, command)
        except ReaderFailed as error:
            texts[label] = f"(failed: {error})"
        return texts[label]

    tables = run(MDBTOOLS, "mdb-tables -S", ["mdb-tables", "-1", "-S", str(path)]).splitlines()
    run(MDBTOOLS, "mdb-schema", ["mdb-schema", str(path)])
    for table in filter(lambda name: name and name not in HOLDING_TABLE_IDS, tables):
        run(MDBTOOLS, f"mdb-export {table}", ["mdb-export", "-b", "hex", str(path), table])
    queries = run(MDBTOOLS, "mdb-queries -L", ["mdb-queries", "-1", "-L", str(path)]).splitlines()
    for query in filter(None, queries):
        run(MDBTOOLS, f"mdb-queries {query}", ["mdb-queries", str(path), query])
    command = ["node", str(MDB_READER_SCRIPT), str(path)]
    if password is not None:
        command += ["--password", password]
    run(MDB_READER, "mdb-reader", command)
    for table, column in POINTER_COLUMNS.get(pathlib.Path(path).name, {}).items():
        texts[f"mdb-export {table}"] = _without_csv_column(texts[f"mdb-export {table}"], column)
        texts["mdb-reader"] = _without_json_column(texts["mdb-reader"], table, column)
    return texts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source")
    parser.add_argument("copy")
    parser.add_argument("--password")
    options = parser.parse_args()
    source = printed(options.source, options.password)
    copy = printed(options.copy, options.password)
    differences = [label for label in source if source[label] != copy.get(label)]
    differences += [label for label in copy if label not in source]
    for label in differences:
        print(f"FAIL {label} prints differently for {options.copy} than for {options.source}")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
