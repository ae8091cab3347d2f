/*
 * Builds small trees in a scratch directory and checks what Directory says about them: entry order
 * and kinds, whole reading of large directories, opening a child through its parent, and the errno
 * kept after a failure. A failed open does not throw; it shows in isOpen() and errorNumber(), so
 * the tests ask isOpen() before they use entries or an identity.
 */
#include "platform/directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "fixtures.h"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

TEST(NameOrder, IgnoresCaseAndSortsAsAnUpperCasingFileSystem) {
  std::vector<std::string> names = {"b", "_x", "a_", "ab", "Ab", "aB", "A", "a.b", "10", "2", "~z", "Z"};
  // Digits compare as characters, so "10" precedes "2". "Ab", "aB" and "ab" are equal but for case
  // and fall back to bytes, where 'A' (0x41) is below 'a' (0x61).
  std::sort(names.begin(), names.end(), NameOrderLess);
  // "_" and "~" come after the letters, as they do against upper case; names
  // equal but for case fall back to their bytes, so the order is total.
  const std::vector<std::string> expected = {"10", "2", "A", "a.b", "Ab", "aB", "ab", "a_", "b", "Z", "_x", "~z"};
  EXPECT_EQ(names, expected);
}

TEST(Directory, ReadsEveryEntrySortedWithItsKind) {
  ScratchDir scratch;
  const fs::path root = scratch.path();
  fs::create_directory(root / "Sub");
  std::ofstream(root / "b.mdb").put('x');
  std::ofstream(root / "A.mdb").put('x');
  fs::create_symlink("b.mdb", root / "c-file-link");
  fs::create_directory_symlink("Sub", root / "d-dir-link");
  fs::create_symlink("missing", root / "e-dangling");
  // A link to itself can never be resolved; it must still be listed, and must not end the reading.
  fs::create_symlink("f-loop", root / "f-loop");
  ASSERT_EQ(mkfifo((root / "g-fifo").c_str(), 0600), 0);

  Directory dir(root.string());
  ASSERT_TRUE(dir.isOpen());
  const std::vector<DirectoryEntry> entries = dir.readSortedEntries();
  std::vector<std::pair<std::string, EntryKind>> got;
  for (const DirectoryEntry& e : entries) got.emplace_back(e.name, e.kind);
  // A link takes the kind of what it leads to, and "Sub" comes last because S is compared without
  // case against G.
  const std::vector<std::pair<std::string, EntryKind>> expected = {
      {"A.mdb", EntryKind::RegularFile},     {"b.mdb", EntryKind::RegularFile},
      {"c-file-link", EntryKind::RegularFile}, {"d-dir-link", EntryKind::Directory},
      {"e-dangling", EntryKind::Other},      {"f-loop", EntryKind::Other},
      {"g-fifo", EntryKind::Other},          {"Sub", EntryKind::Directory},
  };
  EXPECT_EQ(got, expected);
}

TEST(Directory, ReadsLargeDirectoriesWhole) {
  // More names than one read of the directory returns.
  ScratchDir scratch;
  for (int i = 0; i < 3000; ++i) std::ofstream(scratch.path() / ("file-with-a-longish-name-" + std::to_string(i)));
  Directory dir(scratch.path().string());
  ASSERT_TRUE(dir.isOpen());
  EXPECT_EQ(dir.readSortedEntries().size(), 3000u);
}

TEST(Directory, OpensChildrenRelativeToTheParentAndFollowsLinks) {
  ScratchDir scratch;
  fs::create_directory(scratch.path() / "real");
  fs::create_directory_symlink("real", scratch.path() / "link");
  Directory parent(scratch.path().string());
  ASSERT_TRUE(parent.isOpen());
  Directory real(parent, "real");
  Directory link(parent, "link");
  ASSERT_TRUE(real.isOpen());
  ASSERT_TRUE(link.isOpen());
  // Equal identities show that the link was followed; the parent's differing one rules out an
  // identity that is the same for everything.
  EXPECT_EQ(real.identity(), link.identity());
  EXPECT_FALSE(real.identity() == parent.identity());
}

TEST(Directory, ReportsWhyItCannotOpen) {
  ScratchDir scratch;
  std::ofstream(scratch.path() / "plain");
  Directory missing((scratch.path() / "missing").string());
  EXPECT_FALSE(missing.isOpen());
  EXPECT_EQ(missing.errorNumber(), ENOENT);

  Directory parent(scratch.path().string());
  // The name exists but is no directory, so the error must differ from that of a missing name.
  Directory file(parent, "plain");
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(file.errorNumber(), ENOTDIR);
}

}  // namespace
}  // namespace morvane::platform
