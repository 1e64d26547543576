// URL patterns of the URL Pattern Standard, in the forms the access table uses: constructor
// strings with literal text and "*" wildcards in any component ("https://example.com/*",
// "https://*.example.com/*", "mailto:*").
//
//   auto pattern = UrlPattern::compile("https://*.example.com/*");
//   pattern->matches(*Url::parse("https://a.example.com/x?y"));   // true
//
// Named groups (":id"), regular expressions ("(…)"), groups ("{…}") and modifiers ("?", "+"
// after a wildcard) are refused when compiling, rather than mis-matched. Patterns relative to
// a base URL are not supported.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/url/url.h"

namespace quorvane::platform {

class UrlPattern {
 public:
  enum Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash, COMPONENT_COUNT };

  static Result<UrlPattern> compile(std::string_view constructor_string);

  bool matches(const Url& url) const;
  // The component's pattern string as the standard would report it, e.g. "/*".
  std::string pattern_string(Component c) const;

 private:
  struct Part {
    bool wildcard = false;
    std::string literal;
  };
  std::array<std::vector<Part>, COMPONENT_COUNT> parts_;

  static bool match_parts(const std::vector<Part>& parts, std::string_view value);
};

}  // namespace quorvane::platform
