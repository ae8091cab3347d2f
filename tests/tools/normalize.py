"""Turns what each Jet reader prints into one canonical form, type by type.

Three readers describe the same database in their own words: `morvane-cli
dump --format json` (ours), mdb-reader (through mdb-reader/dump.mjs) and
mdbtools (`mdb-schema` and `mdb-export` CSV). Everything that knows how a
reader writes a value lives in this file, in one class per column type, so a
rule is stated once and applies to all three readers alike:

    canonical(reader, raw)  the value as a comparable Python object
    coarse(value)           the value at the precision mdbtools can print;
                            applied to BOTH sides of any comparison that
                            involves mdbtools, never to one side only

Canonical values are None (null), bool, int or str.
"""

import datetime
import decimal
import math
import re
import struct

OURS = "ours"
MDB_READER = "mdb-reader"
MDBTOOLS = "mdbtools"


class NotUnderstood(Exception):
    """A reader printed something this normaliser has no rule for."""


def _require(condition, what, raw):
    if not condition:
        raise NotUnderstood(f"{what}: {raw!r}")


def _non_finite(raw):
    """The canonical text of NaN and the infinities, or None for a finite value.

    Ours and mdb-reader.dump.mjs both print them as JSON strings; mdbtools
    prints C's printf forms."""
    spelled = {"NaN": "NaN", "nan": "NaN", "-nan": "NaN",
               "Infinity": "Infinity", "inf": "Infinity",
               "-Infinity": "-Infinity", "-inf": "-Infinity"}
    return spelled.get(raw) if isinstance(raw, str) else None


class Boolean:
    name = "boolean"

    @staticmethod
    def canonical(reader, raw):
        if reader == MDBTOOLS:  # mdb-export without -B prints 1 and 0
            _require(raw in ("0", "1"), "mdbtools boolean", raw)
            return raw == "1"
        _require(isinstance(raw, bool), f"{reader} boolean", raw)
        return raw

    @staticmethod
    def coarse(value):
        return value


class Integral:
    """Byte, Integer, Long, ACE's Large Number (bigint) and the id a complex
    column stores: exact integers everywhere. mdb-reader hands a bigint over
    as {"bigint": text}."""

    def __init__(self, name, low, high):
        self.name, self.low, self.high = name, low, high

    def canonical(self, reader, raw):
        if reader == MDBTOOLS:
            _require(re.fullmatch(r"-?\d+", raw), "mdbtools integer", raw)
            raw = int(raw)
        if reader == MDB_READER and isinstance(raw, dict) and "bigint" in raw:
            raw = int(raw["bigint"])
        _require(isinstance(raw, int) and not isinstance(raw, bool),
                 f"{reader} {self.name}", raw)
        _require(self.low <= raw <= self.high, f"{reader} {self.name} out of range", raw)
        return raw

    @staticmethod
    def coarse(value):
        return value


class ExactDecimal:
    """Currency and Decimal (numeric): compared by value, as exact decimals.

    Trailing fraction zeros are not compared: mdbtools prints a numeric
    column's value without padding it to the column's scale, the others pad."""

    def __init__(self, name):
        self.name = name

    def canonical(self, reader, raw):
        _require(isinstance(raw, str) and re.fullmatch(r"-?\d+(\.\d+)?", raw),
                 f"{reader} {self.name}", raw)
        value = decimal.Decimal(raw)
        if value == 0:
            return "0"  # "-0.0000" and "0" are the same amount
        return format(value.normalize(), "f")

    @staticmethod
    def coarse(value):
        return value


