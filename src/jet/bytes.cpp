/*
 * Bounds check that throws an Error when a read would leave its bytes.
 */
#include "bytes.h"

namespace morvane::jet {

void requireRange(ByteView bytes, std::size_t offset, std::size_t length, const char* what) {
  // Testing offset first keeps the subtraction from wrapping, as offset + length could; zero bytes
  // at the very end pass.
  if (offset > bytes.size() || length > bytes.size() - offset)
    throw Error(std::string(what) + ": read of " + std::to_string(length) + " bytes at " +
                std::to_string(offset) + " runs past the end of its " +
                std::to_string(bytes.size()) + "-byte structure");
}

}  // namespace morvane::jet
