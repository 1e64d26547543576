// An update endpoint's answer to a check, read as the updater reads it: bounded in size and
// nesting before it is parsed, then a release manifest and this platform's download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/semver.h"
#include "platform/result.h"
#include "updater/release_manifest.h"

namespace quorvane::updater {

// An update check's answer larger than this is refused.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 1ull << 20;
// A manifest nested deeper than this is refused before anything copies or writes it out.
inline constexpr std::size_t MAX_MANIFEST_DEPTH = 32;

// A release the endpoint offers, newer than this copy.
struct OfferedRelease {
  nlohmann::json document;
  ReleaseManifest manifest;
  ReleaseDownload download;
};

// The endpoint's answer to a check (its status and body): a newer release, nothing newer
// (nullopt), or why the answer is not usable. `keys`: the platform keys to look for.
Result<std::optional<OfferedRelease>> read_update_response(long status, std::string_view body,
                                                           const config::SemVer& current_version,
                                                           const std::vector<std::string>& keys, bool named_target);

}  // namespace quorvane::updater
