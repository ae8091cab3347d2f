#ifndef MORVANE_JET_CHECKER_H
#define MORVANE_JET_CHECKER_H

#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/page_ownership.h"

namespace morvane::jet {

// A structural fault: where, in which object, what is wrong.
struct Fault {
  PageNumber page = 0;
  std::string object;
  std::string message;

  // "page N: OBJECT: MESSAGE"
  std::string text() const;
};

// A fault is what loses data or makes Access read something wrong, proven
// from the file: a compaction repairs it. What the engine cannot decide for
// sure, or what is inconsistent but loses nothing, is a note: the file is
// sound, a compaction copies it as Access wrote it (mending what it can,
// such as a stale row count) and never rebuilds anything for a note.
//
// Requires: an open database.
// Promises: every structural fault found, in the order met; empty when the
// database is sound. What counts as a fault, and what does not:
//   - a file cut short (opened as WhatIsThere): a fault on the page it ends
//     in, or on the first page past its end;
//   - a page owned by two objects, a usage map or long value that cannot be
//     read, a row that lies outside its page, a long-value chain that breaks
//     off or loops, an index page that cannot be read, an index entry out of
//     order or naming no live row of its table, a table's map marking a data
//     page of another table, an index page missing from its index's map, and
//     an index whose entries are not those its table's rows call for (a row
//     without its entry, an entry whose key its row does not give, an entry
//     for no row): each a fault;
//   - two rows sharing a key in a unique index are a note: the data breaks
//     the index's rule, but Access lets such data in (after an import, say)
//     and reads it; nothing is lost, and a compaction keeps the index as it
//     is;
//   - an index key is compared with the one the engine computes for its
//     row: a difference in any key of a type whose encoding is exact
//     (numbers, dates, binary, GUIDs, ASCII text) or in the primary weights
//     of text is a fault; one only past the primary weights of non-ASCII
//     text, or in text whose characters the collation's tables lack, is the
//     note "key not verified": the engine's codes are not known to be
//     Access's there (index_key.h), and the stored key is kept;
//   - an index whose keys the engine cannot compute at all (a sort order it
//     has no codes for, a column type without a key encoding) has its
//     entries checked against its rows' places only, and the note "keys not
//     verified" names why;
//   - an ACE complex column whose MSysComplexColumns row is missing, names
//     another table as the column's, or names a flat or type table that does
//     not exist: a fault;
//   - a data page that names a table whose map leaves it out is not: every
//     reader goes by the map, so the page is unreachable space (Access
//     leaves such pages, even with undeleted rows on them: page 42 of
//     jk-testPromotionV2000.mdb);
//   - a page no object owns is not: it is space a compaction gives back, and
//     Access leaves many (deleted tables, orphaned long values);
//   - the global free map on page 1 is not compared with anything: Access
//     marks as used pages that nothing reaches;
//   - a user table whose stored row count is above the rows it holds is a
//     fault when rows it counts show as lost: a data page naming the table
//     that no map reaches holds live rows, or an index of the table does not
//     agree with its rows. Otherwise (one field table counts 7 rows of 6,
//     and every reader lists 6) it is a note, as a count below the rows is:
//     every row is there and every reader lists it; only the count is stale
//     (jk-calcFieldTestV2010.accdb counts 3 rows of 4). A compaction mends
//     it by storing the count of the rows it copies. Access leaves the counts
//     of its system tables stale both ways (MSysACEs and friends) and reads
//     rows, never that count, to show them: neither fault nor note.
// `notes`, when given, receives what is inconsistent but loses nothing;
// `ownership`, when given, the page ownership the check walked (for a
// compaction's plan); `alsoVisits`, when given, is handed what the check's
// walk reads as it reads it (for a compaction's comparison of its copy with
// the source, so that the copy is read once); the walk reads as `reading`
// says (WalkReading); `work`, when given, is told how the check went about
// it (CheckWork).
struct CheckWork;
std::vector<Fault> checkDatabase(Database& database, std::vector<Fault>* notes = nullptr,
                                 PageOwnership* ownership = nullptr, PageOwnership::Visitor* alsoVisits = nullptr,
                                 const WalkReading& reading = {}, CheckWork* work = nullptr);

// How a check went about its work, beyond what it found.
struct CheckWork {
  // Indexes whose entries were compared one by one with the keys their
  // rows call for, the walk's digests of the two not agreeing: an index
  // whose tree and rows disagree, or one the walk's keying got wrong. Each
  // reads the table's rows and tree again.
  std::size_t indexesComparedEntryByEntry = 0;
};

}  // namespace morvane::jet

#endif
