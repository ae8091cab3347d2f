#include "read/complex_ties.h"

#include "jet/error.h"

namespace morvane::jet {

namespace {

std::int64_t integerOf(const Value& value) {
  return std::holds_alternative<std::int64_t>(value) ? std::get<std::int64_t>(value) : 0;
}

// Table ids are compared as definition pages, without the flag bits some carry.
PageNumber pageOf(std::int64_t id) { return static_cast<PageNumber>(id) & 0x00FFFFFF; }

}  // namespace

ComplexTies::ComplexTies(const TableDefinition& complexColumns) {
  auto indexOf = [&](const char* name) -> std::size_t {
    const auto& columns = complexColumns.columns();
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i].name == name) return i;
    throw Error(ErrorKind::Corrupt, "MSysComplexColumns lacks a column it needs");
  };
  complexId_ = indexOf("ComplexID");
  conceptual_ = indexOf("ConceptualTableID");
  flat_ = indexOf("FlatTableID");
  type_ = indexOf("ComplexTypeObjectID");
}

void ComplexTies::add(const std::vector<Value>& rowValues) {
  ties_[integerOf(rowValues.at(complexId_))] = {integerOf(rowValues.at(conceptual_)), integerOf(rowValues.at(flat_)),
                                               integerOf(rowValues.at(type_))};
}

std::vector<std::string> ComplexTies::problemsOf(const Column& column, PageNumber tablePage,
                                                 const std::set<PageNumber>& tablePages) const {
  auto tie = ties_.find(column.complexId);
  if (tie == ties_.end())
    return {"complex id " + std::to_string(column.complexId) + " has no row in MSysComplexColumns"};
  std::vector<std::string> problems;
  if (pageOf(tie->second.conceptualTable) != tablePage)
    problems.push_back("MSysComplexColumns ties it to table id " + std::to_string(tie->second.conceptualTable));
  for (auto [id, what] :
       {std::pair{tie->second.flatTable, "flat table"}, std::pair{tie->second.typeTable, "type table"}})
    if (!tablePages.contains(pageOf(id)))
      problems.push_back(std::string("its ") + what + " id " + std::to_string(id) + " names no table");
  return problems;
}

}  // namespace morvane::jet
