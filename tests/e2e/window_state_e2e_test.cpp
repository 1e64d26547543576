// The main window reopens where the user left it: the real binary under Xvfb with private XDG
// folders, a window manager (openbox) where frames or maximising matter, and the window-state
// file read back as a person (or a support engineer) would find it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

using nlohmann::json;


std::string entry_text(int width, int height, int x, int y, int prev_x, int prev_y, bool maximized = false) {
  return "{\n"
         "  \"main\": {\n"
         "    \"width\": " + std::to_string(width) + ",\n" +
         "    \"height\": " + std::to_string(height) + ",\n" +
         "    \"x\": " + std::to_string(x) + ",\n" +
         "    \"y\": " + std::to_string(y) + ",\n" +
         "    \"prev_x\": " + std::to_string(prev_x) + ",\n" +
         "    \"prev_y\": " + std::to_string(prev_y) + ",\n" +
         "    \"maximized\": " + (maximized ? "true" : "false") + ",\n" +
         "    \"visible\": true,\n"
         "    \"decorated\": true,\n"
         "    \"fullscreen\": false\n"
         "  }\n"
         "}";
}

class WindowStateTest : public ShellTest {
 protected:
  std::filesystem::path state_file = work.path() / "home/.config" / APP_ID / ".window-state.json";


  void write_state(const std::string& text) {
    std::filesystem::create_directories(state_file.parent_path());
    std::ofstream(state_file, std::ios::binary) << text;
  }

  // The frame's top-left corner: what the file keeps as the window's position.
  std::pair<int, int> outer_position(const ScreenWindow& window, VirtualDisplay* on = nullptr) {
    const FrameExtents frame = (on != nullptr ? *on : display).frame_extents(window);
    return {window.x - frame.left, window.y - frame.top};
  }

  std::optional<ScreenWindow> move_to(const ScreenWindow& window, int x, int y, VirtualDisplay* on = nullptr) {
    VirtualDisplay& screen = on != nullptr ? *on : display;
    screen.request_move(window, x, y);
    std::optional<ScreenWindow> moved;
    eventually([&] {
      moved = screen.refresh(window);
      return moved && outer_position(*moved, &screen) == std::make_pair(x, y);
    });
    return moved;
  }

  std::optional<ScreenWindow> resize_to(const ScreenWindow& window, int width, int height) {
    display.request_size(window, width, height);
    std::optional<ScreenWindow> resized;
    eventually([&] {
      resized = display.refresh(window);
      return resized && resized->width == width && resized->height == height;
    });
    return resized;
  }

  // Closes the window as its close button would and waits for a normal exit.
  void close_and_exit(Shell& shell, const ScreenWindow& window, VirtualDisplay* on = nullptr) {
    (on != nullptr ? *on : display).request_close(window);
    auto status = shell.process().wait_for_exit(15s);
    ASSERT_TRUE(status) << "still running";
    ASSERT_EQ(*status, 0) << shell.stderr_text();
  }
};

// Frames and maximising need a window manager.
class WindowStateWithManagerTest : public WindowStateTest {
 protected:
  WindowManager window_manager{work.path(), display};
  SampleSite site{work.path()};
};

TEST_F(WindowStateWithManagerTest, KeepsTheLastPositionThePreviousOneAndTheSize) {
  Shell shell(work.path(), display);
  auto window = display.wait_for_window("Quorvane");
  ASSERT_TRUE(window) << shell.stderr_text();
  EXPECT_EQ(window->width, 1440);
  EXPECT_EQ(window->height, 900);
  ASSERT_TRUE(site.wait_for_request("GET /club"));

  ASSERT_TRUE(move_to(*window, 100, 80));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(move_to(*window, 300, 200));
  auto resized = resize_to(*window, 1200, 800);
  ASSERT_TRUE(resized);
  EXPECT_EQ(outer_position(*resized), std::make_pair(300, 200));
  close_and_exit(shell, *window);

  EXPECT_EQ(read_text(state_file), entry_text(1200, 800, 300, 200, 100, 80));
}

