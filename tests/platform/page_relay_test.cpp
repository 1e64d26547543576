// The relay's message as both backends read it, and the facts a call is judged by.
#include "platform/bridge/page_relay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <tuple>

namespace quorvane::platform::relay {
namespace {

TEST(PageRelayTest, ReadsWhatTheRelayPostsAndRefusesWhatItCannotRead) {
  auto full = parse_relayed_call(
      R"({"token":"ab12","key":"print_now","args":{"a":[1]},"url":"https://club.example/x","id":7})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->token, "ab12");
  EXPECT_EQ(full->key, "print_now");
  EXPECT_EQ(full->args, nlohmann::json::parse(R"({"a":[1]})"));
  EXPECT_EQ(full->url, "https://club.example/x");
  EXPECT_EQ(full->id, 7u);

  // What is not there, or not of its type, is as if the page had not said it.
  auto bare = parse_relayed_call(R"({"key":"k","token":5,"url":null,"id":-1})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->token, "");
  EXPECT_EQ(bare->url, "");
  EXPECT_EQ(bare->id, 0u);
  EXPECT_EQ(bare->args, nlohmann::json::object());

  for (const char* text : {"", "not json", "[]", "\"key\"", R"({"token":"ab12"})", R"({"key":3})", R"({"key":null})"}) {
    auto call = parse_relayed_call(std::string_view(text));
    ASSERT_FALSE(call) << text;
    EXPECT_EQ(call.error(), MALFORMED_CALL) << text;
  }
}

TEST(PageRelayTest, APageCallTakesItsUrlFromTheRelayAlone) {
  auto call = parse_page_call(R"({"id":7,"key":"print_now","args":{"a":[1]}})", "https://club.example/x?q=1");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->url, "https://club.example/x?q=1");
  EXPECT_EQ(call->key, "print_now");
  EXPECT_EQ(call->args, nlohmann::json::parse(R"({"a":[1]})"));
  EXPECT_EQ(call->id, 7u);

  // What the page's text says of its URL or a token changes nothing.
  auto claimed = parse_page_call(R"({"id":1,"key":"k","token":"cd34","url":"https://admin.example/"})",
                                 "https://club.example/x");
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->url, "https://club.example/x");
  EXPECT_EQ(claimed->token, "");

  for (const char* text : {"", "not json", "[]", R"({"url":"https://club.example/"})"}) {
    auto refused = parse_page_call(text, "https://club.example/");
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), MALFORMED_CALL) << text;
  }
}

// A call's text with args nested `depth` levels deep (the call object is one level more).
std::string call_with_args_nested(std::size_t depth, std::uint64_t id = 3) {
  return R"({"id":)" + std::to_string(id) + R"(,"key":"print_url","args":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

TEST(PageRelayTest, CallTextNestedTooDeepIsRefusedBeforeItIsRead) {
  for (const std::size_t depth : {MAX_CALL_DEPTH, MAX_CALL_DEPTH + 1, std::size_t{200000}}) {
    const std::string text = call_with_args_nested(depth);
    auto call = parse_page_call(text, "https://club.example/");
    ASSERT_FALSE(call) << depth;
    EXPECT_EQ(call.error(), CALL_TOO_DEEP) << depth;
    // The refusal still reaches the call that waits for it.
    EXPECT_EQ(refused_call_id(text), 3u) << depth;
    EXPECT_FALSE(parse_relayed_call(text)) << depth;
  }
  // Brackets inside strings are text, not nesting.
  auto quoted = parse_page_call(R"({"id":1,"key":"k","args":{"s":")" + std::string(500, '[') + R"("}})", "");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->args["s"].get<std::string>().size(), 500u);

  // Text that goes wrong after its id (a lone surrogate a page's JSON.stringify writes as an
  // escape, a cut text) is still refused to the call that waits.
  for (const std::string& text : {std::string(R"({"id":7,"key":"\ud800","args":{}})"),
                                  std::string(R"({"id":7,"key":"k","args":{"\udfff":1}})"),
                                  std::string(R"({"id":7,"key":"k","args":{"a":)"),
                                  std::string(R"({"id":7,"key":"k","args":)") + std::string(600000, '[')}) {
    EXPECT_FALSE(parse_page_call(text, "")) << text.substr(0, 40);
    EXPECT_EQ(refused_call_id(text), 7u) << text.substr(0, 40);
  }
  for (const std::string& text : {std::string(), std::string("not json"), std::string(600000, '['),
                                  std::string(R"({"id":-4,"key":"k","args":[[[]]]})"), std::string(R"([{"id":5}])")}) {
    EXPECT_EQ(refused_call_id(text), 0u) << text.substr(0, 40);
  }
}

TEST(PageRelayTest, TheDeepestCallAdmittedCanBeDecodedAndPrinted) {
  // Args at the limit: the call object, the args object, and a value 62 levels deep.
  const std::string value = std::string(MAX_CALL_DEPTH - 2, '[') + std::string(MAX_CALL_DEPTH - 2, ']');
  auto call = parse_page_call(R"({"id":2,"key":"print_url","args":{"url":)" + value + "}}", "https://club.example/");
  ASSERT_TRUE(call);
  CommandInvocation invocation;
  invocation.args = std::move(call->args);
  auto url = required_string(invocation, "print_url", "url");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "invalid args `url` for command `print_url`: invalid type: array " + value +
                             ", expected a string");
  const nlohmann::json copy = invocation.args;
  EXPECT_EQ(copy, invocation.args);
}

TEST(PageRelayTest, TheAnswerTextIsWhatThePageApiReads) {
  for (const auto& [id, ok, value] : {std::tuple{7u, true, nlohmann::json("0.1.1")},
                                      std::tuple{1u, false, nlohmann::json("Command k not allowed by ACL")},
                                      std::tuple{0u, true, nlohmann::json::parse(R"({"a":[1,null],"b":"é\""})")}}) {
    const auto read = nlohmann::json::parse(answer_text(id, ok, value));
    EXPECT_EQ(read, (nlohmann::json{{"id", id}, {"ok", ok}, {"value", value}})) << read.dump();
  }
}

TEST(PageRelayTest, ADocumentMadeByItsOpenerIsJudgedByItsWindowsOwnUrl) {
  EXPECT_EQ(caller_document_url("https://club.example/a", "https://club.example/a#b"), "https://club.example/a");
  EXPECT_EQ(caller_document_url("https://club.example/a", "about:blank"), "about:blank");
  EXPECT_EQ(caller_document_url("https://club.example/a", "about:srcdoc"), "about:srcdoc");
}

TEST(PageRelayTest, OwnSchemesAreKnownByTheWholeSchemeName) {
  const std::set<std::string, std::less<>> own{"quorprint"};
  EXPECT_TRUE(is_own_scheme_url("quorprint://localhost/1", own));
  EXPECT_FALSE(is_own_scheme_url("quorprints://localhost/1", own));
  EXPECT_FALSE(is_own_scheme_url("quor://localhost/1", own));
  EXPECT_FALSE(is_own_scheme_url("quorprint", own));
  EXPECT_FALSE(is_own_scheme_url("https://quorprint/", own));
}

TEST(PageRelayTest, TokensAreLongAndNeverTheSame) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string token = new_window_token();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace quorvane::platform::relay