class Floating:
    """Single and Double.

    The canonical text is the shortest that reads back to the same value at
    the column's precision. mdb-reader hands a Single over widened to a
    double (1.100000023841858), ours prints it at single precision (1.1):
    both narrow to the same 32-bit value. mdbtools prints a Single with 8 and
    a Double with 16 significant digits ("%.8g", "%.16g"), which cannot hold
    every value: comparisons with mdbtools round both sides to that many
    digits (`coarse`)."""

    def __init__(self, name, pack_format, mdbtools_digits):
        self.name = name
        self.pack_format = pack_format
        self.mdbtools_digits = mdbtools_digits

    def _narrow(self, number):
        return struct.unpack(self.pack_format, struct.pack(self.pack_format, number))[0]

    def _shortest(self, number):
        if self.pack_format == "<d":
            return repr(number)
        for digits in range(1, 10):
            text = f"{number:.{digits}g}"
            if self._narrow(float(text)) == number:
                return text
        raise AssertionError("a 32-bit float always reads back from 9 digits")

    def canonical(self, reader, raw):
        special = _non_finite(raw)
        if special:
            return special
        if reader == MDBTOOLS:
            _require(isinstance(raw, str), "mdbtools number", raw)
            try:
                raw = float(raw)
            except ValueError:
                raise NotUnderstood(f"mdbtools {self.name}: {raw!r}") from None
        _require(isinstance(raw, (int, float)) and not isinstance(raw, bool),
                 f"{reader} {self.name}", raw)
        number = self._narrow(float(raw))
        if number == 0:
            return "0"  # -0.0 and 0.0: Jet stores both, no reader tells them apart
        return self._shortest(number)

    def coarse(self, value):
        if value in ("NaN", "Infinity", "-Infinity"):
            return value
        return f"{float(value):.{self.mdbtools_digits}g}"


# Dates are days since 1899-12-30 as a double. Access reads a negative
# value's fraction as a positive time of day (-1.25 is 1899-12-29 06:00).
_DAY_MS = 86_400_000
_ZERO_DAY = datetime.date(1899, 12, 30)
_EPOCH_1970_IN_JET_DAYS = 25569
_ISO = re.compile(r"(\d{4,})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{3}))?")


class DateTime:
    """Canonical form: "YYYY-MM-DDTHH:MM:SS" with ".mmm" when the
    milliseconds are not zero, as our dump prints it.

    mdb-reader gives a JavaScript Date: milliseconds since 1970 computed as
    round((d - 25569) * 86400000), so a negative d with a fraction comes out
    as a continuous instant (1899-12-28 18:00 for -1.25); the Access reading
    is recovered from that instant in whole milliseconds. mdbtools prints
    whole seconds (rounded half up, through `-T`), so comparisons with it
    round the milliseconds of both sides (`coarse`). mdbtools cannot print a
    date before 1899-12-30 at all (it prints the impossible
    "1900-01-00T00:00:00" instead): for mdbtools all such dates are one value,
    `BEFORE_DAY_ZERO`."""

    name = "datetime"
    BEFORE_DAY_ZERO = "(a date before 1899-12-30)"
    _MDBTOOLS_BEFORE_DAY_ZERO = "1900-01-00T00:00:00"

    @staticmethod
    def _render(day, ms):
        date = _ZERO_DAY + datetime.timedelta(days=day)
        seconds, millis = divmod(ms, 1000)
        minutes, second = divmod(seconds, 60)
        hour, minute = divmod(minutes, 60)
        text = f"{date.year:04d}-{date.month:02d}-{date.day:02d}T{hour:02d}:{minute:02d}:{second:02d}"
        return text + (f".{millis:03d}" if millis else "")

    @staticmethod
    def _parse(text):
        match = _ISO.fullmatch(text) if isinstance(text, str) else None
        _require(match, "date text", text)
        year, month, day, hour, minute, second = (int(g) for g in match.groups()[:6])
        millis = int(match.group(7) or 0)
        _require(hour < 24 and minute < 60 and second < 60, "time of day", text)
        try:
            days = (datetime.date(year, month, day) - _ZERO_DAY).days
        except ValueError:
            raise NotUnderstood(f"date text: {text!r}") from None
        return days, ((hour * 60 + minute) * 60 + second) * 1000 + millis

    @classmethod
    def canonical(cls, reader, raw):
        if reader == MDB_READER:
            _require(isinstance(raw, dict) and isinstance(raw.get("epochMs"), int),
                     "mdb-reader date", raw)
            total = raw["epochMs"] + _EPOCH_1970_IN_JET_DAYS * _DAY_MS
            whole_days = int(total / _DAY_MS)  # toward zero, as Access splits d
            if total < 0 and total % _DAY_MS:
                # mdb-reader's instant is whole_days + fraction with a negative
                # fraction; Access means whole_days days and |fraction| of a day.
                return cls._render(whole_days, whole_days * _DAY_MS - total)
            return cls._render(whole_days, total - whole_days * _DAY_MS)
        if reader == MDBTOOLS and raw == cls._MDBTOOLS_BEFORE_DAY_ZERO:
            return cls.BEFORE_DAY_ZERO
        # Ours and mdbtools print the text; it is re-rendered so that both
        # are held to the same form.
        return cls._render(*cls._parse(raw))

    @classmethod
    def coarse(cls, value):
        if value == cls.BEFORE_DAY_ZERO:
            return value
        day, ms = cls._parse(value)
        if day < 0:
            return cls.BEFORE_DAY_ZERO
        seconds = (ms + 500) // 1000
        if seconds == 86_400:
            day, seconds = day + 1, 0
        return cls._render(day, seconds * 1000)


