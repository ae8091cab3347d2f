/*
 * Keeps factories in a map by name and runs the matching one for each create, so a name must be
 * added before it can be created.
 */
#include "automation.h"

namespace morvane::platform {

void AutomationRegistry::add(const std::string& name, Factory factory) {
  factories_[name] = std::move(factory);
}

std::unique_ptr<AutomationObject> AutomationRegistry::create(const std::string& name) const {
  auto found = factories_.find(name);
  if (found == factories_.end()) throw ClassNotRegistered(name);
  return found->second();
}

}  // namespace morvane::platform
