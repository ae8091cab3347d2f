#ifndef MORVANE_JET_COPY_VERIFIER_H
#define MORVANE_JET_COPY_VERIFIER_H

#include <map>
#include <optional>

#include "compact/compaction_plan.h"
#include "compact/copy_digest.h"
#include "jet/page_ownership.h"

namespace morvane::jet {

// Compares a compacted copy with its source, the source's rows and index
// entries taken from what the rewriter digested of them as it wrote the copy
// (the source is not read again): what can be compared at once (format,
// catalog, table definitions) when made, and the rows and entries as the
// copy's check reads them, so that the copy is read once. Between the two it
// holds a few digests per table.
class CopyVerifier : private PageOwnership::Visitor {
 public:
  // Requires: `copy` is the compaction of `source` by `plan`, both open,
  // written with `pageCount` pages; `expected` what the rewriter digested of
  // the source as it wrote the copy.
  // Promises: returns when the copy has the source's format, code page,
  // sort order and encoding, the same catalog (table ids mapped, the rows of
  // tables a repair lost left out), and per table the same columns and
  // indexes; otherwise Error naming the first difference. Neither `source`
  // nor `plan` is needed afterwards.
  CopyVerifier(Database& source, Database& copy, const CompactionPlan& plan, std::uint32_t pageCount,
               ExpectedCopy expected);
  CopyVerifier(const CopyVerifier&) = delete;
  CopyVerifier& operator=(const CopyVerifier&) = delete;

  // Requires: `copy` the copy given when made; `reading` how its check
  // reads it (checkDatabase): other openings of it its index trees, and
  // its rows, are read from on threads of their own, the keys the rows call
  // for computed on threads beside (WalkReading).
  // Promises: returns when each table holds the rows the plan places, in its
  // order and at its places, each field's stored bytes the plan's bytes for
  // the row (long values by their data, object ids mapped), and each index
  // the plan's entries, keys equal byte for byte (object ids mapped), rows
  // at their places; and when the copy passes every rule of checkDatabase
  // (entries in order and naming live rows among them). Otherwise Error:
  // the first difference, or the copy's first fault.
  void verify(Database& copy, const WalkReading& reading = {});

 private:
  // A table of the copy: what it must hold, and what was read of it.
  struct Table {
    std::string name;
    TableDigests expected;
    TableDigests actual;
    std::vector<bool> holdsObjectId;  // by column
    std::vector<std::size_t> rewritable;  // the columns holding long values or object ids
    std::vector<bool> outOfLine;      // by column, of the row being read
    bool walked = false;
    bool readable = true;
  };

  // The table one side of the walk (its index trees, or its rows) last
  // asked for, once it asked: each side keeps its own, as the two can be
  // walked at once. The trees' is the table begun last.
  struct LastAsked {
    std::optional<PageNumber> page;
    Table* found = nullptr;  // what tableOf gave for `page`
  };

  // Promises: what is held of the table, or null for one the copy must not
  // hold; the side's last table asked for answered without a search (the
  // walk asks of one table entry after entry, or row after row).
  Table* tableOf(const TableDefinition& table, LastAsked& side);
  // Promises: what is held of the table on `page`, or null; found by a
  // search that writes nothing.
  Table* heldTable(PageNumber page);
  // Promises: the digest a long value of the row being read goes into, or
  // null when the copy stores that column's value in the row (or holds no
  // such table), where the row's digest has it already.
  RowsDigest* longValueDigest(const TableDefinition& table, std::size_t column);

  void tableBegins(const TableDefinition& table) override;
  void entry(const TableDefinition& table, std::size_t index, const IndexEntryView& entry) override;
  void treeRead(const TableDefinition& table, std::size_t index, const std::vector<PageNumber>& pages) override;
  void fieldsRead(const TableDefinition& table, std::vector<bool>& read) override;
  void row(const TableDefinition& table, const RowCursor& cursor, const std::vector<RowField>* fields) override;
  void longValueBegins(const TableDefinition& table, std::size_t column, std::uint32_t length) override;
  void longValuePart(const TableDefinition& table, std::size_t column, ByteView part) override;
  void longValueEnds(const TableDefinition& table, std::size_t column) override;
  void rowsUnreadable(const TableDefinition& table) override;
  std::unique_ptr<RowsApart> rowsApart(const TableDefinition& table) override;
  void joinRows(const TableDefinition& table, std::unique_ptr<RowsApart> apart) override;

  // The rows of one run of a table's pages walked apart, digested on the
  // thread that walks them.
  struct DigestedApart;
  // Requires: `held` the table's, `outOfLine` one by column.
  // Promises: the row digested into `rows` as the copy holds it, which of
  // its long values are stored out of line marked in `outOfLine`; false when
  // its fields cannot be told apart.
  static bool digestRow(const Table& held, const TableDefinition& table, const RowCursor& cursor,
                        const std::vector<RowField>* fields, RowsDigest& rows, std::vector<bool>& outOfLine);

  std::map<PageNumber, Table> tables_;  // by the copy's definition page
  LastAsked treeSide_;
  LastAsked rowSide_;
};

}  // namespace morvane::jet

#endif
