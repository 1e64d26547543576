// The page contract (page-api/CONTRACT.md) and the TypeScript declarations (quorvane.d.ts) list
// exactly the command keys the shell serves: admitted by the access table and taken by the
// dispatcher or a registered service; and the contract gives every text a page can be answered
// with (texts/page_texts.h) as the shell writes it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include "lib.h"
#include "platform/logging/logging.h"
#include "platform/print/print.h"
#include "support/environment.h"
#include "support/fake_backend.h"
#include "support/site_context.h"
#include "support/temp_dir.h"
#include "texts/page_texts.h"

namespace quorvane {
namespace {

std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::filesystem::path(QUORVANE_SOURCE_DIR) / relative, std::ios::binary);
  EXPECT_TRUE(in) << relative << " is missing";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    out.insert(std::regex_replace((*it)[1].str(), std::regex(R"(\\\|)"), "|"));
  }
  return out;
}

// Keys in the first column of the contract's command tables: "| `plugin:app\|version` | …".
std::set<std::string> contract_keys() {
  return matches(read_source_file("page-api/CONTRACT.md"), std::regex(R"(\n\| `([^`]+)` \|)"));
}

// Members of the command interfaces: `  open_external: {` and `  "plugin:app|version": {`.
std::set<std::string> declared_keys() {
  return matches(read_source_file("page-api/quorvane.d.ts"), std::regex(R"re(\n  "?([a-z_]+(?::[a-z_-]+\|[a-z_]+)?)"?: \{)re"));
}

// Keys the TypeScript client calls: `invoke("plugin:app|version"`.
std::set<std::string> client_keys() {
  return matches(read_source_file("tests/page-api/client.ts"), std::regex(R"re(invoke\(\s*"([^"]+)")re"));
}

// What a site page can call and get served: the access table's admitted keys that the
// dispatcher or a service of the assembled application takes.
std::set<std::string> served_keys() {
  testing::TempDir data;
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string previous = saved != nullptr ? saved : "";
  testing::set_environment("XDG_DATA_HOME", data.path());

  auto context = testing::make_site_context();
  platform::AppBuilder builder(std::make_shared<testing::FakeBackend>());
  assemble_application(builder, *context);
  auto app = builder.build({}, context);
  EXPECT_TRUE(app) << (app ? "" : app.error());
  std::set<std::string> taken;
  for (const auto& name : program_command_names()) taken.insert(name);
  if (app) {
    for (const auto& key : app->handle().service_command_keys()) taken.insert(key);
  }
  platform::detail::install_log_service(nullptr);
  if (saved != nullptr) {
    testing::set_environment("XDG_DATA_HOME", previous);
  } else {
    testing::unset_environment("XDG_DATA_HOME");
  }

  std::set<std::string> served;
  for (const auto& [key, entries] : context->access.allowed) {
    if (!entries.empty() && context->access.denied.count(key) == 0 && taken.count(key) != 0) served.insert(key);
  }
  return served;
}

// The contract as a reader sees it: a paragraph's lines joined, the Markdown escapes of its
// tables and code spans undone.
std::string contract_as_read() {
  std::string text = read_source_file("page-api/CONTRACT.md");
  text = std::regex_replace(text, std::regex(R"(([^\n])\n(?=[^\n|#-]))"), "$1 ");
  text = std::regex_replace(text, std::regex(R"(\\`)"), "`");
  return std::regex_replace(text, std::regex(R"(\\\|)"), "|");
}

// Where a page text stands in the contract: quoted, or as the inner part of an argument error
// ("…`: text"), each of its placeholders ("{key}") written as the contract writes it or given
// an example value (a text without braces).
std::regex contract_pattern(std::string_view text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  std::string pattern = "(?:\"|`: )";
  for (std::size_t at = 0; at < text.size();) {
    const auto open = text.find('{', at);
    const auto close = open == std::string_view::npos ? open : text.find('}', open);
    const auto literal = std::string(text.substr(at, close == std::string_view::npos ? text.npos : open - at));
    pattern += std::regex_replace(literal, special, "\\$&");
    if (close == std::string_view::npos) break;
    pattern += "(?:\\{" + std::string(text.substr(open + 1, close - open - 1)) + "\\}|[^{}\n]*?)";
    at = close + 1;
  }
  return std::regex(pattern + "\"");
}

TEST(PageContractTest, EveryPageTextStandsInTheContractAsTheShellWritesIt) {
  const std::string contract = contract_as_read();
  for (const auto text : texts::PAGE_TEXTS) {
    EXPECT_TRUE(std::regex_search(contract, contract_pattern(text)))
        << "\"" << text << "\" is not in page-api/CONTRACT.md as the shell writes it";
  }
}

// The texts the contract sets apart in bold are whole answers: each is one of the shell's.
TEST(PageContractTest, EveryBoldTextOfTheContractIsAPageTextOfTheShell) {
  const auto bold = matches(contract_as_read(), std::regex(R"re(\*\*"([^"]+)"\*\*)re"));
  ASSERT_FALSE(bold.empty());
  for (const auto& text : bold) {
    const bool known = std::any_of(std::begin(texts::PAGE_TEXTS), std::end(texts::PAGE_TEXTS),
                                   [&](std::string_view ours) { return ours == text; });
    EXPECT_TRUE(known) << "the contract's \"" << text << "\" is no text of texts/page_texts.h";
  }
}

TEST(PageContractTest, EveryCommandOfTheDispatcherIsAdmittedToSitePages) {
  const auto context = testing::make_site_context();
  for (const auto& name : program_command_names()) {
    EXPECT_TRUE(context->access.allowed.count(name) && !context->access.denied.count(name))
        << name << " is dispatched but the access table never admits it";
  }
}

TEST(PageContractTest, TheContractAndTheDeclarationsListExactlyTheServedKeys) {
  const auto served = served_keys();
  ASSERT_FALSE(served.empty());
  EXPECT_TRUE(served.count("print_html") && served.count("plugin:log|log"));
  const std::vector<std::pair<std::string, std::set<std::string>>> documents = {
      {"page-api/CONTRACT.md", contract_keys()}, {"page-api/quorvane.d.ts", declared_keys()}};
  for (const auto& [document, listed] : documents) {
    for (const auto& key : served) EXPECT_TRUE(listed.count(key)) << key << " is served but missing from " << document;
    for (const auto& key : listed) EXPECT_TRUE(served.count(key)) << document << " lists " << key << ", which is not served";
  }
}

// The contract states a print's wait in words; it is the one value the shell's waits follow.
TEST(PageContractTest, ThePrintWaitTheContractStatesIsTheShells) {
  const std::string contract = contract_as_read();
  const std::string wait = std::to_string(platform::PRINT_ANSWER_WAIT.count()) + " seconds";
  EXPECT_NE(contract.find("one deadline: " + wait + " from the call"), std::string::npos) << wait;
  const auto waits = matches(contract, std::regex(R"re(within (\d+) seconds)re"));
  ASSERT_FALSE(waits.empty());
  for (const auto& each : waits) EXPECT_EQ(each + " seconds", wait) << "the contract names another print wait";
}

// The compiler's check (tests/page-api) covers the whole contract only if its client calls
// every command the contract lists.
TEST(PageContractTest, TheTypeScriptClientCallsEveryCommandOfTheContract) {
  const auto called = client_keys();
  for (const auto& key : contract_keys()) EXPECT_TRUE(called.count(key)) << "tests/page-api/client.ts never calls " << key;
}

}  // namespace
}  // namespace quorvane
