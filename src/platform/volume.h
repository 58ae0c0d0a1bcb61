#pragma once
// What kind of file system a folder lives on. A lock on a network or FUSE file system can be
// held by two machines at once (or not be a lock at all), so such folders are refused as homes.
#include <string>

namespace vantrel::platform {

enum class VolumeKind { Local, Remote, System, Unknown };

// Remote covers network file systems (NFS, SMB/CIFS, AFS, Ceph, 9p, ...) and every FUSE mount;
// System the kernel's own views (proc, sysfs, securityfs, debugfs), whose files are no one's
// documents. Unknown when the folder cannot be examined (for example it does not exist).
VolumeKind volume_kind(const std::string& path);

// Tests replace the probe to stand in for a network mount; nullptr restores statfs.
using VolumeProbe = VolumeKind (*)(const std::string& path);
void set_volume_probe(VolumeProbe probe);

}  // namespace vantrel::platform
