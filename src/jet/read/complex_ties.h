#ifndef MORVANE_JET_COMPLEX_TIES_H
#define MORVANE_JET_COMPLEX_TIES_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jet/table_definition.h"
#include "jet/value.h"

namespace morvane::jet {

// An ACE complex column's values live in a hidden flat table, tied to the
// column by the MSysComplexColumns row whose ComplexID the column holds; that
// row names the column's table (ConceptualTableID), the flat table
// (FlatTableID) and the template of its kind (ComplexTypeObjectID), each by
// table id. A compaction renumbers tables, so each must still name a table.
struct ComplexTie {
  std::int64_t conceptualTable = 0;
  std::int64_t flatTable = 0;
  std::int64_t typeTable = 0;
};

// The ties of MSysComplexColumns, by complex id, gathered a row at a time.
class ComplexTies {
 public:
  // Requires: the definition of MSysComplexColumns, alive as long as this.
  // Promises: an empty set of ties, or Error when the table lacks a column
  // it needs.
  explicit ComplexTies(const TableDefinition& complexColumns);
  ComplexTies(const ComplexTies&) = delete;
  ComplexTies& operator=(const ComplexTies&) = delete;

  // Requires: one of the table's rows, decoded. Promises: its tie kept.
  void add(const std::vector<Value>& rowValues);

  // Requires: a complex column of the table whose definition is on
  // `tablePage`; `tablePages` the definition pages of the tables the
  // database holds.
  // Promises: what is wrong with the column's tie, one line each (its row
  // missing, a table it names missing or another); empty when it is sound.
  std::vector<std::string> problemsOf(const Column& column, PageNumber tablePage,
                                      const std::set<PageNumber>& tablePages) const;

 private:
  std::size_t complexId_ = 0, conceptual_ = 0, flat_ = 0, type_ = 0;  // value positions
  std::map<std::int64_t, ComplexTie> ties_;
};

}  // namespace morvane::jet

#endif