TEST_F(WindowStateWithManagerTest, ReopensWhereItWasLeftAndStaysThereOverTenRestarts) {
  write_state(entry_text(1203, 777, 137, 91, 20, 30));
  std::optional<ScreenWindow> first;
  for (int run = 0; run < 10; ++run) {
    Shell shell(work.path(), display);
    auto window = display.wait_for_window("Quorvane");
    ASSERT_TRUE(window) << "run " << run << ": " << shell.stderr_text();
    // Settled: the window manager has framed and placed it.
    std::this_thread::sleep_for(300ms);
    window = display.refresh(*window);
    ASSERT_TRUE(window);
    EXPECT_EQ(outer_position(*window), std::make_pair(137, 91)) << "run " << run;
    EXPECT_EQ(window->width, 1203) << "run " << run;
    EXPECT_EQ(window->height, 777) << "run " << run;
    if (!first) first = window;
    EXPECT_EQ(std::make_pair(window->x, window->y), std::make_pair(first->x, first->y)) << "run " << run;
    close_and_exit(shell, *window);
    EXPECT_EQ(read_text(state_file), entry_text(1203, 777, 137, 91, 20, 30)) << "run " << run;
  }
}

TEST_F(WindowStateWithManagerTest, AMaximisedWindowReopensMaximisedAndGivesBackItsSize) {
  {
    Shell shell(work.path(), display);
    auto window = display.wait_for_window("Quorvane");
    ASSERT_TRUE(window) << shell.stderr_text();
    ASSERT_TRUE(move_to(*window, 200, 150));
    ASSERT_TRUE(resize_to(*window, 1100, 760));
    std::this_thread::sleep_for(300ms);
    display.request_wm_state(*window, true, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
    ASSERT_TRUE(eventually([&] {
      auto now = display.refresh(*window);
      return now && now->width > 1800;
    }));
    std::this_thread::sleep_for(300ms);
    close_and_exit(shell, *window);
  }
  const json saved = json::parse(read_text(state_file));
  EXPECT_EQ(saved["main"]["maximized"], true);
  EXPECT_EQ(saved["main"]["width"], 1100);
  EXPECT_EQ(saved["main"]["height"], 760);
  EXPECT_EQ(saved["main"]["x"], 200);
  EXPECT_EQ(saved["main"]["y"], 150);

  Shell shell(work.path(), display);
  auto window = display.wait_for_window("Quorvane");
  ASSERT_TRUE(window) << shell.stderr_text();
  ASSERT_TRUE(eventually([&] {
    const auto state = display.wm_state(*window);
    return std::count(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_VERT") == 1;
  })) << "not maximised";
  window = display.refresh(*window);
  ASSERT_TRUE(window);
  EXPECT_GT(window->width, 1800);

  display.request_wm_state(*window, false, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
  ASSERT_TRUE(eventually([&] {
    window = display.refresh(*window);
    return window && window->width == 1100 && window->height == 760;
  })) << window->width << " x " << window->height;
  EXPECT_EQ(outer_position(*window), std::make_pair(200, 150));
  close_and_exit(shell, *window);
  EXPECT_EQ(json::parse(read_text(state_file))["main"]["maximized"], false);
}

TEST_F(WindowStateWithManagerTest, AnEntryFarOffEveryMonitorOpensOnTheScreen) {
  write_state(entry_text(1200, 800, 6000, -4000, 0, 0));
  Shell shell(work.path(), display);
  auto window = display.wait_for_window("Quorvane");
  ASSERT_TRUE(window) << shell.stderr_text();
  std::this_thread::sleep_for(300ms);
  window = display.refresh(*window);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->width, 1200);
  EXPECT_EQ(window->height, 800);
  EXPECT_GE(window->x, 0);
  EXPECT_GE(window->y, 0);
  EXPECT_LE(window->x + window->width, VirtualDisplay::WIDTH);
  EXPECT_LE(window->y + window->height, VirtualDisplay::HEIGHT);
}

// Without a window manager: exact placement of the built-in geometry, and fast restarts.
class WindowStateBareDisplayTest : public WindowStateTest {};

// A title strip above the screen cannot be taken hold of, and a window larger than the screen
// cannot be seen whole: both open fully on the screen.
TEST_F(WindowStateBareDisplayTest, AnEntryAboveTheScreenOrLargerThanItOpensFullyOnIt) {
  SampleSite site(work.path());
  struct Case {
    const char* name;
    int width, height, x, y;
  };
  for (const Case& c : {Case{"title strip above the screen", 1200, 800, 300, -500},
                        Case{"larger than the screen", 3000, 2000, 50, 40}}) {
    write_state(entry_text(c.width, c.height, c.x, c.y, 0, 0));
    Shell shell(work.path(), display);
    auto window = display.wait_for_window("Quorvane");
    ASSERT_TRUE(window) << c.name << shell.stderr_text();
    std::this_thread::sleep_for(300ms);
    window = display.refresh(*window);
    ASSERT_TRUE(window) << c.name;
    EXPECT_GE(window->x, 0) << c.name;
    EXPECT_GE(window->y, 0) << c.name;
    EXPECT_LE(window->x + window->width, VirtualDisplay::WIDTH) << c.name;
    EXPECT_LE(window->y + window->height, VirtualDisplay::HEIGHT) << c.name;
    close_and_exit(shell, *window);
  }
}

// Logout and shutdown end the process with SIGTERM: the state is saved as at a normal exit.
TEST_F(WindowStateBareDisplayTest, TheSessionEndingSavesTheState) {
  SampleSite site(work.path());
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    std::filesystem::remove(state_file);
    Shell shell(work.path(), display);
    auto window = display.wait_for_window("Quorvane");
    ASSERT_TRUE(window) << shell.stderr_text();
    const int x = 100 + signal_number, y = 70;
    ASSERT_TRUE(move_to(*window, x, y)) << signal_number;
    const auto program = processes_named(shell.process().pid(), "Quorvane");
    ASSERT_EQ(program.size(), 1u);
    ::kill(program.front(), signal_number);
    EXPECT_EQ(shell.process().wait_for_exit(15s), 0) << signal_number << shell.stderr_text();
    const json saved = json::parse(read_text(state_file), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << signal_number;
    EXPECT_EQ(saved["main"]["x"], x) << signal_number;
    EXPECT_EQ(saved["main"]["y"], y) << signal_number;
  }
}

// The display connection going away (the X server ended) is the session's end too.
TEST_F(WindowStateBareDisplayTest, LosingTheDisplaySavesTheState) {
  SampleSite site(work.path());
  auto own_display = std::make_unique<VirtualDisplay>(work.path());
  Shell shell(work.path(), *own_display);
  auto window = own_display->wait_for_window("Quorvane");
  ASSERT_TRUE(window) << shell.stderr_text();
  ASSERT_TRUE(move_to(*window, 140, 90, own_display.get()));
  std::this_thread::sleep_for(200ms);
  own_display.reset();
  EXPECT_EQ(shell.process().wait_for_exit(15s), 0) << shell.stderr_text();
  const json saved = json::parse(read_text(state_file), nullptr, false);
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["main"]["x"], 140);
  EXPECT_EQ(saved["main"]["y"], 90);
}

TEST_F(WindowStateBareDisplayTest, AFileThatIsNotJsonGivesTheBuiltInWindowAndIsReplacedAtExit) {
  SampleSite site(work.path());
  write_state("{\"main\": {\"width\": 12");
  Shell shell(work.path(), display);
  auto window = display.wait_for_window("Quorvane");
  ASSERT_TRUE(window) << shell.stderr_text();
  EXPECT_EQ(window->width, 1440);
  EXPECT_EQ(window->height, 900);
  EXPECT_EQ(window->x, (VirtualDisplay::WIDTH - 1440) / 2);
  EXPECT_EQ(window->y, (VirtualDisplay::HEIGHT - 900) / 2);
  close_and_exit(shell, *window);
  const json saved = json::parse(read_text(state_file), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << read_text(state_file);
  EXPECT_EQ(saved["main"]["width"], 1440);
  EXPECT_EQ(saved["main"]["x"], (VirtualDisplay::WIDTH - 1440) / 2);
}

TEST_F(WindowStateBareDisplayTest, AFatalStartUpErrorLeavesTheFileAsItWas) {
  SampleSite site(work.path());
  const std::string before = entry_text(1203, 777, 137, 91, 20, 30);
  write_state(before);
  Shell shell(work.path(), display, {test_shell_binary(), {"--refuse-windows"}, {}});
  auto status = shell.process().wait_for_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_EQ(read_text(state_file), before);
}

// Exits killed at random points: whatever moment the kill hits, the file is a whole one
// (the one before or the one being written), never a torn one.
TEST_F(WindowStateBareDisplayTest, TheFileIsNeverTornByAnExitThatIsKilled) {
  SampleSite site(work.path());
  std::mt19937 random(std::random_device{}());
  std::vector<std::string> written_positions;
  for (int run = 0; run < 8; ++run) {
    Shell shell(work.path(), display);
    auto window = display.wait_for_window("Quorvane");
    ASSERT_TRUE(window) << shell.stderr_text();
    const int x = 40 + run * 17, y = 30 + run * 11;
    ASSERT_TRUE(move_to(*window, x, y));
    std::this_thread::sleep_for(200ms);
    display.request_close(*window);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 12000)(random)));
    // The shell itself is killed; its session bus then ends in order and removes its socket.
    for (pid_t pid : processes_named(shell.process().pid(), "Quorvane")) ::kill(pid, SIGKILL);
    (void)shell.process().wait_for_exit(5s);
    written_positions.push_back(std::to_string(x) + "," + std::to_string(y));

    if (!std::filesystem::exists(state_file)) continue;  // no exit has written it yet
    const std::string text = read_text(state_file);
    const auto saved = nlohmann::ordered_json::parse(text, nullptr, false);
    ASSERT_TRUE(saved.is_object()) << "run " << run << ": " << text;
    EXPECT_EQ(saved.dump(2), text) << "run " << run;
    const std::string position = saved["main"]["x"].dump() + "," + saved["main"]["y"].dump();
    EXPECT_NE(std::find(written_positions.begin(), written_positions.end(), position), written_positions.end())
        << position;
  }
}

