// The URL Standard's conformance data (web-platform-tests urltestdata.json and toascii.json)
// run against the parser: one test body, every case, each failure naming its input.
#include <gtest/gtest.h>

#include <map>

#include "platform/url/url.h"
#include "support/wpt_data.h"

namespace quorvane::platform {
namespace {

using nlohmann::json;

// Cases that cannot pass, keyed by input, with the reason.
const std::map<std::string, std::string>& known_failures() {
  static const std::string unicode16 =
      "ICU 72 (Debian 12) carries the Unicode 15 IDNA mapping table; Unicode 16 changed this code point's mapping";
  static const std::map<std::string, std::string> cases = {
      {"look\u180Eout.net", unicode16}, {"look\u206Bout.net", unicode16}, {"\u04C0.com", unicode16},
      {"\U0002F868.com", unicode16},        {"\u2183.com", unicode16},        {"\u1E9E.com", unicode16},
      {"\u1E9E.foo.com", unicode16},
  };
  return cases;
}


TEST(WptDataTest, ConformanceDataIsPresent) {
  for (const char* file : {"urltestdata.json", "toascii.json", "urlpatterntestdata.json"}) {
    EXPECT_FALSE(testing::load_wpt_json(file).empty()) << (testing::testdata_dir() / file) << " is missing";
  }
}

struct Components {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash, origin;
};

Components components_of(const Url& url) {
  Components c;
  c.href = url.href();
  c.protocol = url.scheme() + ":";
  c.username = url.username();
  c.password = url.password();
  c.hostname = url.host();
  c.port = url.port() ? std::to_string(*url.port()) : "";
  c.host = c.hostname + (url.port() ? ":" + c.port : "");
  c.pathname = url.path();
  c.search = url.query() && !url.query()->empty() ? "?" + *url.query() : "";
  c.hash = url.fragment() && !url.fragment()->empty() ? "#" + *url.fragment() : "";
  c.origin = url.origin();
  return c;
}

struct UrlCase {
  json data;
  std::size_t index;
  friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.data.dump(); }
};

std::vector<UrlCase> url_cases() {
  std::vector<UrlCase> out;
  const json all = testing::load_wpt_json("urltestdata.json");
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].is_object()) out.push_back({all[i], i});
  }
  return out;
}

class UrlTestData : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlTestData, ParsesAsTheStandardSays) {
  const json& t = GetParam().data;
  const std::string input = t["input"];
  if (auto known = known_failures().find(input); known != known_failures().end()) GTEST_SKIP() << known->second;

  std::optional<Url> base;
  if (t.contains("base") && t["base"].is_string()) {
    auto parsed_base = Url::parse(t["base"].get<std::string>());
    ASSERT_TRUE(parsed_base) << "base: " << parsed_base.error();
    base = *parsed_base;
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (t.value("failure", false)) {
    EXPECT_FALSE(url) << "input " << t["input"] << " parsed as " << (url ? url->href() : "");
    return;
  }
  ASSERT_TRUE(url) << "input " << t["input"] << " failed: " << url.error();
  const Components c = components_of(*url);
  EXPECT_EQ(c.href, t["href"].get<std::string>()) << "input " << t["input"];
  EXPECT_EQ(c.protocol, t["protocol"].get<std::string>()) << "input " << t["input"];
  EXPECT_EQ(c.username, t["username"].get<std::string>()) << "input " << t["input"];
  EXPECT_EQ(c.password, t["password"].get<std::string>()) << "input " << t["input"];
  EXPECT_EQ(c.host, t["host"].get<std::string>()) << "input " << t["input"];
  EXPECT_EQ(c.hostname, t["hostname"].get<std::string>()) << "input " << t["input"];
  EXPECT_EQ(c.port, t["port"].get<std::string>()) << "input " << t["input"];
  EXPECT_EQ(c.pathname, t["pathname"].get<std::string>()) << "input " << t["input"];
  EXPECT_EQ(c.search, t["search"].get<std::string>()) << "input " << t["input"];
  EXPECT_EQ(c.hash, t["hash"].get<std::string>()) << "input " << t["input"];
  if (t.contains("origin")) {
    EXPECT_EQ(c.origin, t["origin"].get<std::string>()) << "input " << t["input"];
  }
  // A parsed URL parses again to itself.
  auto again = Url::parse(c.href);
  ASSERT_TRUE(again) << c.href;
  EXPECT_EQ(again->href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, ::testing::ValuesIn(url_cases()),
                         [](const auto& info) { return std::to_string(info.param.index); });

struct ToAsciiCase {
  json data;
  std::size_t index;
  friend void PrintTo(const ToAsciiCase& c, std::ostream* os) { *os << c.data.dump(); }
};

std::vector<ToAsciiCase> toascii_cases() {
  std::vector<ToAsciiCase> out;
  const json all = testing::load_wpt_json("toascii.json");
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].is_object()) out.push_back({all[i], i});
  }
  return out;
}

class ToAsciiData : public ::testing::TestWithParam<ToAsciiCase> {};

// As the standard's test runs it: the input as the host of an https URL.
TEST_P(ToAsciiData, HostsMapAsTheStandardSays) {
  const json& t = GetParam().data;
  const std::string input = t["input"];
  if (auto known = known_failures().find(input); known != known_failures().end()) GTEST_SKIP() << known->second;
  auto url = Url::parse("https://" + input + "/x");
  if (t["output"].is_null()) {
    EXPECT_FALSE(url) << "input " << t["input"] << " gave host " << (url ? url->host() : "");
    return;
  }
  ASSERT_TRUE(url) << "input " << t["input"] << " failed: " << url.error();
  EXPECT_EQ(url->host(), t["output"].get<std::string>()) << "input " << t["input"];
  EXPECT_EQ(url->path(), "/x");
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAsciiData, ::testing::ValuesIn(toascii_cases()),
                         [](const auto& info) { return std::to_string(info.param.index); });

}  // namespace
}  // namespace quorvane::platform
