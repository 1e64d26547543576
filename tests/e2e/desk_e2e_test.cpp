// A desk that never strands its clerk: the club site down at start, or not trusted, shows the
// desk's own page (never the engine's bare error line) and the club page replaces it by itself
// once it can; F5 and Ctrl+R reload the window's page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

// The desk page's header colour, at the main window's top-left corner.
constexpr const char* DESK_HEADER = "0f766e";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::size_t club_loads(const SampleSite& site) {
  const auto requests = site.requests();
  return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), "GET /club"));
}

class DeskTest : public ShellTest {
 protected:


  // The desk's own page shows in the window (its header, where a blank error page is white).
  bool shows_desk_page(const ScreenWindow& window) {
    return eventually([&] { return display.pixel(work.path() / "screen.png", window.x + 4, window.y + 4) == DESK_HEADER; },
                      10s);
  }
};

TEST_F(DeskTest, StartedWhileTheSiteIsDownTheClubPageComesByItselfWhenTheSiteIsUp) {
  Shell shell(work.path(), display);
  auto window = display.wait_for_window("Quorvane");
  ASSERT_TRUE(window) << shell.stderr_text();
  const auto log = [&] { return read_text(shell.log_file(APP_ID)); };
  ASSERT_TRUE(eventually([&] {
    return log().find("[WARN] window main cannot reach https://localhost:47831/club: The club site is not answering.") !=
           std::string::npos;
  })) << log();
  EXPECT_TRUE(shows_desk_page(*window));
  if (const char* keep = std::getenv("QUORVANE_KEEP_SCREENSHOT")) display.screenshot(keep);
  std::this_thread::sleep_for(4s);  // a try or two while the site is still down

  SampleSite site(work.path(), "page-lives");
  const auto up = std::chrono::steady_clock::now();
  auto life = site.wait_for_report("life", 30s);
  ASSERT_TRUE(life) << log();
  EXPECT_LT(std::chrono::steady_clock::now() - up, 15s);
  EXPECT_NE(life->find("\"ok\":true"), std::string::npos) << "the bridge answers the club page: " << *life;
  EXPECT_EQ(count_of(log(), "cannot reach"), 1u) << "one record for the outage: " << log();
  display.request_close(*window);
  EXPECT_EQ(shell.process().wait_for_exit(20s), 0);
}

TEST_F(DeskTest, ASiteWhoseCertificateIsNotTrustedIsNeverLoaded) {
  SampleSite site(work.path(), "page-lives");
  Shell shell(work.path(), display, {test_shell_binary(), {"--distrust-loopback", "--retry-delays", "500"}, {}});
  auto window = display.wait_for_window("Quorvane");
  ASSERT_TRUE(window) << shell.stderr_text();
  const auto log = [&] { return read_text(shell.log_file(APP_ID)); };
  ASSERT_TRUE(eventually([&] { return log().find("certificate is not trusted") != std::string::npos; })) << log();
  EXPECT_TRUE(shows_desk_page(*window));
  std::this_thread::sleep_for(3s);  // several tries
  EXPECT_EQ(club_loads(site), 0u) << "no request ever reached the site";
  EXPECT_FALSE(site.wait_for_report("life", 1s));
  EXPECT_EQ(count_of(log(), "cannot reach"), 1u) << log();
  display.request_close(*window);
  EXPECT_EQ(shell.process().wait_for_exit(20s), 0);
}

TEST_F(DeskTest, F5AndCtrlRReloadTheWindowsPage) {
  SampleSite site(work.path(), "page-lives");
  Shell shell(work.path(), display);
  auto window = display.wait_for_window("Quorvane");
  ASSERT_TRUE(window) << shell.stderr_text();
  ASSERT_TRUE(eventually([&] { return club_loads(site) == 1; }, 30s));
  std::size_t expected = 1;
  for (const std::string keys : {"F5", "ctrl+r"}) {
    std::this_thread::sleep_for(500ms);
    display.press_keys(*window, keys);
    ++expected;
    EXPECT_TRUE(eventually([&] { return club_loads(site) == expected; })) << keys;
  }
  display.request_close(*window);
  EXPECT_EQ(shell.process().wait_for_exit(20s), 0);
}

}  // namespace
}  // namespace quorvane::e2e
