// The command bridge as pages of the sample site meet it in the real shell: admitted calls
// answered, refusals with their exact texts, and no bridge for foreign documents.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>

#include "e2e/e2e_fixture.h"
#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

using nlohmann::json;

class BridgeTest : public ShellTest {
 protected:


  // Finds the answer to the call number nth, counted from 0, among the calls with this key. nth
  // goes down only when the key matches, because && skips the decrement otherwise: for nth 2 the
  // third match is returned. Too few matches give a null value.
  static json answer_of(const json& results, const std::string& key, std::size_t nth = 0) {
    for (const auto& r : results) {
      if (r["key"] == key && nth-- == 0) return r;
    }
    return json();
  }
};

// The page of the "desk" scenario makes its calls and sends the answers as one array in a single
// report. The indexes below follow the order in which that page calls each command.
TEST_F(BridgeTest, SitePagesInTheMainWindowGetTheRightAnswers) {
  SampleSite site(work.path(), "desk");
  Shell shell(work.path(), display);
  auto report = site.wait_for_report("desk");
  ASSERT_TRUE(report) << shell.stderr_text();
  const json results = json::parse(*report);
  auto expect = [&](const std::string& key, std::size_t nth, bool ok, const json& value) {
    const json r = answer_of(results, key, nth);
    EXPECT_EQ(r["ok"], ok) << key << " #" << nth << ": " << r.dump();
    EXPECT_EQ(r["value"], value) << key << " #" << nth;
  };
  expect("open_external", 0, true, nullptr);
  expect("open_external", 1, true, nullptr);
  expect("open_external", 2, false, "Blocked external URL: ftp://example.org/");
  // The two spaces are meant: the URL itself begins with a space and is quoted as it was given,
  // not trimmed.
  expect("open_external", 3, false, "Blocked external URL:  https://example.org/");
  expect("open_external", 4, false,
         "invalid args `url` for command `open_external`: command open_external missing required key url");
  // Only the beginning is compared, since the rest of the message describes the wrong value.
  EXPECT_EQ(answer_of(results, "open_external", 5)["value"].get<std::string>().rfind(
                "invalid args `url` for command `open_external`: ", 0),
            0u);
  expect("plugin:app|version", 0, true, "0.1.1");
  expect("plugin:app|name", 0, true, "Quorvane");
  expect("plugin:app|identifier", 0, true, "localhost.desktop");
  expect("plugin:window|title", 0, true, "Quorvane");
  expect("plugin:window|inner_size", 0, true, json({{"width", 1440}, {"height", 900}}));
  expect("plugin:window|is_visible", 0, true, true);
  expect("plugin:log|log", 0, true, nullptr);
  expect("plugin:opener|open_url", 0, false, "Not allowed to open url https://example.org/");
  // Refusals have three forms: "not allowed by ACL" here, "plugin event not found" for an unknown
  // plugin, and "Command bundle_type not found" for a command its plugin lacks.
  expect("plugin:window|set_size", 0, false, "Command plugin:window|set_size not allowed by ACL");
  expect("plugin:window-state|filename", 0, false, "Command plugin:window-state|filename not allowed by ACL");
  expect("plugin:event|listen", 0, false, "plugin event not found");
  expect("plugin:app|bundle_type", 0, false, "Command bundle_type not found");
  expect("no_such_command", 0, false, "Command no_such_command not allowed by ACL");

  // The desktop's handler got the admitted URLs, each as one argument, unchanged.
  EXPECT_EQ(shell.opened_urls(), (std::vector<std::string>{"https://example.org/a b;c\"d", "mailto:desk@example.org"}));
  // The page's Info record went through the log; its Debug record did not.
  const std::string log = read_text(shell.log_file(APP_ID));
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\]\[webview\]\[INFO\] hello from the club desk\n)"))) << log;
  EXPECT_EQ(log.find("a debug line from the page"), std::string::npos);
  // A line break in a page's message is written as an escape: the record stays one line.
  expect("plugin:log|log", 2, true, nullptr);
  // The raw string's \\n matches a backslash followed by the letter n, so the forged record has to
  // sit on the same line as the "paid" message.
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(\]\[webview\]\[WARN\] paid\\n\[2026-01-01\]\[00:00:00\]\[quorvane_desktop_lib\]\[ERROR\] forged\n)")))
      << log;
  // Had the line break been written as it came, the forged time stamp would start a line of its
  // own.
  EXPECT_EQ(log.find("\n[2026-01-01]"), std::string::npos) << log;
}

// --main-label gives the main window the label "settings". The page is still the site's own, so
// the refusal comes from the window's label.
TEST_F(BridgeTest, AWindowTheTableDoesNotNameIsRefused) {
  SampleSite site(work.path(), "print-refused");
  Shell shell(work.path(), display, {test_shell_binary(), {"--main-label", "settings"}, {}});
  auto report = site.wait_for_report("print-refused");
  ASSERT_TRUE(report) << shell.stderr_text();
  EXPECT_EQ(json::parse(*report),
            json({{"key", "print_html"}, {"ok", false}, {"value", "Command print_html not allowed by ACL"}}));
}

