// New windows as a person at the desk sees them: pages of the club site opened by script
// become detail windows that follow their page's title, documents a page writes become print
// pop-ups, foreign and mail links go to the desktop, and nothing else opens.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

using nlohmann::json;

class NewWindowTest : public ShellTest {
 protected:


  std::vector<ScreenWindow> titled(const std::string& title) {
    std::vector<ScreenWindow> out;
    for (const auto& w : display.windows()) {
      if (w.title == title) out.push_back(w);
    }
    return out;
  }
};

TEST_F(NewWindowTest, ScriptOpenedWindowsBecomeDetailWindowsPopupsOrDesktopHandOvers) {
  SampleSite site(work.path(), "new-windows");
  Shell shell(work.path(), display);
  auto opened = site.wait_for_report("opened", 60s);
  ASSERT_TRUE(opened) << shell.stderr_text();
  const json answers = json::parse(*opened);

  // Site pages (https, plain http, one with a requested size, one opened from a detail
  // window): detail windows of 1400 × 880, centred, showing each title their page sets.
  for (const char* title : {"Member 7 — ready", "Member 8 — ready", "Member 9 — ready", "Member 10 — ready",
                            "Member 11 — ready"}) {
    auto window = display.wait_for_window(title, 30s);
    ASSERT_TRUE(window) << title;
    EXPECT_EQ(window->width, 1400) << title;
    EXPECT_EQ(window->height, 880) << title;
    EXPECT_EQ(window->x, (VirtualDisplay::WIDTH - 1400) / 2) << title;
    EXPECT_EQ(window->y, (VirtualDisplay::HEIGHT - 880) / 2) << title;
    EXPECT_GE(display.size_hints(*window).min_width, 1024) << title;
  }
  // Site pages in detail windows are admitted to the bridge, also one opened from a detail window.
  for (const char* member : {"member-7", "member-11"}) {
    auto report = site.wait_for_report(member, 10s);
    ASSERT_TRUE(report) << member;
    EXPECT_EQ(json::parse(*report)["value"], "0.1.1") << member;
  }

  // Pop-ups written by script: 420 × 640 by default, or the requested size, titled for printing.
  const std::vector<ScreenWindow> popups = titled("Quorvane — Print");
  auto count_sized = [&](int width, int height) {
    return std::count_if(popups.begin(), popups.end(),
                         [&](const ScreenWindow& w) { return w.width == width && w.height == height; });
  };
  EXPECT_EQ(count_sized(420, 640), 3) << "the receipt, the parent pop-up and the foreign page's pop-up";
  EXPECT_EQ(count_sized(500, 300), 1);
  EXPECT_EQ(count_sized(360, 480), 1) << "a pop-up opened from a pop-up";

  // The about:blank a page wrote into is not a site document; a foreign page gets no rights.
  auto popup_bridge = site.wait_for_report("popup-bridge", 10s);
  ASSERT_TRUE(popup_bridge);
  EXPECT_EQ(json::parse(*popup_bridge)["value"], "Command plugin:app|version not allowed by ACL");
  auto foreign = site.wait_for_report("foreign-popup", 20s);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(json::parse(*foreign)["value"], "Command plugin:app|version not allowed by ACL");

  // A foreign site and a mail link reach the desktop's handler (the parser's form of the URL)
  // and open no window; the other schemes open nothing at all.
  for (const auto& [url, was_opened] : answers.items()) {
    if (url == "detail" || url == "sizedDetail" || url == "httpDetail" || url == "nested" || url == "popup" ||
        url == "sizedPopup" || url == "nestedPopup") {
      EXPECT_TRUE(was_opened.get<bool>()) << url;
    } else {
      EXPECT_FALSE(was_opened.get<bool>()) << url;
    }
  }
  EXPECT_EQ(shell.opened_urls(),
            (std::vector<std::string>{"https://example.org/league?a=1", "mailto:desk@example.org"}));
  for (const auto& w : display.windows()) {
    EXPECT_TRUE(w.title == "Quorvane" || w.title == "Quorvane — Print" || w.title.rfind("Member ", 0) == 0)
        << "unexpected window " << w.title;
  }
  EXPECT_EQ(shell.stdout_text().find("failed to create"), std::string::npos);
}

// Clicks that ask for a new window (middle button, Alt) reach the same handler: the
// partner link is a page of the site host (plain http), so it opens in a detail window.
TEST_F(NewWindowTest, MiddleAndAltClicksOnASiteLinkOpenDetailWindows) {
  SampleSite site(work.path(), "links");
  Shell shell(work.path(), display);
  auto main = display.wait_for_window("Quorvane");
  ASSERT_TRUE(main);
  auto layout = site.wait_for_report("layout");
  ASSERT_TRUE(layout) << shell.stderr_text();
  const json at = json::parse(*layout);
  const int x = main->x + static_cast<int>(at["x"].get<double>());
  const int y = main->y + static_cast<int>(at["y"].get<double>());
  const std::vector<std::pair<std::string, int>> clicks = {{"", 2}, {"alt", 1}};
  for (const auto& [modifiers, button] : clicks) {
    const std::string what = modifiers.empty() ? "middle click" : modifiers + "-click";
    display.click(x, y, modifiers, button);
    auto partner = display.wait_for_window("Partner", 20s);
    ASSERT_TRUE(partner) << what;
    EXPECT_EQ(partner->width, 1400) << what;
    EXPECT_EQ(partner->height, 880) << what;
    // The detail window covers the link: close it before the next click.
    display.request_close(*partner);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!titled("Partner").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(titled("Partner").empty()) << what;
  }
  EXPECT_TRUE(titled("Quorvane").size() == 1u) << "the main window stays on the club page";
  EXPECT_TRUE(shell.opened_urls().empty());
}

}  // namespace
}  // namespace quorvane::e2e
