#include "platform/volume.h"

#include <sys/vfs.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace vantrel::platform {

namespace {

// f_type values of file systems whose locks other machines may not see.
constexpr std::uint32_t kRemoteTypes[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE
    0x564C,      // NCP
    0x5346414F,  // AFS (OpenAFS)
    0x6B414653,  // AFS (kernel)
    0x73757245,  // Coda
    0x01021997,  // 9p
    0x00C36400,  // Ceph
    0x0BD00BD0,  // Lustre
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
    0x13661366,  // OrangeFS
};

// f_type values of the kernel's own views.
constexpr std::uint32_t kSystemTypes[] = {
    0x9FA0,      // proc
    0x62656572,  // sysfs
    0x73636673,  // securityfs
    0x64626720,  // debugfs
};

VolumeKind statfs_probe(const std::string& path) {
  struct statfs st {};
  int rc;
  do rc = ::statfs(path.c_str(), &st);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return VolumeKind::Unknown;
  const auto type = static_cast<std::uint32_t>(st.f_type);
  for (std::uint32_t t : kRemoteTypes)
    if (t == type) return VolumeKind::Remote;
  for (std::uint32_t t : kSystemTypes)
    if (t == type) return VolumeKind::System;
  return VolumeKind::Local;
}

std::atomic<VolumeProbe> g_probe{nullptr};

}  // namespace

VolumeKind volume_kind(const std::string& path) {
  VolumeProbe p = g_probe.load(std::memory_order_acquire);
  return p ? p(path) : statfs_probe(path);
}

void set_volume_probe(VolumeProbe probe) { g_probe.store(probe, std::memory_order_release); }

}  // namespace vantrel::platform
