#include "platform/url/url_pattern.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/wpt_data.h"

namespace quorvane::platform {
namespace {

using nlohmann::json;

// ---- the forms the access table and the opener scope use ----

struct MatchCase {
  const char* name;
  const char* pattern;
  const char* url;
  bool matches;
};

class UrlPatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(UrlPatternMatch, MatchesParsedUrls) {
  auto pattern = UrlPattern::compile(GetParam().pattern);
  ASSERT_TRUE(pattern) << pattern.error();
  auto url = Url::parse(GetParam().url);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(pattern->matches(*url), GetParam().matches) << GetParam().pattern << " vs " << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    AccessTable, UrlPatternMatch,
    ::testing::Values(
        MatchCase{"SitePath", "https://quorvane.com/*", "https://quorvane.com/club", true},
        MatchCase{"SiteRoot", "https://quorvane.com/*", "https://quorvane.com/", true},
        MatchCase{"QueryAndFragment", "https://quorvane.com/*", "https://quorvane.com/a/b?x=1#y", true},
        MatchCase{"HostCaseAndDefaultPort", "https://quorvane.com/*", "https://QUORVANE.com:443/club", true},
        MatchCase{"AnotherPort", "https://quorvane.com/*", "https://quorvane.com:8443/club", false},
        MatchCase{"PlainHttp", "https://quorvane.com/*", "http://quorvane.com/club", false},
        MatchCase{"ASubdomainIsNotTheSite", "https://quorvane.com/*", "https://shop.quorvane.com/club", false},
        MatchCase{"ALookAlikeSuffix", "https://quorvane.com/*", "https://quorvane.com.evil.example/club", false},
        MatchCase{"WildcardSubdomain", "https://*.quorvane.com/*", "https://shop.quorvane.com/x", true},
        MatchCase{"WildcardDeeperSubdomain", "https://*.quorvane.com/*", "https://a.b.quorvane.com/x", true},
        MatchCase{"WildcardNeedsASubdomain", "https://*.quorvane.com/*", "https://quorvane.com/x", false},
        MatchCase{"WildcardNeedsADot", "https://*.quorvane.com/*", "https://evilquorvane.com/x", false},
        MatchCase{"LocalhostWithItsPort", "https://localhost:47831/*", "https://localhost:47831/club", true},
        MatchCase{"LocalhostWithoutItsPort", "https://localhost:47831/*", "https://localhost/club", false},
        MatchCase{"ExplicitDefaultPort", "https://quorvane.com:443/*", "https://quorvane.com/club", true},
        MatchCase{"Mailto", "mailto:*", "mailto:desk@quorvane.com", true},
        MatchCase{"Tel", "tel:*", "tel:+3212345678", true},
        MatchCase{"AnyHttp", "http://*", "http://example.com/a?b", true},
        MatchCase{"AnyHttpsIsNotHttp", "https://*", "http://example.com/", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UrlPatternTest, UnsupportedSyntaxIsRefusedAtCompileTime) {
  for (const char* p : {"https://:sub.quorvane.com/*", "https://quorvane.com/(a|b)", "https://{www.}?quorvane.com/*",
                        "https://quorvane.com/*?", "https://quorvane.com/a+"}) {
    auto pattern = UrlPattern::compile(p);
    ASSERT_FALSE(pattern) << p;
    EXPECT_NE(pattern.error().find("unsupported URL pattern syntax"), std::string::npos) << pattern.error();
  }
  EXPECT_FALSE(UrlPattern::compile("/relative/*"));
}

// ---- the standard's conformance data, for the cases that use only supported features ----

// True when the pattern uses nothing but literal text (plain or escaped) and "*" wildcards.
bool uses_only_supported_features(const std::string& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '(' || c == ')' || c == '{' || c == '}' || c == '+') return false;
    if (c == ':' && i + 1 < pattern.size() &&
        (std::isalpha(static_cast<unsigned char>(pattern[i + 1])) || pattern[i + 1] == '_' || pattern[i + 1] == '$')) {
      return false;  // a named group
    }
    if (c == '?' && i > 0 && pattern[i - 1] == '*') return false;  // a modifier
  }
  return true;
}

struct PatternCase {
  json data;
  std::size_t index;
  friend void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.data.dump(); }
};

std::vector<PatternCase> pattern_cases() {
  std::vector<PatternCase> out;
  const json all = testing::load_wpt_json("urlpatterntestdata.json");
  for (std::size_t i = 0; i < all.size(); ++i) {
    const json& t = all[i];
    // Constructor strings alone (no base URL, no options), matched against URL strings.
    if (t["pattern"].size() != 1 || !t["pattern"][0].is_string()) continue;
    if (t.contains("inputs") && !(t["inputs"].size() == 1 && t["inputs"][0].is_string())) continue;
    if (!uses_only_supported_features(t["pattern"][0])) continue;
    out.push_back({t, i});
  }
  return out;
}

class UrlPatternTestData : public ::testing::TestWithParam<PatternCase> {};

TEST_P(UrlPatternTestData, CompilesAndMatchesAsTheStandardSays) {
  const json& t = GetParam().data;
  auto pattern = UrlPattern::compile(t["pattern"][0].get<std::string>());
  if (t.value("expected_obj", json()) == "error") {
    EXPECT_FALSE(pattern) << "compiled: " << t["pattern"][0];
    return;
  }
  ASSERT_TRUE(pattern) << pattern.error();
  static const char* names[] = {"protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};
  if (t.contains("expected_obj") && t["expected_obj"].is_object()) {
    const auto empty = t.value("exactly_empty_components", json::array());
    for (int c = 0; c < UrlPattern::COMPONENT_COUNT; ++c) {
      std::string expected = t["expected_obj"].value(names[c], "*");
      if (std::find(empty.begin(), empty.end(), names[c]) != empty.end()) expected = "";
      EXPECT_EQ(pattern->pattern_string(static_cast<UrlPattern::Component>(c)), expected) << names[c];
    }
  }
  if (!t.contains("inputs")) return;
  auto url = Url::parse(t["inputs"][0].get<std::string>());
  const bool expected = !t["expected_match"].is_null();
  EXPECT_EQ(url && pattern->matches(*url), expected) << t["inputs"][0];
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlPatternTestData, ::testing::ValuesIn(pattern_cases()),
                         [](const auto& info) { return std::to_string(info.param.index); });

}  // namespace
}  // namespace quorvane::platform
