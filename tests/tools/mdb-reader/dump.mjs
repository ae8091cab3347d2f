// Prints a Jet database as mdb-reader reads it, as one JSON object on
// standard output, for tests/tools/compare_readers.py to set beside the other
// readers. Values are passed on as close to what mdb-reader returns as JSON
// allows; all interpretation (precision, date rules, text forms) happens in
// the comparison's normaliser, not here.
//
//   node dump.mjs FILE [--password P] [--system]
//
// Output: {"tables":[{"name":..,"columns":[{"name":..,"type":..,"scale":..}],
//          "rows":[[..],..]}]}
// Value forms: null, booleans, numbers and strings as read; "NaN",
// "Infinity", "-Infinity" for non-finite numbers (JSON has none); a date as
// {"epochMs": N} (mdb-reader's Date, milliseconds since 1970-01-01 UTC);
// a Buffer as {"hex": ".."}; a bigint as {"bigint": ".."}.
// Complex (ACE attachment and multi-valued) columns are listed but not read:
// mdb-reader reads only attachments, as lists of files, never the id the row
// stores; their values are printed as null, and the comparison leaves them out.
// On failure: one line on standard error, exit status 1.
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

function parseArguments(argv) {
  const options = { file: null, password: undefined, system: false };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === "--password") options.password = argv[++i];
    else if (argv[i] === "--system") options.system = true;
    else if (options.file === null) options.file = argv[i];
    else throw new Error(`unexpected argument ${argv[i]}`);
  }
  if (options.file === null) throw new Error("usage: dump.mjs FILE [--password P] [--system]");
  return options;
}

function toJsonValue(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === "number" && !Number.isFinite(value)) return String(value);
  if (value instanceof Date) {
    const ms = value.getTime();
    return Number.isNaN(ms) ? { epochMs: null } : { epochMs: ms };
  }
  if (Buffer.isBuffer(value)) return { hex: value.toString("hex") };
  if (typeof value === "bigint") return { bigint: value.toString() };
  return value;
}

function dumpTable(table) {
  const columns = table.getColumns().map((c) => {
    const column = { name: c.name, type: c.type };
    if (c.scale !== undefined) column.scale = c.scale;
    return column;
  });
  const read = columns.filter((c) => c.type !== "complex").map((c) => c.name);
  const rows = table.getData({ columns: read }).map((row) => columns.map((c) => toJsonValue(row[c.name])));
  return { name: table.name, columns, rows };
}

try {
  const options = parseArguments(process.argv.slice(2));
  const reader = new MDBReader(readFileSync(options.file), { password: options.password });
  const names = reader.getTableNames({ normalTables: true, systemTables: options.system });
  const tables = names.map((name) => dumpTable(reader.getTable(name)));
  process.stdout.write(JSON.stringify({ tables }) + "\n");
} catch (error) {
  process.stderr.write(`mdb-reader: ${error.message}\n`);
  process.exit(1);
}
