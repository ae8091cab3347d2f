#ifndef MORVANE_PLATFORM_AUTOMATION_H
#define MORVANE_PLATFORM_AUTOMATION_H

// Automation objects: services created by name and called by method name
// with text arguments, the way the window reaches its compaction service.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::platform {

// An object made by an AutomationRegistry.
class AutomationObject {
 public:
  virtual ~AutomationObject() = default;

  // Calls `method` with `arguments`. Returns the call's result code, if the
  // method gives one (a negative code is a failure).
  // Throws std::runtime_error (or a subclass) when the call fails, and
  // UnknownMethod when the object has no such method.
  virtual std::optional<long> invoke(const std::string& method,
                                     const std::vector<std::string>& arguments) = 0;
};

class ClassNotRegistered : public std::runtime_error {
 public:
  explicit ClassNotRegistered(const std::string& name)
      : std::runtime_error("Invalid class string: " + name) {}
};

class UnknownMethod : public std::runtime_error {
 public:
  explicit UnknownMethod(const std::string& name)
      : std::runtime_error("Unknown name: " + name) {}
};

// Maps names ("JRO.JetEngine") to factories of fresh objects.
class AutomationRegistry {
 public:
  using Factory = std::function<std::unique_ptr<AutomationObject>()>;

  // Makes `name` create objects through `factory`, replacing any earlier one.
  void add(const std::string& name, Factory factory);

  // Promises: a fresh object for every call.
  // Throws ClassNotRegistered when no factory has that name.
  std::unique_ptr<AutomationObject> create(const std::string& name) const;

 private:
  std::map<std::string, Factory> factories_;
};

}  // namespace morvane::platform

#endif
