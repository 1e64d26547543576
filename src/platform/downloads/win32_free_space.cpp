/*
 * Reads free disk space as what the calling user may still use, so a disk quota lowers it.
 */
#include <windows.h>

#include "platform/downloads/download_decision.h"

namespace quorvane::platform {

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

}  // namespace quorvane::platform
