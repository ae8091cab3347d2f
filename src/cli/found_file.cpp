/*
 * Turns one path into a FileResult, by compacting the file or by estimating what that would do.
 * Both routes look at the path first, then settle on a password, and then map what the engine says
 * to skipped, failed, repaired or compacted. The two numbers in a result are the sizes before and
 * after: zeros for a skipped file, the same size twice for one left as it was. The estimate holds
 * a database lock while it reads and compacts nothing.
 */
#include "found_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/compact.h"
#include "jet/database.h"
#include "jet/page_ownership.h"
#include "platform/database_lock.h"
#include "platform/overwrite_journal.h"
#include "reclaimable_space.h"

namespace morvane::cli {
namespace {

// The file's size now, or the result that ends its turn: skipped when it is
// gone or no longer a regular file, failed when it cannot be looked at.
std::optional<FileResult> CheckStillThere(const std::string& path, std::uint64_t& size) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file passes and the size is that of its
  // target.
  if (stat(path.c_str(), &info) != 0) {
    // ENOTDIR means that a folder on the way to the file is no longer a folder, so the file is
    // gone just as with ENOENT. Any other error, such as a refused permission, says nothing about
    // whether it exists, hence failed.
    if (errno == ENOENT || errno == ENOTDIR) return FileResult{path, FileOutcome::kSkipped, 0, 0, "no longer there"};
    return FileResult{path, FileOutcome::kFailed, 0, 0, std::string("cannot look at the file: ") + std::strerror(errno)};
  }
  if (!S_ISREG(info.st_mode)) return FileResult{path, FileOutcome::kSkipped, 0, 0, "no longer a regular file"};
  size = static_cast<std::uint64_t>(info.st_size);
  return std::nullopt;
}

}  // namespace

FileResult CompactFoundFile(const std::string& path, const core::CompactRules& rules,
                            const std::vector<std::string>& passwords, const jet::ProgressCallback& progress) {
  std::uint64_t before = 0;
  // `before` is set only when no result comes back, so it must not be used ahead of this test.
  if (auto ended = CheckStillThere(path, before)) return *ended;
  // Without a password file the engine says what the database wants.
  const std::optional<std::string> password =
      passwords.empty() ? std::optional<std::string>("") : jet::findPassword(path, passwords);
  if (!password) return {path, FileOutcome::kFailed, before, before, kNoPasswordFits};
  const core::CompactOutcome outcome = core::CompactDatabaseFileExplained(path, *password, core::Services(), rules, progress);
  // Tested before `ok`, so that a file the rules keep out counts as skipped and not as failed.
  if (outcome.skipped) return {path, FileOutcome::kSkipped, 0, 0, outcome.reason};
  if (!outcome.ok) return {path, FileOutcome::kFailed, before, before, outcome.reason};
  std::uint64_t after = 0;
  // The compaction has already succeeded here, so even a vanished file is failed, not skipped:
  // only the reason is taken from the second look. The repair summary and the kept original still
  // go into the result, or the user would not learn of them.
  if (auto ended = CheckStillThere(path, after))
    return {path, FileOutcome::kFailed, before, 0, "compacted, but then: " + ended->reason, outcome.repair,
            outcome.keptOriginal};
  return {path, outcome.repair.repairs() ? FileOutcome::kRepaired : FileOutcome::kCompacted, before, after, {},
          outcome.repair, outcome.keptOriginal};
}

FileResult EstimateFoundFile(const std::string& path, const core::CompactRules& rules,
                             const std::vector<std::string>& passwords) {
  std::uint64_t before = 0;
  if (auto ended = CheckStillThere(path, before)) return *ended;
  try {
    // Held until the function returns, so it covers the journal check, the password trials and the
    // reading. It is taken inside the try, so that an exception from it becomes a failed result.
    platform::DatabaseLock lock(path);
    // Judged on the lock's real path, and ahead of the journal and the password, so that an
    // excluded file is skipped whatever its state.
    if (std::string outside = core::OutsideReason(lock.realPath(), rules); !outside.empty())
      return {path, FileOutcome::kSkipped, 0, 0, std::move(outside)};
    // F_OK asks only whether the journal exists; restoring from it would change the file, which an
    // estimate must not do.
    if (access(platform::JournalPath(lock.realPath()).c_str(), F_OK) == 0)
      return {path, FileOutcome::kFailed, before, before,
              "a compaction of it was interrupted: its journal " + platform::JournalPath(lock.realPath()) +
                  " restores it (morvane-cli recover, or the real run, does that first)"};
    const std::optional<std::string> password =
        passwords.empty() ? std::optional<std::string>("") : jet::findPassword(lock.descriptorPath(), passwords);
    if (!password) return {path, FileOutcome::kFailed, before, before, kNoPasswordFits};
    // The same check as the compaction's: a database it would repair is
    // reported as the real run would, and left unchanged with --no-repair.
    // The check's walk of the pages also serves the estimate.
    auto database = jet::Database::open(lock.descriptorPath(), *password, jet::Database::Opening::WhatIsThere);
    // Filled by ForecastRepair through the pointer, so the forecast has to run before
    // EstimateReclaimableSpace uses it.
    jet::PageOwnership ownership;
    const core::RepairSummary forecast = core::ForecastRepair(*database, &ownership);
    if (forecast.repairs()) {
      if (rules.noRepair) return {path, FileOutcome::kFailed, before, before, forecast.refusalWithoutRepair()};
      // No saving is estimated for a database that needs repair, so its present size stands for
      // both numbers.
      return {path, FileOutcome::kRepaired, before, before, {}, forecast};
    }
    const ReclaimableSpace reclaimable = EstimateReclaimableSpace(*database, ownership);
    const std::uint64_t size = database->fileSize();
    // Both numbers start from the size the opened database gives, not from the earlier stat. With
    // 1,000,000 bytes and 200,000 reclaimable, the result holds 1,000,000 and 800,000.
    return {path, FileOutcome::kCompacted, size, size - reclaimable.bytes, {}};
  } catch (const std::exception& error) {
    return {path, FileOutcome::kFailed, before, before, error.what()};
  }
}

FileResult NotStarted(const std::string& path) {
  return {path, FileOutcome::kSkipped, 0, 0, "not started: the run was interrupted"};
}

}  // namespace morvane::cli
