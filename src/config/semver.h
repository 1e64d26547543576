// Semantic versions (semver.org 2.0.0): parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvane::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the "-"
  std::string build;        // without the "+"; ignored by precedence

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
};

// Precedence as semver.org defines it (build metadata does not count).
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace quorvane::config
