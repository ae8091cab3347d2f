#ifndef MORVANE_JET_PROPERTIES_H
#define MORVANE_JET_PROPERTIES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace morvane::jet {

// One property: its name, its Jet data type code and its stored value.
struct Property {
  std::string name;
  std::uint8_t dataType = 0;
  Bytes value;
};

// The properties of one object of a table: the table itself (an empty
// object name) or one of its columns.
struct PropertyBlock {
  std::string object;
  std::vector<Property> properties;
};

// Requires: the bytes of a Jet 4 or ACE catalog row's LvProp column.
// Promises: its blocks in stored order (nothing for a blob that is not in
// the Jet 4 form, such as Jet 3's), or Error when the blob's structure points
// outside it.
std::vector<PropertyBlock> readProperties(ByteView blob);

// Promises: the property `name` of `object`, or nullptr.
const Property* findProperty(const std::vector<PropertyBlock>& blocks, std::string_view object,
                             std::string_view name);

}  // namespace morvane::jet

#endif
