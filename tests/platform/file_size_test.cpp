/*
 * Checks that ReadFileSize, given an open Directory and a name in it, returns full 64-bit sizes
 * and tells a non-regular file from one that cannot be opened.
 */
#include "platform/file_size.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "fixtures.h"

namespace morvane::platform {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

TEST(FileSize, ReadsSizesBeyondFourGigabytes) {
  ScratchDir scratch;
  // 5 * 2^30 + 7 is 5368709127; cut to 32 bits it would read 1073741831, so a narrowed size cannot
  // pass.
  const std::uint64_t bytes = (std::uint64_t{5} << 30) + 7;
  { std::ofstream create(scratch.path() / "big.mdb"); }
  fs::resize_file(scratch.path() / "big.mdb", bytes);  // sparse: costs no disk
  Directory dir(scratch.path().string());
  const FileSizeResult result = ReadFileSize(dir, "big.mdb");
  EXPECT_EQ(result.status, FileSizeResult::Status::Size);
  EXPECT_EQ(result.bytes, bytes);
}

TEST(FileSize, TellsWhatIsNotAFileWithoutBlocking) {
  ScratchDir scratch;
  ASSERT_EQ(mkfifo((scratch.path() / "pipe.mdb").c_str(), 0600), 0);  // no writer: a blocking open would hang
  Directory dir(scratch.path().string());
  EXPECT_EQ(ReadFileSize(dir, "pipe.mdb").status, FileSizeResult::Status::NotRegularFile);

  // The error field carries the errno of the failed open.
  const FileSizeResult missing = ReadFileSize(dir, "missing.mdb");
  EXPECT_EQ(missing.status, FileSizeResult::Status::OpenFailed);
  EXPECT_EQ(missing.error, ENOENT);
}

}  // namespace
}  // namespace morvane::platform
