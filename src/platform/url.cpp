// Interim parser: absolute URLs of the form scheme://[user[:pass]@]host[:port][/path][?query][#fragment]
// and opaque ones (scheme:rest). Relative references are resolved only by path.
#include "platform/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quorvane::platform {

namespace {
bool is_special_scheme(std::string_view s) {
  return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}
std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold for non-ASCII bytes.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}
// Resolves dot segments while splitting: "/a/b/../c" gives "a", "c". A ".." with nothing left to
// remove is ignored, and both "" and "/" give one empty segment, which path() writes as "/".
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    auto seg = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the very end leaves an empty segment so the trailing slash survives:
      // "/a/b/.." becomes "/a/", not "/a".
      if (slash == std::string_view::npos) segments.emplace_back();
    } else if (seg == ".") {
      if (slash == std::string_view::npos) segments.emplace_back();
    } else {
      segments.emplace_back(seg);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}
}  // namespace

class UrlParser {
 public:
  static Result<Url> parse(std::string_view input, const Url* base) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    Url url;
    const auto colon = input.find(':');
    // Whatever precedes the first colon counts as a scheme if it starts with a letter and holds
    // only scheme characters, so "localhost:80" is read as scheme "localhost" with the opaque path
    // "80".
    const bool has_scheme =
        colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(input[0])) &&
        std::all_of(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(colon), [](unsigned char c) {
          return std::isalnum(c) || c == '+' || c == '-' || c == '.';
        });
    if (!has_scheme) {
      if (base == nullptr) return fail("relative URL without a base");
      url = *base;
      return url;
    }
    url.scheme_ = lower(input.substr(0, colon));
    std::string_view rest = input.substr(colon + 1);
    // The fragment is cut off before the query is looked for, so a "?" after the "#" stays in the
    // fragment: "?b#c?d" gives query "b" and fragment "c?d".
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
      url.fragment_ = std::string(rest.substr(hash + 1));
      rest = rest.substr(0, hash);
    }
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
      url.query_ = std::string(rest.substr(q + 1));
      rest = rest.substr(0, q);
    }
    if (rest.substr(0, 2) != "//") {
      // Without "//" only non-special schemes are accepted, as in "mailto:x"; "https:x" fails
      // here.
      if (is_special_scheme(url.scheme_)) return fail("empty host");
      url.opaque_path_ = std::string(rest);
      return url;
    }
    rest.remove_prefix(2);
    const auto path_start = rest.find('/');
    std::string_view authority = rest.substr(0, path_start);
    std::string_view path = path_start == std::string_view::npos ? "" : rest.substr(path_start);
    // The last "@" ends the credentials and the first ":" inside them starts the password, so
    // "a@b:c@host" gives user "a@b", password "c" and host "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      auto userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const auto sep = userinfo.find(':');
      url.username_ = std::string(userinfo.substr(0, sep));
      if (sep != std::string_view::npos) url.password_ = std::string(userinfo.substr(sep + 1));
    }
    std::string_view host = authority;
    const auto port_sep = authority.rfind(':');
    // A "]" after the last colon means that the colon belongs to a bracketed IPv6 address: "[::1]"
    // has no port, while "[::1]:8080" has one.
    if (port_sep != std::string_view::npos && authority.find(']', port_sep) == std::string_view::npos) {
      host = authority.substr(0, port_sep);
      const auto port_text = authority.substr(port_sep + 1);
      // A colon with nothing after it, as in "host:", is accepted and leaves the port unset.
      if (!port_text.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // from_chars stops at the first non-digit without an error, so the end pointer must be
        // checked too; otherwise "80a" would pass as 80.
        if (ec != std::errc() || end != port_text.data() + port_text.size() || value > 65535) {
          return fail("invalid port number");
        }
        if (default_port_for_scheme(url.scheme_) != value) url.port_ = static_cast<std::uint16_t>(value);
      }
    }
    if (host.empty() && is_special_scheme(url.scheme_) && url.scheme_ != "file") return fail("empty host");
    if (host.find_first_of(" <>^|%") != std::string_view::npos) return fail("invalid domain character");
    url.host_ = lower(host);
    url.has_host_ = true;
    if (is_special_scheme(url.scheme_) && path.empty()) path = "/";
    if (!path.empty()) url.path_segments_ = split_path(path);
    return url;
  }
};

Result<Url> Url::parse(std::string_view input, const Url* base) { return UrlParser::parse(input, base); }

std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (has_host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += host_;
    if (port_) out += ":" + std::to_string(*port_);
  }
  out += path();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  // Only these schemes have an origin of their own; the rest, file included, share the text
  // "null", so two equal "null" results do not show that two URLs belong together.
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_;
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";
}

void Url::set_path(std::string_view path) {
  // An opaque path has no segments to replace, so the call leaves such a URL unchanged.
  if (opaque_path_) return;
  path_segments_ = split_path(path);
}

}  // namespace quorvane::platform
