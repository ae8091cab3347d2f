#ifndef MORVANE_JET_PAGE_OWNERSHIP_H
#define MORVANE_JET_PAGE_OWNERSHIP_H

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "database.h"

namespace morvane::jet {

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
    std::string object;  // "table 'T'", "index 2 of table 'T'", ...
  };

  // A structural problem met while walking: the page, the object, what.
  using Problem = std::function<void(PageNumber, const std::string& object, const std::string& message)>;

  // Requires: an open database. Promises: the owner of every page reached;
  // each claim that contradicts an earlier one, and each structure that
  // could not be read, is passed to `problem` (when given) and the walk goes
  // on.
  static PageOwnership build(Database& database, const Problem& problem = {});

  const Owner& owner(PageNumber page) const { return owners_[page]; }
  std::uint32_t pageCount() const { return static_cast<std::uint32_t>(owners_.size()); }
  std::uint32_t unreachablePages() const;
  // Live rows counted per table definition page while walking.
  std::uint64_t liveRows(PageNumber definitionPage) const;
  // The first problem the walk met ("page N: object: message"), if any.
  const std::optional<std::string>& firstProblem() const { return firstProblem_; }

  // Claims `page` for `owner`. Promises: false, leaving the first claim, when
  // another object already owns it. Map storage pages hold the map rows of
  // many objects, so claims of them never conflict.
  bool claim(PageNumber page, Kind kind, const std::string& object);

 private:
  void walkRows(Database& database, const TableDefinition& definition, const std::string& object,
                const Problem& report);

  std::vector<Owner> owners_;
  std::map<PageNumber, std::uint64_t> liveRows_;
  std::optional<std::string> firstProblem_;
};

}  // namespace morvane::jet

#endif
