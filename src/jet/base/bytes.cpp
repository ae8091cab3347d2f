/*
 * Turns a failed bounds check into a Corrupt error, for example for 4 bytes read at offset 6 of an
 * 8-byte structure.
 */
#include "base/bytes.h"

namespace morvane::jet {

void failRange(ByteView bytes, std::size_t offset, std::size_t length, const char* what) {
  throw Error(ErrorKind::Corrupt,
              std::string(what) + ": read of " + std::to_string(length) + " bytes at " + std::to_string(offset) +
                  " runs past the end of its " + std::to_string(bytes.size()) + "-byte structure");
}

}  // namespace morvane::jet
