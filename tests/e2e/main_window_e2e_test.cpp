// The main window as a person sees it: the real binary under Xvfb on the sample site.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "e2e/e2e_fixture.h"
#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

class MainWindowTest : public ShellTest {
 protected:
  SampleSite site{work.path()};

  MainWindowTest() { keep_work_on_failure = true; }
};

TEST_F(MainWindowTest, OpensTitledQuorvaneCentredAt1440x900OnTheClubPage) {
  Shell shell(work.path(), display);
  auto window = display.wait_for_window("Quorvane");
  ASSERT_TRUE(window) << shell.stderr_text();
  EXPECT_EQ(window->width, 1440);
  EXPECT_EQ(window->height, 900);
  EXPECT_EQ(window->x, (VirtualDisplay::WIDTH - 1440) / 2);
  EXPECT_EQ(window->y, (VirtualDisplay::HEIGHT - 900) / 2);
  EXPECT_TRUE(site.wait_for_request("GET /club"));
  // The desktop groups the window under the entry named after the application id.
  EXPECT_EQ(display.wm_class(*window), std::make_pair(std::string(APP_ID), std::string(APP_ID)));
  // The page ran its script: the page load finished.
  EXPECT_TRUE(site.wait_for_request("GET /beacon?event=loaded"));
}

// The start record, and beside it the release and the libraries the desk runs it on.
TEST_F(MainWindowTest, WritesTheStartRecordToStandardOutputAndTheLogFile) {
  Shell shell(work.path(), display);
  ASSERT_TRUE(display.wait_for_window("Quorvane")) << shell.stderr_text();
  const std::string prefix = R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[quorvane_desktop_lib\]\[INFO\] )";
  const std::regex record(prefix + "desktop shell starting at " + START_URL + "\n" + prefix +
                          R"(Quorvane 0\.1\.1 \(quorvane-desktop\) on GTK 3\.\d+\.\d+ with WebKitGTK 2\.\d+\.\d+\n)");
  EXPECT_TRUE(std::regex_match(read_text(shell.log_file(APP_ID)), record)) << read_text(shell.log_file(APP_ID));
  EXPECT_TRUE(std::regex_search(shell.stdout_text(), record)) << shell.stdout_text();
}

TEST_F(MainWindowTest, CannotBeMadeSmallerThan1024x720) {
  Shell shell(work.path(), display);
  auto window = display.wait_for_window("Quorvane");
  ASSERT_TRUE(window) << shell.stderr_text();
  const auto hints = display.size_hints(*window);
  EXPECT_EQ(hints.min_width, 1024);
  EXPECT_EQ(hints.min_height, 720);

  display.request_size(*window, 800, 500);
  std::this_thread::sleep_for(1s);
  auto after = display.refresh(*window);
  ASSERT_TRUE(after);
  EXPECT_GE(after->width, 1024);
  EXPECT_GE(after->height, 720);

  display.request_size(*window, 1100, 760);  // above the minimum: honoured
  std::this_thread::sleep_for(1s);
  after = display.refresh(*window);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->width, 1100);
  EXPECT_EQ(after->height, 760);
}

TEST_F(MainWindowTest, ClosingTheWindowEndsTheProcessWithStatusZero) {
  Shell shell(work.path(), display);
  auto window = display.wait_for_window("Quorvane");
  ASSERT_TRUE(window) << shell.stderr_text();
  ASSERT_TRUE(site.wait_for_request("GET /club"));
  display.request_close(*window);
  EXPECT_EQ(shell.process().wait_for_exit(20s), 0) << shell.stderr_text();
  EXPECT_TRUE(display.windows().empty());
}

TEST_F(MainWindowTest, AFailingSetupIsFatal) {
  Shell shell(work.path(), display, {test_shell_binary(), {"--refuse-windows"}, {}});
  const auto status = shell.process().wait_for_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_EQ(shell.stderr_text().find("error while running"), std::string::npos);
  EXPECT_NE(shell.stderr_text().find("Failed to setup app: window creation refused by the test shell\n"),
            std::string::npos)
      << shell.stderr_text();
  EXPECT_TRUE(display.windows().empty());
}

TEST_F(MainWindowTest, ALogFolderThatCannotBeMadeIsFatal) {
  const auto file = work.path() / "data-home-is-a-file";
  std::ofstream(file) << "not a folder";
  Shell shell(work.path(), display, {shell_binary(), {}, {{"XDG_DATA_HOME", file.string()}}});
  const auto status = shell.process().wait_for_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(shell.stderr_text().find("error while running Quorvane desktop application: cannot create the log "
                                     "folder " + file.string() + "/localhost.desktop/logs: Not a directory\n"),
            std::string::npos)
      << shell.stderr_text();
  EXPECT_TRUE(display.windows().empty());
}

}  // namespace
}  // namespace quorvane::e2e
