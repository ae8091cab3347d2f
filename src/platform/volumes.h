#ifndef MORVANE_PLATFORM_VOLUMES_H
#define MORVANE_PLATFORM_VOLUMES_H

#include <string>
#include <string_view>
#include <vector>

namespace morvane::platform {

// A mounted volume the user may search: the counterpart of a drive letter.
struct Volume {
  std::string mountPoint;  // absolute path, "/" for the root
  std::string caption;     // what the drive picker shows
};

// The real volumes mounted on this machine: "/" first, then the others by
// mount point. Pseudo file systems (proc, sysfs, cgroup, devtmpfs, ...) and
// mounts inside /proc, /sys, /dev and /run are left out, as are file mounts.
// A local volume is captioned with its path and, in square brackets, its
// label (its device when it has none); a network volume with its path and
// its share name.
std::vector<Volume> MountedVolumes();

// Parses the text of /proc/self/mountinfo into volumes as MountedVolumes()
// describes, looking up labels in `labelsByDevice` (device path to label).
// Requires: `mountInfo` in the kernel's mountinfo format; malformed lines are
// skipped. Does not look at the file system, except through `isDirectory`.
struct DeviceLabel {
  std::string device;
  std::string label;
};
std::vector<Volume> ParseMountInfo(std::string_view mountInfo,
                                   const std::vector<DeviceLabel>& labelsByDevice,
                                   bool (*isDirectory)(const std::string&));

// The volume whose mount point holds `path`: the one with the longest mount
// point that is a prefix of it, or "/" (the first) when none is.
// Requires: `volumes` non-empty.
const Volume& VolumeOf(const std::vector<Volume>& volumes, const std::string& path);

}  // namespace morvane::platform

#endif