TEST_F(BridgeTest, ForeignFramesAndPlainHttpPagesGetNoRights) {
  SampleSite site(work.path(), "foreign-documents");
  Shell shell(work.path(), display);
  auto frame = site.wait_for_report("frame");
  ASSERT_TRUE(frame) << shell.stderr_text();
  // The foreign frame has no bridge object, cannot reach the top window's because of the browser's
  // same-origin rule, and gets no answer through a relay.
  EXPECT_EQ(json::parse(*frame),
            json({{"hasBridge", false}, {"topBridge", "blocked: SecurityError"}, {"relay", "no answer"}}));
  auto http = site.wait_for_report("http");
  ASSERT_TRUE(http);
  // A plain http page does see a bridge object, but its call is refused, so the presence of the
  // object says nothing about rights.
  EXPECT_EQ(json::parse(*http),
            json({{"hasBridge", true},
                  {"call", {{"key", "open_external"}, {"ok", false},
                            {"value", "Command open_external not allowed by ACL"}}}}));
  EXPECT_TRUE(shell.opened_urls().empty());
}

// A foreign document in the main window points it at site URLs that bring no new document
// (a 204, a download): it stays the window's document and is judged as what it is.
TEST_F(BridgeTest, AForeignPageStaysForeignAfterANavigationThatBringsNoDocument) {
  SampleSite site(work.path(), "foreign-navigations");
  Shell shell(work.path(), display);
  // Each name serves both as the report's name and as the path of the URL the page navigates to.
  for (const std::string via : {"no-content", "download-file"}) {
    auto report = site.wait_for_report(via);
    ASSERT_TRUE(report) << via << ": " << shell.stderr_text();
    const json seen = json::parse(*report);
    EXPECT_EQ(seen["still"], "/foreign-navigation") << via;
    // Without this check the test could pass because no navigation took place. One look is enough,
    // as the page reports after navigating.
    ASSERT_TRUE(site.wait_for_request("GET /" + via, 0ms)) << via << ": the navigation never reached the site";
    ASSERT_EQ(seen["calls"].size(), 3u) << seen.dump();
    for (const auto& call : seen["calls"]) {
      EXPECT_EQ(call["ok"], false) << via << ": " << call.dump();
      EXPECT_EQ(call["value"], "Command " + call["key"].get<std::string>() + " not allowed by ACL") << via;
    }
  }
  // A real site document in the same window gets its rights back, so the refusals above belong to
  // the document and not to the window.
  auto after = site.wait_for_report("site-after");
  ASSERT_TRUE(after) << shell.stderr_text();
  EXPECT_EQ(json::parse(*after), json({{"key", "plugin:app|name"}, {"ok", true}, {"value", "Quorvane"}}));
  EXPECT_TRUE(shell.opened_urls().empty());
  EXPECT_FALSE(site.wait_for_request("GET /receipt?from=foreign", 0ms)) << "a print window loaded the page";
}

// Call text nested 200 000 deep, from a site page the table admits and from a foreign page it
// refuses: refused before it is read, and the shell goes on answering.
TEST_F(BridgeTest, CallsNestedFarTooDeepAreRefusedAndTheShellGoesOn) {
  SampleSite site(work.path(), "deep-args");
  Shell shell(work.path(), display);
  // The site page and the foreign page get this same text. The foreign page is not told "not
  // allowed by ACL", which shows that the depth is checked before the rights.
  const json too_deep = {{"key", "plugin:app|name"}, {"ok", false},
                         {"value", "malformed page call: nested deeper than 64 levels"}};
  auto from_site = site.wait_for_report("site");
  ASSERT_TRUE(from_site) << shell.stderr_text();
  EXPECT_EQ(json::parse(*from_site),
            json({{"deep", too_deep}, {"next", {{"key", "plugin:app|name"}, {"ok", true}, {"value", "Quorvane"}}}}));
  auto foreign = site.wait_for_report("foreign");
  ASSERT_TRUE(foreign) << shell.stderr_text();
  EXPECT_EQ(json::parse(*foreign), too_deep);
  auto after = site.wait_for_report("site-after");
  ASSERT_TRUE(after) << shell.stderr_text();
  EXPECT_EQ(json::parse(*after), json({{"key", "plugin:app|name"}, {"ok", true}, {"value", "Quorvane"}}));
  EXPECT_TRUE(shell.process().running());
}

TEST_F(BridgeTest, ACtrlClickOnAnHttpLinkDoesNothing) {
  SampleSite site(work.path(), "links");
  Shell shell(work.path(), display);
  auto window = display.wait_for_window("Quorvane");
  ASSERT_TRUE(window);
  auto layout = site.wait_for_report("layout");
  ASSERT_TRUE(layout) << shell.stderr_text();
  const json at = json::parse(*layout);
  // The page reports the link's position relative to itself, while the click needs screen
  // coordinates, so the window's origin is added.
  display.click(window->x + static_cast<int>(at["x"].get<double>()), window->y + static_cast<int>(at["y"].get<double>()),
                "ctrl");
  auto click = site.wait_for_report("click");
  ASSERT_TRUE(click) << "the page saw no click";
  EXPECT_EQ(json::parse(*click), json({{"ctrl", true}, {"prevented", true}, {"target", "partner-link"}}));
  // Nothing signals that a link was not followed, so the test gives a wrong request or window time
  // to appear before it looks.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(site.wait_for_request("GET /landing", 0ms)) << "the link was followed";
  EXPECT_TRUE(shell.opened_urls().empty()) << "the link was handed to the desktop";
  EXPECT_EQ(display.windows().size(), 1u);
}

}  // namespace
}  // namespace quorvane::e2e