TEST_F(WindowStateBareDisplayTest, DetailAndPrintWindowsNeverReachTheFile) {
  SampleSite site(work.path(), "new-windows");
  Shell shell(work.path(), display);
  ASSERT_TRUE(site.wait_for_report("opened", 60s)) << shell.stderr_text();
  ASSERT_TRUE(display.wait_for_window("Member 7 — ready", 30s));
  ASSERT_TRUE(display.wait_for_window("Quorvane — Print", 30s));
  // Close every window, the main one last.
  for (int round = 0; round < 50 && shell.process().running(); ++round) {
    auto windows = display.windows();
    std::stable_partition(windows.begin(), windows.end(), [](const ScreenWindow& w) { return w.title != "Quorvane"; });
    if (!windows.empty()) display.request_close(windows.front());
    std::this_thread::sleep_for(100ms);
  }
  auto status = shell.process().wait_for_exit(15s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << shell.stderr_text();
  const json saved = json::parse(read_text(state_file), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << read_text(state_file);
  std::vector<std::string> labels;
  for (const auto& [label, entry] : saved.items()) labels.push_back(label);
  EXPECT_EQ(labels, std::vector<std::string>{"main"});
}

// With a scale factor of 2 the file keeps physical pixels, which are what X reports. (A screen
// large enough for the window at that scale: a window larger than its screen is made to fit.)
TEST_F(WindowStateBareDisplayTest, KeepsPhysicalPixelsAtAScaleFactorOfTwo) {
  SampleSite site(work.path());
  VirtualDisplay large(work.path(), 3840, 2160);
  for (int run = 0; run < 2; ++run) {
    Shell shell(work.path(), large, {shell_binary(), {}, {{"GDK_SCALE", "2"}}});
    auto window = large.wait_for_window("Quorvane");
    ASSERT_TRUE(window) << shell.stderr_text();
    if (run == 0) {
      window = move_to(*window, 100, 60, &large);
      ASSERT_TRUE(window);
    } else {
      std::this_thread::sleep_for(300ms);
      window = large.refresh(*window);
      ASSERT_TRUE(window);
      EXPECT_EQ(std::make_pair(window->x, window->y), std::make_pair(100, 60)) << "reopened where it was";
    }
    close_and_exit(shell, *window, &large);
    const json saved = json::parse(read_text(state_file));
    EXPECT_EQ(saved["main"]["x"], 100);
    EXPECT_EQ(saved["main"]["y"], 60);
    EXPECT_EQ(saved["main"]["width"], window->width);
    EXPECT_EQ(saved["main"]["height"], window->height);
  }
}

}  // namespace
}  // namespace quorvane::e2e
