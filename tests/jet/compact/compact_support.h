#ifndef MORVANE_TESTS_JET_COMPACT_SUPPORT_H
#define MORVANE_TESTS_JET_COMPACT_SUPPORT_H

#include <filesystem>
#include <optional>
#include <string>

#include "bytes.h"
#include "index_tree.h"

namespace morvane::jet::testing {

// A connection text for `path`, built as the window builds it (no password
// and an empty one are the same).
std::string connection(const std::filesystem::path& path, const std::optional<std::string>& password = {});

// The password of the fixture `path` (one has "password"), or none.
std::optional<std::string> fixturePassword(const std::filesystem::path& path);

// The whole file.
Bytes fileBytes(const std::filesystem::path& path);

// Compacts `source` into a new `destination`, both with `password`.
void compact(const std::filesystem::path& source, const std::filesystem::path& destination,
             const std::optional<std::string>& password = {});

// True when the index leaf `page` could also have held `next`, the first
// entry of the leaf after it, stored after the prefix they would then share.
bool leafHadRoom(const Format& format, ByteView page, const IndexPageEntry& next);

}  // namespace morvane::jet::testing

#endif
