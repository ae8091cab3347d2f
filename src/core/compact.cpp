#include "compact.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "connection_text.h"
#include "search.h"
#include "jet/database.h"
#include "jet/jet_engine.h"
#include "platform/database_lock.h"
#include "platform/file_descriptor.h"
#include "platform/kept_copy.h"
#include "platform/overwrite_journal.h"
#include "platform/system_error.h"
#include "platform/temp_file.h"

namespace morvane::core {
namespace {

// The Jet engine as an automation object. The automation call has no room
// for the repair report, so the object keeps the last one.
class JetEngineObject : public platform::AutomationObject {
 public:
  std::optional<long> invoke(const std::string& method,
                             const std::vector<std::string>& arguments) override {
    if (method != "CompactDatabase" || arguments.size() != 2)
      throw platform::UnknownMethod(method);
    lastReport_ = jet::CompactDatabase(arguments[0], arguments[1], progress_);
    return std::nullopt;
  }

  // Promises: the next compactions report their progress to `progress`.
  void setProgress(jet::ProgressCallback progress) { progress_ = std::move(progress); }

  // What the last CompactDatabase call repaired.
  const jet::CompactionReport& lastReport() const { return lastReport_; }

 private:
  jet::CompactionReport lastReport_;
  jet::ProgressCallback progress_;
};

// Whether overwrites may begin, and how many are under way: StopOverwrites
// closes it and waits for the count to reach zero.
class OverwriteGate {
 public:
  // Promises: true, counted as under way, unless the gate is closed.
  bool enter() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) return false;
    ++underWay_;
    return true;
  }
  void leave() {
    std::lock_guard<std::mutex> hold(mutex_);
    --underWay_;
    ended_.notify_all();
  }
  void closeAndWait() {
    std::unique_lock<std::mutex> hold(mutex_);
    closed_ = true;
    ended_.wait(hold, [this] { return underWay_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool closed_ = false;
  int underWay_ = 0;
};

OverwriteGate& TheOverwriteGate() {
  static OverwriteGate gate;
  return gate;
}

// Holds a place under way in the gate for one overwrite.
class OverwritePass {
 public:
  OverwritePass() : entered_(TheOverwriteGate().enter()) {}
  ~OverwritePass() {
    if (entered_) TheOverwriteGate().leave();
  }
  OverwritePass(const OverwritePass&) = delete;
  OverwritePass& operator=(const OverwritePass&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_;
};

// A file whose permission bits allow nobody to write it is left alone, even
// by a user (root) whom the system would let write it.
bool IsReadOnly(const std::string& fileName) {
  struct stat info {};
  return stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Writes the compacted copy at `copyPath` over the locked database.
void WriteCopyOver(const platform::DatabaseLock& lock, const std::string& copyPath) {
  const platform::FileDescriptor copy(open(copyPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (copy.fd() < 0)
    throw std::runtime_error("cannot open the compacted copy: " + platform::SystemErrorMessage(errno));
  platform::OverwriteThroughJournal(lock.descriptor(), lock.realPath(), copy.fd());
}

CompactOutcome Failed(std::string reason) {
  CompactOutcome outcome;
  outcome.reason = std::move(reason);
  return outcome;
}

// Keeps the original where `rules` or a lossy repair ask for it.
// Promises: its path, or empty when it is not to be kept; throws when it
// cannot be kept (nothing is written over the database then).
std::string KeepOriginal(const platform::DatabaseLock& lock, const CompactRules& rules, const RepairSummary& repair) {
  try {
    if (!rules.keepOriginalsUnder.empty())
      return platform::KeepCopyOf(lock.descriptor(), rules.keepOriginalsUnder + lock.realPath());
    if (repair.losesData())
      return platform::KeepCopyOf(lock.descriptor(), lock.realPath() + ".damaged-" + platform::LocalTimeStamp());
  } catch (const platform::KeepCopyError& error) {
    throw std::runtime_error(std::string("cannot keep the original, so it is left as it was: ") + error.what());
  }
  return {};
}

}  // namespace

std::string OutsideReason(const std::string& realPath, const CompactRules& rules) {
  if (rules.within.empty() || IsInsideFolder(realPath, rules.within)) return {};
  return "it leads to " + realPath + ", outside " + rules.within;
}

std::string LossLine(const CompactOutcome& outcome) {
  if (!outcome.repair.losesData()) return {};
  std::string line = "lost: " + outcome.repair.lossText();
  if (!outcome.keptOriginal.empty()) line += "; the original is kept as " + outcome.keptOriginal;
  return line;
}

const platform::AutomationRegistry& Services() {
  static const platform::AutomationRegistry registry = [] {
    platform::AutomationRegistry services;
    services.add("JRO.JetEngine", [] { return std::make_unique<JetEngineObject>(); });
    return services;
  }();
  return registry;
}

std::string GetTempDirectory() { return platform::PrivateTempDirectory(); }

CompactOutcome CompactDatabaseFileExplained(const std::string& fileName, const std::string& password,
                                            const platform::AutomationRegistry& services,
                                            const CompactRules& rules, const jet::ProgressCallback& progress) {
  const std::string tempDirectory = GetTempDirectory();
  if (tempDirectory.empty())
    return Failed("cannot make a private folder for temporary files in " + platform::TempDirectory());
  std::string tempName = platform::CreateTempFile(tempDirectory, "~ACP");
  if (tempName.empty() || unlink(tempName.c_str()) != 0)
    return Failed("cannot make a temporary file in " + tempDirectory);

  CompactOutcome outcome;
  try {
    if (IsReadOnly(fileName)) throw std::runtime_error(fileName + " is read-only");
    auto engine = services.create("JRO.JetEngine");
    if (auto* jetEngine = dynamic_cast<JetEngineObject*>(engine.get())) jetEngine->setProgress(progress);
    // Held until the copy has been written over the database, so that no
    // other program writes to it in between; everything read or written
    // goes through its descriptor.
    platform::DatabaseLock lock(fileName, platform::DatabaseLock::Access::kReadWrite);
    if (std::string outside = OutsideReason(lock.realPath(), rules); !outside.empty()) {
      outcome.skipped = true;
      outcome.reason = std::move(outside);
      return outcome;
    }
    platform::RecoverFromJournal(lock.descriptor(), lock.realPath());
    if (rules.noRepair) {
      auto database = jet::Database::open(lock.descriptorPath(), password, jet::Database::Opening::WhatIsThere);
      const RepairSummary forecast = ForecastRepair(*database);
      if (forecast.repairs()) throw std::runtime_error(forecast.refusalWithoutRepair());
    }
    std::string destination = ConnectionText(tempName, password);
    std::string source = ConnectionText(lock.descriptorPath(), password);
    std::optional<long> result = engine->invoke("CompactDatabase", {source, destination});
    if (result.value_or(0) < 0)
      throw std::runtime_error("the compaction service failed with code " + std::to_string(*result));
    try {
      if (!lock.isStillNamedBy(fileName)) throw std::runtime_error("the file was replaced during the compaction");
      if (const auto* jetEngine = dynamic_cast<const JetEngineObject*>(engine.get())) {
        outcome.repairReport = jetEngine->lastReport().lines();
        outcome.repair = RepairSummary::of(jetEngine->lastReport());
      }
      OverwritePass pass;
      if (!pass.entered()) {
        unlink(tempName.c_str());
        outcome.skipped = true;
        outcome.reason = kInterrupted;
        return outcome;
      }
      outcome.keptOriginal = KeepOriginal(lock, rules, outcome.repair);
      try {
        WriteCopyOver(lock, tempName);
      } catch (const std::exception&) {
        // The database is as it was: a copy kept only for the repair goes.
        if (rules.keepOriginalsUnder.empty() && !outcome.keptOriginal.empty()) unlink(outcome.keptOriginal.c_str());
        outcome.keptOriginal.clear();
        throw;
      }
      outcome.ok = true;
    } catch (const std::exception& error) {
      outcome.reason = error.what();
    }
    unlink(tempName.c_str());
  } catch (const std::exception& error) {
    outcome.reason = error.what();
  }
  return outcome;
}

bool CompactDatabaseFile(const std::string& fileName, const std::string& password,
                         const platform::AutomationRegistry& services) {
  return CompactDatabaseFileExplained(fileName, password, services).ok;
}

void StopOverwrites() { TheOverwriteGate().closeAndWait(); }

RecoveryOutcome RecoverInterruptedCompaction(const std::string& fileName) {
  char resolved[PATH_MAX];
  if (!realpath(fileName.c_str(), resolved) || access(platform::JournalPath(resolved).c_str(), F_OK) != 0)
    return {};
  try {
    platform::DatabaseLock lock(fileName, platform::DatabaseLock::Access::kReadWrite);
    switch (platform::RecoverFromJournal(lock.descriptor(), lock.realPath())) {
      case platform::Recovery::kRestored: return {RecoveryOutcome::Kind::kRestored, {}};
      case platform::Recovery::kDiscarded: return {RecoveryOutcome::Kind::kDiscarded, {}};
      case platform::Recovery::kNoJournal: return {};
    }
  } catch (const std::exception& error) {
    return {RecoveryOutcome::Kind::kFailed, error.what()};
  }
  return {};
}

}  // namespace morvane::core
