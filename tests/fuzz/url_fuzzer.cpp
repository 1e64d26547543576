// libFuzzer target: parses arbitrary bytes as a URL, with and without a base, and checks that
// every URL that parses re-parses to the same href. Patterns are compiled too (no crash).
//
// Input layout: everything before the first "\n" is the base (when there is a "\n"), the rest
// the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/url/url.h"
#include "platform/url/url_pattern.h"

using quorvane::platform::Url;
using quorvane::platform::UrlPattern;

namespace {
void check_round_trip(const Url& url) {
  const std::string href = url.href();
  auto again = Url::parse(href);
  if (!again || again->href() != href) {
    std::fprintf(stderr, "href does not re-parse to itself: %s -> %s\n", href.c_str(),
                 again ? again->href().c_str() : again.error().c_str());
    std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = Url::parse(text)) check_round_trip(*url);

  if (const auto newline = text.find('\n'); newline != std::string_view::npos) {
    if (auto base = Url::parse(text.substr(0, newline))) {
      if (auto url = Url::parse(text.substr(newline + 1), &*base)) check_round_trip(*url);
    }
  }
  if (auto pattern = UrlPattern::compile(text)) {
    if (auto url = Url::parse("https://example.com/x")) (void)pattern->matches(*url);
  }
  return 0;
}