class ExtendedDateTime:
    """ACE's Date/Time Extended. Canonical form: "YYYY-MM-DDTHH:MM:SS", then
    ".fffffff" (100 ns) when not zero, as our dump prints it. mdb-reader
    prints "YYYY.MM.DD HH:MM:SS.nnnnnnnnn" (nanoseconds, always)."""

    name = "extdatetime"
    _OURS = re.compile(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{7}))?")
    _MDB_READER = re.compile(r"(\d{4})\.(\d\d)\.(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{7})00")

    @classmethod
    def canonical(cls, reader, raw):
        pattern = cls._MDB_READER if reader == MDB_READER else cls._OURS
        match = pattern.fullmatch(raw) if isinstance(raw, str) else None
        _require(match, f"{reader} extended date", raw)
        text = "{}-{}-{}T{}:{}:{}".format(*match.groups()[:6])
        ticks = match.group(7)
        return text + (f".{ticks}" if ticks and int(ticks) else "")

    @staticmethod
    def coarse(value):
        return value


# The five bytes code page 1252 leaves undefined, as Windows reads them.
_UNDEFINED_IN_1252 = str.maketrans({c: "\ufffd" for c in "\x81\x8d\x8f\x90\x9d"})


class Text:
    """Text and Memo: compared exactly, as Unicode strings, but for one thing.

    A Jet 3 byte that code page 1252 leaves undefined (0x81, 0x8D, 0x8F,
    0x90, 0x9D) has no character. Ours reads it as Windows does, as the C1
    control of the same number; mdb-reader reads U+FFFD, mdbtools "?". All
    three are read here as U+FFFD, and comparisons with mdbtools read U+FFFD
    as "?" (`coarse`). mdbtools also prints "?" for each UTF-16 unit of a
    character beyond the Basic Multilingual Plane (an emoji is "??")."""

    def __init__(self, name):
        self.name = name

    def canonical(self, reader, raw):
        _require(isinstance(raw, str), f"{reader} {self.name}", raw)
        return raw.translate(_UNDEFINED_IN_1252)

    @staticmethod
    def coarse(value):
        return re.sub("[\U00010000-\U0010ffff]", "??", value).replace("\ufffd", "?")


class Bytes:
    """Binary and OLE: lowercase hex of the stored bytes.

    mdb-export prints it in uppercase hex with `-b hex`, and an empty value
    as it prints null: comparisons with mdbtools read empty as null (`coarse`)."""

    def __init__(self, name):
        self.name = name

    def canonical(self, reader, raw):
        if reader == MDB_READER:
            _require(isinstance(raw, dict) and "hex" in raw, "mdb-reader bytes", raw)
            raw = raw["hex"]
        _require(isinstance(raw, str) and re.fullmatch(r"([0-9A-Fa-f]{2})*", raw),
                 f"{reader} {self.name}", raw)
        return raw.lower()

    @staticmethod
    def coarse(value):
        return value or None


