// One running copy per desktop session: a second start of the real binary, on the same session
// bus and for the same user, shows the running copy's main window and ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>

#include "e2e/e2e_fixture.h"
#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

class SingleInstanceTest : public DesktopSessionTest {
 protected:
  std::size_t main_windows() {
    const auto all = display.windows();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [](const ScreenWindow& w) { return w.title == "Quorvane"; }));
  }
};

TEST_F(SingleInstanceTest, ASecondStartRaisesTheRunningMainWindowAndEndsWithStatusZero) {
  Shell first(work.path() / "first", display, {shell_binary(), {}, {}}, bus.address());
  auto window = display.wait_for_window("Quorvane");
  ASSERT_TRUE(window) << first.stderr_text();
  ASSERT_TRUE(site.wait_for_request("GET /beacon?event=loaded"));
  // Out of sight: minimised, as a clerk leaves it.
  display.request_minimize(*window);
  ASSERT_TRUE(eventually([&] { return main_windows() == 0; })) << "the main window was not minimised";

  // The second start: the same user (home, data, log), the same session.
  const auto home = first.home();
  Shell second(work.path() / "second", display,
               {shell_binary(),
                {},
                {{"HOME", home.string()},
                 {"XDG_DATA_HOME", (home / ".local/share").string()},
                 {"XDG_CONFIG_HOME", (home / ".config").string()},
                 {"XDG_CACHE_HOME", (home / ".cache").string()},
                 // As a desktop's launcher starts it: with a startup-notification id.
                 {"DESKTOP_STARTUP_ID", "quorvane-e2e-launch-1_TIME0"}}},
               bus.address());
  EXPECT_EQ(second.process().wait_for_exit(30s), 0) << second.stderr_text();
  EXPECT_EQ(second.stdout_text(), "") << "the second start wrote records of its own";

  // The running copy's window is back on the screen, in front, with the keyboard's focus.
  EXPECT_TRUE(eventually([&] { return main_windows() == 1 && display.active_window() == window->id; }))
      << "windows titled Quorvane: " << main_windows();
  // Brought forward under the launcher's startup id, which ends the launcher's notification.
  EXPECT_TRUE(eventually([&] { return display.startup_id(*window) == "quorvane-e2e-launch-1_TIME0"; }))
      << "startup id: " << display.startup_id(*window);
  std::this_thread::sleep_for(1s);  // no second window turns up late
  EXPECT_EQ(main_windows(), 1u);
  EXPECT_TRUE(first.process().running());
  // Only the first start's record, whole: the second start never opened the log.
  const std::regex only_record(
      std::string(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[quorvane_desktop_lib\]\[INFO\] )") +
      "desktop shell starting at " + START_URL + "\n" +
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[quorvane_desktop_lib\]\[INFO\] Quorvane 0\.1\.1 .*\n)");
  EXPECT_TRUE(std::regex_match(read_text(first.log_file(APP_ID)), only_record)) << read_text(first.log_file(APP_ID));

  // A third start finds it in front already: still one window, still the same process.
  Shell third(work.path() / "third", display,
              {shell_binary(), {}, {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}}},
              bus.address());
  EXPECT_EQ(third.process().wait_for_exit(30s), 0) << third.stderr_text();
  EXPECT_EQ(main_windows(), 1u);
  EXPECT_TRUE(first.process().running());
}

// What a copy's own folders hold: each file's size and time of change, by path.
std::map<std::string, std::string> folder_listing(const std::filesystem::path& folder) {
  std::map<std::string, std::string> listing;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != decltype(it)(); ++it) {
    std::error_code entry_ec;
    const auto size = it->is_regular_file(entry_ec) ? it->file_size(entry_ec) : 0;
    const auto changed = it->last_write_time(entry_ec).time_since_epoch().count();
    listing[it->path().string()] = std::to_string(size) + " " + std::to_string(changed);
  }
  return listing;
}

// The state letter of a process as /proc shows it ('T': stopped).
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

// A copy that is stopped, as a hung one is, keeps this user's files: a later start ends on its
// own within seconds, says why on standard error with status 1, opens no window and leaves the
// copy's log and folders as they were. Continued, the copy answers later starts again.
TEST_F(SingleInstanceTest, AStartBesideAStoppedCopyEndsOnItsOwnAndLeavesTheCopysFilesAlone) {
  Shell first(work.path() / "first", display, {shell_binary(), {}, {}}, bus.address());
  ASSERT_TRUE(display.wait_for_window("Quorvane")) << first.stderr_text();
  ASSERT_TRUE(site.wait_for_request("GET /beacon?event=loaded"));
  const auto home = first.home();
  const auto data = home / ".local/share" / APP_ID;
  const auto settings = home / ".config" / APP_ID;
  const std::string log_before = read_text(first.log_file(APP_ID));
  ASSERT_EQ(::kill(first.process().pid(), SIGSTOP), 0);
  // Continued however the test ends, so that the copy can be ended as usual.
  struct Continue {
    pid_t pid;
    ~Continue() { ::kill(pid, SIGCONT); }
  } resume{first.process().pid()};
  ASSERT_TRUE(eventually([&] { return process_state(first.process().pid()) == 'T'; }));
  const auto data_before = folder_listing(data);
  const auto settings_before = folder_listing(settings);

  const auto started = std::chrono::steady_clock::now();
  Shell second(work.path() / "second", display,
               {shell_binary(),
                {},
                {{"HOME", home.string()},
                 {"XDG_DATA_HOME", (home / ".local/share").string()},
                 {"XDG_CONFIG_HOME", (home / ".config").string()},
                 {"XDG_CACHE_HOME", (home / ".cache").string()}}},
               bus.address());
  const auto status = second.process().wait_for_exit(60s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(status) << "the second start did not end by itself";
  EXPECT_EQ(*status, 1) << second.stderr_text();
  // The wait is 5 s; the rest is room for a loaded machine, far below the 25 s of the bus's own wait.
  EXPECT_LT(took, 20s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_NE(second.stderr_text().find("another copy of Quorvane is running for this user"), std::string::npos)
      << second.stderr_text();
  EXPECT_EQ(second.stdout_text(), "") << "the second start wrote records of its own";
  EXPECT_EQ(main_windows(), 1u) << "only the stopped copy's window";
  EXPECT_EQ(read_text(first.log_file(APP_ID)), log_before);
  EXPECT_EQ(folder_listing(data), data_before);
  EXPECT_EQ(folder_listing(settings), settings_before);

  ASSERT_EQ(::kill(first.process().pid(), SIGCONT), 0);
  Shell third(work.path() / "third", display,
              {shell_binary(), {}, {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}}},
              bus.address());
  EXPECT_EQ(third.process().wait_for_exit(30s), 0) << third.stderr_text();
  EXPECT_EQ(main_windows(), 1u);
  EXPECT_TRUE(first.process().running());
}

// Another session (another desk user's bus) is not the same desk: its start runs a copy.
TEST_F(SingleInstanceTest, AStartOnAnotherSessionBusRunsACopyOfItsOwn) {
  Shell first(work.path() / "first", display, {shell_binary(), {}, {}}, bus.address());
  ASSERT_TRUE(display.wait_for_window("Quorvane")) << first.stderr_text();
  Shell other(work.path() / "other", display);  // a bus of its own
  EXPECT_TRUE(eventually([&] { return main_windows() == 2; }, 30s)) << other.stderr_text();
  EXPECT_TRUE(first.process().running());
  EXPECT_TRUE(other.process().running());
}

}  // namespace
}  // namespace quorvane::e2e
