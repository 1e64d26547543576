#include "platform/url/url.h"
#include "platform/url/url_host.h"

#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace quorvane::platform {
namespace {

struct FailureCase {
  const char* name;
  const char* input;
  const char* text;
};

class UrlFailureText : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UrlFailureText, RealInputsGiveTheFixedTexts) {
  auto url = Url::parse(GetParam().input);
  ASSERT_FALSE(url) << GetParam().input << " parsed as " << url->href();
  EXPECT_EQ(url.error(), GetParam().text) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UrlFailureText,
    ::testing::Values(FailureCase{"EmptyHost", "https://", "empty host"}, FailureCase{"EmptyHostAfterUser", "https://user@/", "empty host"},
                      FailureCase{"EmptyHostBeforePort", "http://:80/", "empty host"},
                      FailureCase{"PunycodeThatDecodesToNoName", "https://xn--te\xC5\xA1la.com/", "invalid international domain name"},
                      FailureCase{"JoinerInAName", "https://a\xE2\x80\x8D" "b.com/", "invalid international domain name"},
                      FailureCase{"PortTooLarge", "https://example.com:99999/", "invalid port number"},
                      FailureCase{"PortWithALetter", "https://example.com:8o/", "invalid port number"},
                      FailureCase{"Ipv4OctetTooLarge", "http://1.2.3.256/", "invalid IPv4 address"},
                      FailureCase{"Ipv4NumberTooLarge", "http://0x100000000/", "invalid IPv4 address"},
                      FailureCase{"Ipv6TwoDoubleColons", "http://[1::2::3]/", "invalid IPv6 address"},
                      FailureCase{"Ipv6Unclosed", "http://[::1/", "invalid IPv6 address"},
                      FailureCase{"SpaceInAHost", "http://exa mple.com", "invalid domain character"},
                      FailureCase{"AngleBracketInAHost", "http://a<b.com/", "invalid domain character"},
                      FailureCase{"SpaceInAnOpaqueHost", "foo://exa mple/", "invalid domain character"},
                      FailureCase{"NoScheme", "no scheme here", "relative URL without a base"},
                      FailureCase{"EmptyInput", "", "relative URL without a base"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UrlTest, AnOpaqueBaseCannotResolveAPath) {
  auto base = Url::parse("mailto:desk@quorvane.com");
  ASSERT_TRUE(base);
  auto url = Url::parse("receipt", &*base);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "relative URL without a base");
}

TEST(UrlTest, InputsOver4GiBAreRefusedBeforeBeingRead) {
  // Reserve the address space without touching it: only the length is looked at.
  const std::size_t size = (std::size_t{1} << 32) + 1;
#if defined(_WIN32)
  void* memory = ::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_READONLY);
  ASSERT_NE(memory, nullptr);
  auto url = Url::parse(std::string_view(static_cast<const char*>(memory), size));
  ::VirtualFree(memory, 0, MEM_RELEASE);
#else
  void* memory = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto url = Url::parse(std::string_view(static_cast<const char*>(memory), size));
  ::munmap(memory, size);
#endif
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "URLs more than 4 GB are not supported");
}

TEST(UrlTest, ComponentsAndOrigin) {
  auto url = Url::parse("HTTPS://User:Pw@Sub.Quorvane.COM:8443/a/./b/../c?q=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "User");
  EXPECT_EQ(url->password(), "Pw");
  EXPECT_EQ(url->host(), "sub.quorvane.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/c");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->origin(), "https://sub.quorvane.com:8443");
  EXPECT_EQ(url->href(), "https://User:Pw@sub.quorvane.com:8443/a/c?q=1#frag");
  EXPECT_EQ(Url::parse("quorprint://localhost/123")->origin(), "null");
}

TEST(UrlTest, ReplacingThePathAndClearingQueryAndFragment) {
  auto url = *Url::parse("https://quorvane.com/members?x=1#top");
  url.set_path("/members/club");
  url.clear_query();
  url.clear_fragment();
  EXPECT_EQ(url.href(), "https://quorvane.com/members/club");
  url.set_path("a b?c");
  EXPECT_EQ(url.href(), "https://quorvane.com/a%20b%3Fc");
}

TEST(UrlTest, WhatOtherProgramsGetHasNoSpaceQuoteOrControlLeft) {
  struct Case {
    const char* input;
    const char* handed_over;
  };
  const Case cases[] = {
      // An opaque path keeps quotes and spaces in the serialisation: a handler's "%1" would end there.
      {R"(mailto:"desk office"@example.org?subject=a" b)", "mailto:%22desk%20office%22@example.org?subject=a%22%20b"},
      {R"(mailto:desk@example.org" --new-window "x)", "mailto:desk@example.org%22%20--new-window%20%22x"},
      {"tel:+41 22 555\x01" "01", "tel:+41%2022%20555%0101"},
      {"mailto:a" "b@example.org", "mailto:a%7Fb@example.org"},
      // What the serialisation encodes already is left as it is.
      {R"(https://example.org/a b?q="x"#"f")", "https://example.org/a%20b?q=%22x%22#%22f%22"},
      {"https://example.org/caf%C3%A9", "https://example.org/caf%C3%A9"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(href_for_other_programs(*url), c.handed_over) << c.input;
  }
}

// Input and a host's percent-decoded bytes go through one decoder, the Encoding Standard's: a
// maximal invalid subpart is one U+FFFD, and the byte that ends it starts what follows.
TEST(UrlTest, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
  struct Case {
    const char* bytes;
    std::u32string code_points;
  };
  const Case cases[] = {
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", U"caf\u00E9 \U0001F600"},
      {"a\x80" "b", U"a\uFFFDb"},                            // a lone continuation byte
      {"\xE2\x82" "a", U"\uFFFDa"},                          // a sequence cut short, then ASCII
      {"a\xF0\x9F\x98", U"a\uFFFD"},                        // cut short by the end of input
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                         // never a lead byte
      {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},               // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},               // a surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},      // past U+10FFFF
      {"\xE2\x82\xE2\x82\xAC", U"\uFFFD\u20AC"},              // the byte that ends a subpart starts the next
  };
  for (const auto& c : cases) EXPECT_TRUE(url_detail::utf8_decode(c.bytes) == c.code_points) << c.bytes;
  auto path = Url::parse("https://example.com/\xE2\x82" "a");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->path(), "/%EF%BF%BDa");
  auto host = Url::parse("https://ex%E2%82ample.com/");
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error(), "invalid international domain name");
}

}  // namespace
}  // namespace quorvane::platform
