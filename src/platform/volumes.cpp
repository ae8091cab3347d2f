/*
 * Turns the kernel's mount table into the volumes the drive picker offers, and finds the volume a
 * path lies on. MountedVolumes reads the table, gathers the device labels and hands both to
 * ParseMountInfo, which filters, captions and sorts. The directory test is passed in as a
 * function, so parsing can also run on made-up text. The root comes first in the result, and
 * VolumeOf relies on that for its fallback.
 */
#include "volumes.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace morvane::platform {
namespace {

constexpr std::array kPseudoFileSystems = {
    "proc",     "sysfs",    "cgroup",   "cgroup2",     "devtmpfs",  "devpts",
    "securityfs", "pstore", "bpf",      "debugfs",     "tracefs",   "configfs",
    "fusectl",  "mqueue",   "hugetlbfs", "autofs",     "binfmt_misc", "efivarfs",
    "selinuxfs", "rpc_pipefs", "nsfs",  "ramfs"};

// Mounts of these types are captioned with their source as it stands, without a label lookup or
// brackets.
constexpr std::array kNetworkFileSystems = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "sshfs", "9p",
    "ceph", "fuse.glusterfs", "glusterfs", "afs", "davfs", "fuse.davfs2"};

constexpr std::array kSystemTrees = {"/proc", "/sys", "/dev", "/run"};

template <size_t N>
bool Contains(const std::array<const char*, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsInside(std::string_view path, std::string_view tree) {
  // The character after the tree must be a slash, so "/dev/shm" lies inside "/dev" but
  // "/developer" does not.
  return path == tree || (path.size() > tree.size() && path.substr(0, tree.size()) == tree &&
                          path[tree.size()] == '/');
}

// mountinfo escapes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash counts as an escape only when three octal digits follow. "\040" gives 0 * 64 + 4
    // * 8 + 0 = 32, a blank; anything else is copied unchanged.
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + i + 1, field.begin() + i + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool IsDirectoryOnDisk(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<DeviceLabel> DeviceLabels() {
  std::vector<DeviceLabel> labels;
  std::error_code ec;
  // With the error code passed in, a missing directory gives an empty loop instead of an
  // exception, and volumes then fall back to their device names.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/disk/by-label", ec)) {
    // Follows the link to the device path, which is the key ParseMountInfo compares with a mount's
    // source.
    auto target = std::filesystem::canonical(entry.path(), ec);
    if (!ec) labels.push_back({target.string(), Unescape(entry.path().filename().string())});
  }
  return labels;
}

}  // namespace

std::vector<Volume> ParseMountInfo(std::string_view mountInfo,
                                   const std::vector<DeviceLabel>& labelsByDevice,
                                   bool (*isDirectory)(const std::string&)) {
  std::vector<Volume> volumes;
  std::istringstream lines{std::string(mountInfo)};
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::vector<std::string> before;
    std::string field;
    while (fields >> field && field != "-") before.push_back(field);
    std::string type, source;
    // The mount point is the fifth field. On a line without the dash, the loop above swallows
    // every field, so reading the type fails and the line is dropped.
    if (before.size() < 5 || !(fields >> type >> source)) continue;

    std::string mountPoint = Unescape(before[4]);
    source = Unescape(source);
    if (Contains(kPseudoFileSystems, type)) continue;
    if (std::any_of(kSystemTrees.begin(), kSystemTrees.end(),
                    [&](const char* tree) { return IsInside(mountPoint, tree); }))
      continue;
    // Asked after the name checks, so the file system is not touched for mounts that are left out
    // anyway.
    if (!isDirectory(mountPoint)) continue;
    if (std::any_of(volumes.begin(), volumes.end(),
                    [&](const Volume& v) { return v.mountPoint == mountPoint; }))
      continue;  // mounted over: the picker lists the path once

    std::string caption;
    if (Contains(kNetworkFileSystems, type)) {
      caption = mountPoint + " " + source;
    } else {
      std::string label = source;
      // When a device is listed more than once, its last label wins.
      for (const auto& known : labelsByDevice)
        if (known.device == source) label = known.label;
      caption = mountPoint + " [" + label + "]";
    }
    volumes.push_back({mountPoint, caption});
  }
  std::stable_sort(volumes.begin(), volumes.end(), [](const Volume& a, const Volume& b) {
    if ((a.mountPoint == "/") != (b.mountPoint == "/")) return a.mountPoint == "/";
    return a.mountPoint < b.mountPoint;
  });
  return volumes;
}

std::vector<Volume> MountedVolumes() {
  std::ifstream file("/proc/self/mountinfo");
  std::stringstream text;
  text << file.rdbuf();
  auto volumes = ParseMountInfo(text.str(), DeviceLabels(), IsDirectoryOnDisk);
  // Keeps a root entry at the front even when the table could not be read or its root was filtered
  // out, so the list is never empty, as VolumeOf requires.
  if (volumes.empty() || volumes.front().mountPoint != "/")
    volumes.insert(volumes.begin(), Volume{"/", "/ [/]"});
  return volumes;
}

const Volume& VolumeOf(const std::vector<Volume>& volumes, const std::string& path) {
  const Volume* best = &volumes.front();
  for (const auto& volume : volumes) {
    // IsInside looks for a slash after the tree, which "/home" lacks after "/", so the root is
    // admitted on its own.
    bool holdsPath = volume.mountPoint == "/" || IsInside(path, volume.mountPoint);
    if (holdsPath && volume.mountPoint.size() > best->mountPoint.size()) best = &volume;
  }
  return *best;
}

}  // namespace morvane::platform
