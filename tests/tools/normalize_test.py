#!/usr/bin/env python3
"""The normaliser's rules where the readers differ most: a mistake here would
make the reader comparison pass or fail for the wrong reason."""

import unittest

import normalize
from normalize import MDB_READER, MDBTOOLS, OURS, canonical, coarse

DAY_MS = 86_400_000
EPOCH_1970 = 25569  # days from 1899-12-30 to 1970-01-01


def mdb_reader_date(d):
    """What mdb-reader makes of the Jet date d."""
    return {"epochMs": round((d - EPOCH_1970) * DAY_MS)}


class DateTimeTest(unittest.TestCase):
    def test_all_readers_meet_in_one_form(self):
        cases = [  # (Jet double, ours, mdbtools)
            (0.0, "1899-12-30T00:00:00", "1899-12-30T00:00:00"),
            (1.1, "1899-12-31T02:24:00", "1899-12-31T02:24:00"),
            (27293.0, "1974-09-21T00:00:00", "1974-09-21T00:00:00"),
            (2.5 + 0.123 / 86400, "1900-01-01T12:00:00.123", "1900-01-01T12:00:00"),
        ]
        for d, ours, mdbtools in cases:
            with self.subTest(d=d):
                self.assertEqual(canonical("datetime", OURS, ours), ours)
                self.assertEqual(canonical("datetime", MDB_READER, mdb_reader_date(d)), ours)
                self.assertEqual(coarse("datetime", canonical("datetime", MDBTOOLS, mdbtools)),
                                 coarse("datetime", ours))

    def test_negative_dates_read_as_access_reads_them(self):
        # -1.25 is 1899-12-29 06:00 for Access; mdb-reader's instant is
        # 1899-12-28 18:00; both must meet.
        self.assertEqual(canonical("datetime", MDB_READER, mdb_reader_date(-1.25)), "1899-12-29T06:00:00")
        self.assertEqual(canonical("datetime", MDB_READER, mdb_reader_date(-0.00035134)),
                         "1899-12-30T00:00:30.356")

    def test_mdbtools_cannot_print_dates_before_day_zero(self):
        unprintable = canonical("datetime", MDBTOOLS, "1900-01-00T00:00:00")
        self.assertEqual(unprintable, coarse("datetime", "1899-09-27T10:19:12"))
        self.assertNotEqual(unprintable, coarse("datetime", "1899-12-30T00:00:30"))

    def test_seconds_round_half_up_across_midnight(self):
        self.assertEqual(coarse("datetime", "2000-01-01T23:59:59.500"), "2000-01-02T00:00:00")
        self.assertEqual(coarse("datetime", "2000-01-01T23:59:59.499"), "2000-01-01T23:59:59")


class NumberTest(unittest.TestCase):
    def test_single_precision_meets_whatever_its_width(self):
        self.assertEqual(canonical("single", OURS, 1.1), "1.1")
        self.assertEqual(canonical("single", MDB_READER, 1.100000023841858), "1.1")
        self.assertEqual(canonical("single", MDBTOOLS, "-8.5409818e+09"),
                         canonical("single", MDB_READER, -8540981760))
        self.assertNotEqual(canonical("single", OURS, 1.1), canonical("single", OURS, 1.2))

    def test_mdbtools_digits_are_applied_to_both_sides(self):
        ours = canonical("single", OURS, -0.00035133998608216643)
        self.assertEqual(coarse("single", ours), coarse("single", canonical("single", MDBTOOLS, "-0.00035133999")))
        self.assertEqual(coarse("double", canonical("double", OURS, 0.1 + 0.2)), "0.3")

    def test_non_finite_and_zero(self):
        self.assertEqual(canonical("double", OURS, "NaN"), canonical("double", MDBTOOLS, "-nan"))
        self.assertEqual(canonical("double", MDB_READER, -0.0), "0")

    def test_integers_are_exact_and_in_range(self):
        self.assertEqual(canonical("long", MDBTOOLS, "-2147483648"), -2**31)
        with self.assertRaises(normalize.NotUnderstood):
            canonical("byte", OURS, 256)
        with self.assertRaises(normalize.NotUnderstood):
            canonical("integer", OURS, True)

    def test_decimals_compare_by_value(self):
        self.assertEqual(canonical("numeric", OURS, "3.140"), canonical("numeric", MDBTOOLS, "3.14"))
        self.assertEqual(canonical("currency", OURS, "-0.0000"), canonical("currency", MDB_READER, "0.0000"))
        self.assertNotEqual(canonical("currency", OURS, "12.3400"), canonical("currency", OURS, "12.3401"))


class TextAndBytesTest(unittest.TestCase):
    def test_bytes_undefined_in_code_page_1252(self):
        ours = canonical("text", OURS, "AA\x81AA")
        self.assertEqual(ours, canonical("text", MDB_READER, "AA\ufffdAA"))
        self.assertEqual(coarse("text", ours), coarse("text", canonical("text", MDBTOOLS, "AA?AA")))
        self.assertNotEqual(ours, canonical("text", OURS, "AA?AA"))

    def test_guid_forms(self):
        ours = "{8E39276A-BCA8-4AC4-891E-49911D8438DD}"
        self.assertEqual(canonical("guid", MDB_READER, "8e39276a-bca8-4ac4-891e-49911d8438dd"), ours)
        mdbtools_hex = "{8E39276A-BCA8-4AC4-891E49911D8438DD}".encode("ascii").hex().upper()
        self.assertEqual(canonical("guid", MDBTOOLS, mdbtools_hex), ours)

    def test_binary_is_lowercase_hex(self):
        self.assertEqual(canonical("ole", MDBTOOLS, "00FFAB"), canonical("ole", MDB_READER, {"hex": "00ffab"}))
        with self.assertRaises(normalize.NotUnderstood):
            canonical("binary", OURS, "abc")


if __name__ == "__main__":
    unittest.main()
