#include "config/semver.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace quorvane::config {

namespace {
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(sep, start);
    parts.push_back(text.substr(start, at == text.npos ? text.npos : at - start));
    if (at == text.npos) return parts;
    start = at + 1;
  }
}

bool valid_identifiers(std::string_view text, bool numeric_no_leading_zero) {
  for (auto id : split(text, '.')) {
    if (id.empty()) return false;
    if (!std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; })) {
      return false;
    }
    const bool numeric = std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); });
    if (numeric_no_leading_zero && numeric && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}
}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  const std::string bad = "not a semantic version: " + std::string(text);
  if (auto plus = text.find('+'); plus != text.npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail(bad);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != text.npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre_release, true)) return fail(bad);
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch)) {
    return fail(bad);
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without pre-release identifiers ranks above one with them.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  auto left = split(a.pre_release, '.');
  auto right = split(b.pre_release, '.');
  for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    const auto is_num = [](std::string_view s) {
      return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    const bool ln = is_num(left[i]);
    const bool rn = is_num(right[i]);
    if (ln && rn) {
      if (auto c = left[i].size() <=> right[i].size(); c != 0) return c;  // no leading zeros
      if (auto c = left[i] <=> right[i]; c != 0) return c;
    } else if (ln != rn) {
      return ln ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = left[i] <=> right[i]; c != 0) {
      return c;
    }
  }
  return left.size() <=> right.size();
}

}  // namespace quorvane::config
