#include "compact.h"

#include <unistd.h>

#include <optional>

#include "connection_text.h"
#include "jet_engine.h"
#include "platform/database_lock.h"
#include "platform/safe_replace.h"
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
    lastReport_ = jet::CompactDatabase(arguments[0], arguments[1]);
    return std::nullopt;
  }

  // What the last CompactDatabase call repaired.
  const jet::CompactionReport& lastReport() const { return lastReport_; }

 private:
  jet::CompactionReport lastReport_;
};

}  // namespace

const platform::AutomationRegistry& Services() {
  static const platform::AutomationRegistry registry = [] {
    platform::AutomationRegistry services;
    services.add("JRO.JetEngine", [] { return std::make_unique<JetEngineObject>(); });
    return services;
  }();
  return registry;
}

std::string GetTempDirectory() { return platform::TempDirectory(); }

CompactOutcome CompactDatabaseFileExplained(const std::string& fileName,
                                            const std::string& password,
                                            const platform::AutomationRegistry& services) {
  std::string tempName = platform::CreateTempFile(GetTempDirectory(), "~ACP");
  if (tempName.empty() || unlink(tempName.c_str()) != 0)
    return {false, "cannot make a temporary file in " + GetTempDirectory(), {}};

  CompactOutcome outcome;
  try {
    auto engine = services.create("JRO.JetEngine");
    std::string destination = ConnectionText(tempName, password);
    std::string source = ConnectionText(fileName, password);
    // Held until the copy has replaced the database, so that no other
    // program writes to it in between.
    platform::DatabaseLock lock(fileName);
    std::optional<long> result = engine->invoke("CompactDatabase", {source, destination});
    if (result.value_or(0) < 0)
      throw std::runtime_error("the compaction service failed with code " +
                               std::to_string(*result));
    try {
      platform::ReplaceFileContents(tempName, fileName);
      outcome.ok = true;
      if (const auto* jetEngine = dynamic_cast<const JetEngineObject*>(engine.get()))
        outcome.repairReport = jetEngine->lastReport().lines();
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

}  // namespace morvane::core
