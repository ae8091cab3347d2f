/*
 * Checks tables and parsing that need no real devices: the text and errno mapping of I/O error
 * codes, and the list of volumes built from mount information given as text. Volume lookup by path
 * is tested on a list made by hand.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/io_error.h"
#include "platform/volumes.h"

namespace {

using namespace morvane::platform;

TEST(IoError, TextsByCode) {
  struct Case {
    int code;
    const char* text;
  } const cases[] = {
      {2, "File not found"},       {3, "Invalid filename"},
      {4, "Too many open files"},  {5, "File access denied"},
      {100, "Read beyond end of file"}, {101, "Disk full"},
      {106, "Invalid numeric input"},   {42, "I/O error 42"},
  };
  // A code without a text of its own, such as 42, gets the general form with its number. The
  // std::string makes this compare characters, not pointers.
  for (const Case& c : cases) EXPECT_EQ(IoError(c.code).what(), std::string(c.text));
}

TEST(IoError, ErrnoMapsToTheCodeOfTheSameMeaning) {
  EXPECT_EQ(IoErrorCodeFromErrno(ENOENT), 3);
  EXPECT_EQ(IoErrorCodeFromErrno(ENOTDIR), 3);
  EXPECT_EQ(IoErrorCodeFromErrno(EACCES), 5);
  EXPECT_EQ(IoErrorCodeFromErrno(EMFILE), 4);
  EXPECT_EQ(IoErrorCodeFromErrno(ENOSPC), 101);
  EXPECT_EQ(IoErrorCodeFromErrno(EIO), EIO);
}

// Stands in for a look at the disk: it answers false only for "/etc/hosts", so that mount is left
// out of the result.
bool NoMountIsAFile(const std::string& path) { return path != "/etc/hosts"; }

TEST(Volumes, MountInfoGivesRealVolumesRootFirst) {
  const char* mountInfo =
      "25 1 252:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
      "26 25 0:5 / /proc rw - proc proc rw\n"
      "27 25 0:6 / /sys rw - sysfs sysfs rw\n"
      "28 25 0:7 / /dev rw - devtmpfs udev rw\n"
      "29 28 0:8 / /dev/pts rw - devpts devpts rw\n"
      "30 25 0:9 / /run rw - tmpfs tmpfs rw\n"
      "31 30 0:10 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "32 25 0:11 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
      "33 25 252:2 / /srv/data rw - xfs /dev/vdb1 rw\n"
      "34 25 0:40 / /mnt/share rw - cifs //fileserver/Accounts rw\n"
      "35 25 0:41 / /mnt/nfs\\040home rw - nfs4 nas:/export/home rw\n"
      "36 25 252:1 /etc/hosts /etc/hosts rw - ext4 /dev/vda1 rw\n"
      "garbage line\n"
      "37 25 0:12 / /tmp rw - tmpfs tmpfs rw\n";
  auto volumes = ParseMountInfo(mountInfo, {{"/dev/vdb1", "DATA"}}, NoMountIsAFile);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& v : volumes) got.emplace_back(v.mountPoint, v.caption);
  // The volumes come sorted by mount point. The label DATA replaces /dev/vdb1 in its caption, an
  // unlabelled device shows its own name, and network shares have no brackets. The \040 in the
  // input is an octal escape for a space. The malformed line is skipped without stopping the rest,
  // so /tmp after it still appears.
  std::vector<std::pair<std::string, std::string>> want = {
      {"/", "/ [/dev/vda1]"},
      {"/mnt/nfs home", "/mnt/nfs home nas:/export/home"},
      {"/mnt/share", "/mnt/share //fileserver/Accounts"},
      {"/srv/data", "/srv/data [DATA]"},
      {"/tmp", "/tmp [tmpfs]"},
  };
  EXPECT_EQ(got, want);
}

TEST(Volumes, VolumeOfAPathIsTheLongestMountAboveIt) {
  std::vector<Volume> volumes = {{"/", "/"}, {"/srv", "/srv"}, {"/srv/data", "/srv/data"}};
  EXPECT_EQ(VolumeOf(volumes, "/home/x").mountPoint, "/");
  EXPECT_EQ(VolumeOf(volumes, "/srv/data/x").mountPoint, "/srv/data");
  // "/srv/database" begins with the characters of "/srv/data", but the next one is 'b' and not
  // '/', so that mount is not above it and "/srv" is.
  EXPECT_EQ(VolumeOf(volumes, "/srv/database").mountPoint, "/srv");
  EXPECT_EQ(VolumeOf(volumes, "/srv").mountPoint, "/srv");
}

}  // namespace
