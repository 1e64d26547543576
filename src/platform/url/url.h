// URLs as the WHATWG URL Standard defines them: parsing (with or without a base),
// serialisation and the components.
//
//   auto url = Url::parse("https://Example.com:443/a/../b?q#f");
//   url->href();        // "https://example.com/b?q#f"
//   url->host();        // "example.com"
//
// A failed parse gives one of the fixed failure texts, e.g. "empty host" or
// "relative URL without a base".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quorvane::platform {

class Url {
 public:
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The serialisation (href), e.g. "https://example.com/club".
  std::string href() const;
  // The scheme without its ":", lower case.
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialised host ("" when the URL has none); IPv6 hosts keep their brackets.
  const std::string& host() const { return host_; }
  bool has_host() const { return has_host_; }
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialised path: "/a/b" for hierarchical URLs, the opaque text otherwise.
  std::string path() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The ASCII serialisation of the origin: "https://h:8443", or "null" for an opaque origin.
  std::string origin() const;
  // True for the special schemes (ftp, file, http, https, ws, wss).
  bool is_special() const;

  // Replaces a hierarchical path with `path` (split at "/"; a leading "/" is implied).
  void set_path(std::string_view path);
  void clear_query() { query_.reset(); }
  void clear_fragment() { fragment_.reset(); }

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  bool has_host_ = false;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_segments_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The URL as another program gets it (a URL handler, whose command line is often `"%1"`): the
// serialisation with spaces, quotes and controls percent-encoded, which the serialisation
// keeps as they are in opaque paths (mailto:, tel:).
std::string href_for_other_programs(const Url& url);

// The default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme);

}  // namespace quorvane::platform
