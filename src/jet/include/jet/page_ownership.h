#ifndef MORVANE_JET_PAGE_OWNERSHIP_H
#define MORVANE_JET_PAGE_OWNERSHIP_H

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/page_owners.h"

namespace morvane::jet {

struct IndexEntryView;
struct RowField;
class RowCursor;

// How a page ownership walk reads (PageOwnership::build), beyond what
// every walk does.
struct WalkReading {
  // Other openings of the database's file, which nothing else reads during
  // the walk: each table's index trees are read from them while the
  // table's rows are read, on a thread for each opening, the trees dealt
  // out among them. The owners and the problems, and their order, are
  // those of a walk without.
  std::vector<Database*> treeReaders;
  // For checkDatabase: the index keys each row calls for computed on up to
  // this many threads of their own while the walk reads on, for a table
  // whose keys need nothing but its rows' bytes (with one, only for a table
  // of many columns for each index). The faults and notes are those of a
  // check without.
  unsigned keyThreads = 0;
  // Other openings of the database's file, which nothing else reads during
  // the walk: the rows of a table that holds no long values and whose map
  // marks at least `rowsApartFrom` pages are read from them, a run of
  // pages at a time (pagesARun, base/page_runs.h), on a thread for each
  // opening, when every visitor can take them so
  // (PageOwnership::Visitor::rowsApart). The owners and the problems, and
  // their order, are those of a walk without.
  std::vector<Database*> rowReaders;
  // Two long runs (pagesARun): a smaller table is walked in turn, its rows
  // read quickly.
  std::uint32_t rowsApartFrom = 128;
};

// Which object each page belongs to, found by reachability: the header,
// the global map on page 1, then from the catalog every table's definition
// pages, its usage maps and the pages they mark, its index trees, and its
// long-value pages (through the column maps and through every live row's
// long values, so an orphaned long value stays unreached). A page nothing reaches is free for the taking: real
// files carry many (pages of deleted tables, orphaned long values), and the
// global free map on page 1 is not trusted to say so.
class PageOwnership {
 public:
  enum class Kind { None, Header, GlobalMap, Definition, MapStorage, Bitmap, Data, LongValues, Index };

  struct Owner {
    Kind kind = Kind::None;
    const std::string& object;  // "table 'T'", "index 2 of table 'T'", ... ("" for none)
  };

  // A structural problem met while walking: the page, the object, what.
  using Problem = std::function<void(PageNumber, const std::string& object, const std::string& message)>;

  // What the walk reads besides the owners, handed on as it is read, so that
  // a check can judge each index against its table's rows without reading
  // either again. Each table's index trees come first, then its rows; but
  // when the walk is given a second opening to read the trees from (build),
  // entry() and treeRead() are called on a thread of their own, while the
  // table's rows are handed on, and after that a table may begin again.
  // Requires of each method: it throws nothing; entry() and treeRead()
  // touch nothing the others do but what tableBegins() set up.
  class Visitor {
   public:
    virtual ~Visitor() = default;
    // The walk of a table begins (again, for a table two catalog entries
    // share: what was handed on of it before is to be forgotten).
    virtual void tableBegins(const TableDefinition& table) = 0;
    // Each entry of the table's real index `index`, in tree order. Trees
    // read beside the rows (WalkReading::treeReaders) are read on several
    // threads at once: entry() and treeRead() of different indexes may be
    // called at the same time, never those of one index, and only between
    // the table's tableBegins() and the next.
    virtual void entry(const TableDefinition& table, std::size_t index, const IndexEntryView& entry) = 0;
    // The tree of that index was read whole: its pages, as IndexTree::walk
    // gives them. (Not called for a tree that could not be.)
    virtual void treeRead(const TableDefinition& table, std::size_t index, const std::vector<PageNumber>& pages) = 0;
    // Marks in `read`, one per column of the table, the columns whose
    // fields row() reads. Asked after tableBegins(), before the table's rows.
    virtual void fieldsRead(const TableDefinition& table, std::vector<bool>& read) = 0;
    // Each live row the table's cursor lists, with its fields when the row
    // could be split whole (null when it could not): those of the columns
    // fieldsRead() marked and of long values, the others absent.
    virtual void row(const TableDefinition& table, const RowCursor& cursor, const std::vector<RowField>* fields) = 0;
    // After row(), each long value of the row as it is read, in column
    // order (`column` indexes table.columns()): its length, then its bytes
    // in parts, a row of its chain at a time, then its end. A value that
    // cannot be read whole ends after the parts read before the fault was
    // met (the walk reports it), which may be all of them.
    virtual void longValueBegins(const TableDefinition& table, std::size_t column, std::uint32_t length) = 0;
    virtual void longValuePart(const TableDefinition& table, std::size_t column, ByteView part) = 0;
    virtual void longValueEnds(const TableDefinition& table, std::size_t column) = 0;
    // The table's rows could not all be listed: its map or a page on the way
    // could not be read.
    virtual void rowsUnreadable(const TableDefinition& table) = 0;

