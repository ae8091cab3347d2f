/*
 * Compacts a database in three stages: plan the new page numbers, write the pages under them to a
 * temporary path, then reopen the result and compare it with its source. The same plan drives the
 * writing and the comparison. Publishing comes last, so an error thrown at an earlier stage leaves
 * the new file unpublished.
 */
#include "jet_engine.h"

#include "checker.h"
#include "connection_text.h"
#include "copy_verifier.h"
#include "destination_file.h"
#include "page_rewriter.h"
#include "rc4.h"

namespace morvane::jet {

namespace {

// Page 0 of the copy: the source's as stored, unless the copy is to have
// another password.
Bytes headerPage(Database& source, const std::string& password) {
  // When the source has a password, its stored page serves only if the requested one is nonempty
  // and accepted; when it has none, only if none is requested.
  const Header& header = source.header();
  const bool keepsPassword = header.hasPassword() ? !password.empty() && header.acceptsPassword(password)
                                                  : password.empty();
  if (keepsPassword) return source.file().readPrefix(source.format().pageSize);
  return header.storedWithPassword(password);
}

void writeCopy(Database& source, const CompactionPlan& plan, const std::string& password, DestinationFile& out) {
  const std::uint32_t pageSize = source.format().pageSize;
  const std::uint32_t encodingKey = source.header().encodingKey();
  auto emit = [&](PageNumber number, Bytes page) {
    // The key mixes in the number the page has in the copy, so encoding has to follow renumbering:
    // key 0x10 and page 3 give 0x13. Page 0 goes out as it is.
    if (encodingKey != 0 && number != 0) applyRc4(encodingKey ^ number, page);
    out.write(std::uint64_t{number} * pageSize, page);
  };
  emit(0, headerPage(source, password));
  PageRewriter rewriter(source, plan);
  for (PageNumber page = 1; page < plan.sourcePageCount(); ++page) {
    if (!plan.keeps(page) || plan.isPackedDataPage(page)) continue;
    // Definition pages and packed data pages are left to the loop below, which writes them table
    // by table. Writing out of page order works because emit places each page by its number.
    if ((*source.file().page(page))[0] == static_cast<std::uint8_t>(PageType::TableDefinition)) continue;
    emit(plan.newNumber(page, "the copy"), rewriter.rewritePage(page));
  }
  for (const CatalogEntry* table : source.tables(true)) {
    const TableDefinition& definition = source.definition(*table);
    for (auto& [number, page] : rewriter.rewriteDefinition(definition)) emit(number, std::move(page));
    rewriter.rewriteTableData(definition, emit);
  }
}

}  // namespace

void CompactDatabase(const std::string& sourceConnection, const std::string& destinationConnection) {
  const ConnectionText sourceText = parseConnectionText(sourceConnection);
  const ConnectionText destinationText = parseConnectionText(destinationConnection);
  const std::string password = destinationText.password.value_or("");

  auto source = Database::open(sourceText.dataSource, sourceText.password);
  DestinationFile out(destinationText.dataSource);
  const CompactionPlan plan = CompactionPlan::build(*source);
  writeCopy(*source, plan, password, out);
  {
    // The block ends the reopened copy's life before publish is called.
    auto copy = Database::open(out.temporaryPath(), password);
    verifyCopy(*source, *copy, plan);
    // A fault the source carries (an index out of order, say) is copied with
    // it; the copy is published only when the checker finds none.
    const std::vector<Fault> faults = checkDatabase(*copy);
    if (!faults.empty())
      throw Error("the copy would carry a fault of the database: page " + std::to_string(faults.front().page) +
                  ": " + faults.front().object + ": " + faults.front().message);
  }
  out.publish();
}

}  // namespace morvane::jet
