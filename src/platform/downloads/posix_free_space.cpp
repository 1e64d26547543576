/*
 * Reads a folder's free disk space through statvfs: the blocks open to unprivileged users, times
 * the fragment size.
 */
#include <sys/statvfs.h>

#include "platform/downloads/download_decision.h"

namespace quorvane::platform {

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder) {
  struct statvfs disk {};
  if (statvfs(folder.c_str(), &disk) != 0) return std::nullopt;
  return std::uint64_t{disk.f_bavail} * disk.f_frsize;
}

}  // namespace quorvane::platform