    // What a visitor sees of the rows of one run of a table's pages, walked
    // apart from the others on a thread of its own (WalkReading::rowReaders):
    // as row() and rowsUnreadable() for those rows, the cursor reading
    // another opening of the file.
    class RowsApart {
     public:
      virtual ~RowsApart() = default;
      virtual void row(const RowCursor& cursor, const std::vector<RowField>* fields) = 0;
      virtual void rowsUnreadable() = 0;
    };
    // Asked after fieldsRead(), for a table that holds no long values, once
    // for each run of its pages (pagesARun of the pages its map marks, the
    // runs' bounds at multiples of that length), on the walk's thread.
    // Promises: what takes the run's rows, or null (the default) when this
    // visitor must have the table's rows in turn. What it gives reads
    // nothing the walk's other threads write (the trees' entries come
    // meanwhile).
    virtual std::unique_ptr<RowsApart> rowsApart(const TableDefinition&) { return nullptr; }
    // Requires: `apart` what rowsApart(table) gave, every row of its run
    // handed to it; called on the walk's thread, for the runs in the order
    // of their pages.
    // Promises: what it saw taken as if the rows had been handed to row()
    // in turn.
    virtual void joinRows(const TableDefinition&, std::unique_ptr<RowsApart>) {}
  };

  // Requires: an open database.
  // Promises: the owner of every page reached; each claim that contradicts
  // an earlier one, and each structure that could not be read, is passed to
  // `problem` (when given) and the walk goes on; what it reads is handed to
  // `visitor`, when given, read as `reading` says.
  static PageOwnership build(Database& database, const Problem& problem = {}, Visitor* visitor = nullptr,
                             const WalkReading& reading = {});

  // Requires: page < pageCount().
  Owner owner(PageNumber page) const;
  std::uint32_t pageCount() const { return owners_.size(); }
  std::uint32_t unreachablePages() const;
  // Live rows counted per table definition page while walking.
  std::uint64_t liveRows(PageNumber definitionPage) const;
  // The first problem the walk met ("page N: object: message"), if any.
  const std::optional<std::string>& firstProblem() const { return firstProblem_; }

 private:
  class Walk;  // one walk of a database, filling its ownership (page_ownership.cpp)

  // Requires: `object` from objectId(). Claims `page` for it. Promises:
  // false, leaving the first claim, when another object already owns it.
  // Map storage pages hold the map rows of many objects, so claims of them
  // never conflict.
  bool claim(PageNumber page, Kind kind, std::uint32_t object);
  // Promises: the number claims name `object` by.
  std::uint32_t objectId(const std::string& object);
  // Promises: how owners_ holds a claim.
  static std::uint32_t code(Kind kind, std::uint32_t object) {
    return object << kKindBits | static_cast<std::uint32_t>(kind);
  }

  // Four bits of kind and the object's number above them, a page. Pages
  // come in runs of one owner, so the walk's memory grows by a bit or two a
  // page of the file, up to four bytes where owners change page by page
  // (PageOwners), whatever names its objects have.
  static constexpr unsigned kKindBits = 4;
  PageOwners owners_;
  std::vector<std::string> objects_{""};  // by number; 0 names no object
  std::map<std::string, std::uint32_t, std::less<>> objectIds_;
  std::map<PageNumber, std::uint64_t> liveRows_;
  std::optional<std::string> firstProblem_;
};

}  // namespace morvane::jet

#endif