class Guid:
    """Canonical form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", uppercase.

    mdb-reader prints it lowercase without braces. mdb-export's `-b hex`
    also applies to GUID columns: it prints the hex of the GUID's text, and
    mdbtools 1.0 leaves the fourth dash out of that text. So only the 32 hex
    digits, in the order printed, are compared."""

    name = "guid"

    @staticmethod
    def canonical(reader, raw):
        _require(isinstance(raw, str), f"{reader} guid", raw)
        if reader == MDBTOOLS and re.fullmatch(r"(7[Bb])([0-9A-Fa-f]{2})+", raw):
            raw = bytes.fromhex(raw).decode("ascii")
        digits = re.sub(r"[{}-]", "", raw)
        _require(re.fullmatch(r"[0-9A-Fa-f]{32}", digits), f"{reader} guid", raw)
        d = digits.upper()
        return "{" + f"{d[:8]}-{d[8:12]}-{d[12:16]}-{d[16:20]}-{d[20:]}" + "}"

    @staticmethod
    def coarse(value):
        return value


TYPES = {t.name: t for t in (
    Boolean(),
    Integral("byte", 0, 255),
    Integral("integer", -2**15, 2**15 - 1),
    Integral("long", -2**31, 2**31 - 1),
    ExactDecimal("currency"),
    Floating("single", "<f", 8),
    Floating("double", "<d", 16),
    DateTime(),
    Bytes("binary"),
    Text("text"),
    Bytes("ole"),
    Text("memo"),
    Guid(),
    ExactDecimal("numeric"),
    Integral("complex", -2**31, 2**31 - 1),
    Integral("bigint", -2**63, 2**63 - 1),
    ExtendedDateTime(),
)}

# Column types a reader prints no value of: mdbtools prints nothing for
# ACE's large numbers and extended dates ("unsupported data type"), nor for
# a type no reader knows; mdb-reader reads complex columns only as lists of
# attachments (dump.mjs leaves them unread). Comparisons with that reader
# leave such columns out.
UNREAD_TYPES = {
    OURS: set(),
    MDB_READER: {"complex"},
    MDBTOOLS: {"bigint", "extdatetime", "unknown"},
}

# Each reader's own name of a column type, as our dump names it.
_TYPE_NAMES = {
    OURS: {name: name for name in TYPES},
    MDB_READER: {"boolean": "boolean", "byte": "byte", "integer": "integer",
                 "long": "long", "currency": "currency", "float": "single",
                 "double": "double", "datetime": "datetime", "binary": "binary",
                 "text": "text", "ole": "ole", "memo": "memo", "repid": "guid",
                 "numeric": "numeric", "complex": "complex", "bigint": "bigint",
                 "datetimextended": "extdatetime"},
    # mdb-schema's Access dialect; the size in brackets is dropped first.
    MDBTOOLS: {"Boolean": "boolean", "Byte": "byte", "Integer": "integer",
               "Long Integer": "long", "Currency": "currency", "Single": "single",
               "Double": "double", "DateTime": "datetime", "Binary": "binary",
               "Text": "text", "OLE": "ole", "Memo/Hyperlink": "memo",
               "Replication ID": "guid", "Numeric": "numeric", "Unknown_0012": "complex",
               "Unknown_0013": "bigint", "Unknown_0014": "extdatetime"},
}


class Unknown:
    """A column type no reader knows (ours prints "typeN", mdbtools
    "Unknown_00XX"): its stored bytes, as our dump prints them."""

    name = "unknown"
    canonical = staticmethod(Bytes("unknown").canonical)

    @staticmethod
    def coarse(value):
        return value


TYPES["unknown"] = Unknown()


def column_type(reader, reader_type_name):
    """Our name of the column type that `reader` calls `reader_type_name`."""
    known = _TYPE_NAMES[reader].get(reader_type_name)
    if known:
        return known
    if reader in (OURS, MDBTOOLS) and re.fullmatch(r"type\d+|Unknown_[0-9A-Fa-f]{4}", reader_type_name):
        return "unknown"
    raise NotUnderstood(f"{reader} column type {reader_type_name!r}")


def canonical(type_name, reader, raw):
    """The canonical value of `raw`, a value of a `type_name` column as
    `reader` printed it. None (null) stays None."""
    if raw is None:
        return None
    return TYPES[type_name].canonical(reader, raw)


def coarse(type_name, value):
    """`value` (canonical) at the precision mdbtools prints."""
    return None if value is None else TYPES[type_name].coarse(value)
