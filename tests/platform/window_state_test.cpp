#include "platform/window_state/window_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "app/window_state_settings.h"
#include "support/environment.h"
#include "support/fake_backend.h"
#include "support/log_capture.h"
#include "support/site_context.h"
#include "support/temp_dir.h"

namespace quorvane::platform {
namespace {

constexpr const char* APP_ID = "test.desktop";

WindowGeometry at(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  WindowGeometry g;
  g.x = x;
  g.y = y;
  g.width = width;
  g.height = height;
  return g;
}

// The service as the application registers it, over the test double, with its own roaming
// configuration folder. Each test starts one "run" of the application; run_to_exit() ends it
// as a normal exit does.
class WindowStateServiceTest : public ::testing::Test {
 protected:
  testing::TempDir config_home{"quorvane-window-state"};
  std::filesystem::path file = config_home.path() / APP_ID / ".window-state.json";
  std::shared_ptr<testing::FakeBackend> backend;
  std::optional<App> app;
  testing::LogCapture log;

  void SetUp() override { testing::set_environment("XDG_CONFIG_HOME", config_home.path()); }
  void TearDown() override {
    if (backend) backend->windows.clear();
    testing::unset_environment("XDG_CONFIG_HOME");
  }

  void start() {
    if (backend) backend->windows.clear();
    backend = std::make_shared<testing::FakeBackend>();
    backend->monitor_areas = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}};
    AppBuilder builder(backend);
    builder.add_service(std::make_unique<WindowStateService>(app::window_state_settings()));
    BackendOptions options;
    options.app_id = APP_ID;
    auto built = builder.build(options, testing::make_site_context("https://quorvane.com"));
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
  }

  void open(const std::string& label, WindowGeometry as_made = at(240, 90, 1440, 900)) {
    WindowSettings settings;
    settings.label = label;
    settings.inner_size = {static_cast<double>(as_made.width), static_cast<double>(as_made.height)};
    settings.position = LogicalPosition{static_cast<double>(as_made.x), static_cast<double>(as_made.y)};
    ASSERT_TRUE(app->handle().create_window(std::move(settings)));
  }

  // Closes every window the way a user would; the loop ends and the exit hooks run.
  void run_to_exit() {
    for (auto& [label, window] : backend->windows) {
      if (!window.closed) (void)backend->close_window(label);
    }
    app->run();
  }

  void write_file(const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  // The geometry the service applied to `label` when it was created, if any.
  std::optional<std::pair<WindowGeometry, std::uint32_t>> restored(const std::string& label) const {
    for (const auto& [l, g, flags] : backend->geometry_changes) {
      if (l == label) return std::make_pair(g, flags);
    }
    return std::nullopt;
  }
};

TEST_F(WindowStateServiceTest, RemembersTwoMovesAndAResizeAndRestoresThemAtTheNextStart) {
  start();
  open("main");
  backend->change_window("main", at(240, 90, 1440, 900));  // shown where it was made
  backend->change_window("main", at(100, 80, 1440, 900));
  backend->change_window("main", at(300, 200, 1440, 900));
  backend->change_window("main", at(300, 200, 1200, 800));
  run_to_exit();

  EXPECT_EQ(testing::read_text_file(file),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1200,\n"
            "    \"height\": 800,\n"
            "    \"x\": 300,\n"
            "    \"y\": 200,\n"
            "    \"prev_x\": 100,\n"
            "    \"prev_y\": 80,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");

  start();
  open("main");
  auto applied = restored("main");
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->first, at(300, 200, 1200, 800));
  EXPECT_EQ(applied->second, STATE_ALL);
  EXPECT_EQ(backend->windows.at("main").geometry, at(300, 200, 1200, 800));
}

TEST_F(WindowStateServiceTest, AnUntouchedWindowKeepsItsEntryOverManyRuns) {
  write_file(R"({"main": {"width": 1203, "height": 777, "x": 137, "y": 91, "prev_x": 20, "prev_y": 30,
                 "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})");
  start();
  open("main");
  run_to_exit();
  const std::string after_first = testing::read_text_file(file);
  for (int run = 0; run < 5; ++run) {
    start();
    open("main");
    // The window system reports the window where it was put.
    backend->change_window("main", backend->windows.at("main").geometry);
    run_to_exit();
    EXPECT_EQ(testing::read_text_file(file), after_first) << "run " << run;
  }
  EXPECT_NE(after_first.find("\"prev_x\": 20"), std::string::npos) << after_first;
}

TEST_F(WindowStateServiceTest, AMaximisedWindowKeepsTheSizeAndPlaceItHadBefore) {
  start();
  open("main");
  backend->change_window("main", at(300, 200, 1200, 800));
  WindowGeometry maximised = at(0, 0, 1920, 1040);
  maximised.maximized = true;
  backend->change_window("main", maximised);
  run_to_exit();

  start();
  open("main");
  auto applied = restored("main");
  ASSERT_TRUE(applied);
  WindowGeometry expected = at(300, 200, 1200, 800);
  expected.maximized = true;
  EXPECT_EQ(applied->first, expected);
}

TEST_F(WindowStateServiceTest, OnlyWindowsThatPassTheFilterAreRestoredOrWritten) {
  write_file(R"({"detail-1": {"width": 500, "height": 400, "x": 1, "y": 2, "prev_x": 0, "prev_y": 0,
                 "maximized": false, "visible": true, "decorated": true, "fullscreen": false},
                 "prin": {"width": 500, "height": 400, "x": 1, "y": 2, "prev_x": 0, "prev_y": 0,
                 "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})");
  start();
  open("main");
  open("detail-17");
  open("print-1702_42");
  open("detail-1");
  open("prin");
  backend->change_window("detail-17", at(5, 5, 600, 500));
  run_to_exit();

  EXPECT_FALSE(restored("detail-1"));
  EXPECT_TRUE(restored("prin"));
  const auto saved = read_window_state_file(file);
  std::vector<std::string> labels;
  for (const auto& [label, entry] : saved) labels.push_back(label);
  // detail-1 is an entry of an earlier run: kept as it was, never followed.
  EXPECT_EQ(labels, (std::vector<std::string>{"detail-1", "main", "prin"}));
  EXPECT_EQ(saved.at("detail-1").x, 1);
}

TEST_F(WindowStateServiceTest, AFileThatIsNotJsonRestoresNothingAndIsReplacedAtExit) {
  write_file("{\"main\": {\"width\": 12");
  start();
  open("main");
  EXPECT_FALSE(restored("main"));
  run_to_exit();
  const auto saved = read_window_state_file(file);
  ASSERT_EQ(saved.count("main"), 1u);
  EXPECT_EQ(saved.at("main").width, 1440u);
}

// What stands in the file's place and is not a plain file of the service's own size (a link,
// even to a good file; a pipe nobody writes; a device; an oversized file) is not read: the
// window opens as made, a warning says why, and the exit writes a plain file in its place.
TEST_F(WindowStateServiceTest, AFileItCannotTakeRestoresNothingIsWarnedOfAndIsReplacedAtExit) {
  const std::string good_entry = R"("main": {"width": 1200, "height": 800, "x": 100, "y": 100, "prev_x": 0,
      "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false})";
  const auto elsewhere = config_home.path() / "elsewhere.json";
  std::ofstream(elsewhere) << "{" << good_entry << "}";
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* why;
  };
  const Case cases[] = {
      {"a link to a good file", [&] { std::filesystem::create_symlink(elsewhere, file); }, "it is a link, not a file"},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }, "it is a link, not a file"},
      {"a pipe nobody writes", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "it is not a regular file"},
      {"an oversized file",
       [&] {
         std::ofstream(file) << "{" << good_entry << ", \"padding\": \"" << std::string(MAX_WINDOW_STATE_FILE_BYTES, 'x')
                             << "\"}";
       },
       "more than the 1048576 allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(file.parent_path());
    std::filesystem::create_directories(file.parent_path());
    c.make();
    start();
    open("main");
    EXPECT_FALSE(restored("main"));
    const std::string warning = "WARN the window state in " + file.string() + " was ignored: ";
    bool warned = false;
    for (const auto& m : log.messages()) {
      warned = warned || (m.rfind(warning, 0) == 0 && m.find(c.why) != std::string::npos);
    }
    EXPECT_TRUE(warned) << "no warning \"" << warning << "…" << c.why << "\"";
    run_to_exit();
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
    const auto saved = read_window_state_file(file);
    ASSERT_EQ(saved.count("main"), 1u);
    EXPECT_EQ(saved.at("main").width, 1440u);
  }
  EXPECT_EQ(read_window_state_file(elsewhere).at("main").width, 1200u) << "a link's target is left alone";
}

TEST_F(WindowStateServiceTest, AnEntryOffEveryMonitorOpensOnTheScreen) {
  write_file(R"({"main": {"width": 1200, "height": 800, "x": 5000, "y": -3000, "prev_x": 0, "prev_y": 0,
                 "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})");
  start();
  open("main");
  auto applied = restored("main");
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->first, at(360, 120, 1200, 800));
}

TEST_F(WindowStateServiceTest, AFailedWriteIsIgnoredAndLogged) {
  std::ofstream(config_home.path() / APP_ID) << "a file where the folder should be";
  start();
  open("main");
  run_to_exit();
  bool warned = false;
  for (const auto& m : log.messages()) warned = warned || m.rfind("WARN window state not saved: ", 0) == 0;
  EXPECT_TRUE(warned);
}

TEST_F(WindowStateServiceTest, DisplayStateIsTakenAtTheCloseRequest) {
  start();
  open("main");
  backend->change_window("main", at(240, 90, 1440, 900));
  WindowGeometry full = at(0, 0, 1920, 1080);
  full.fullscreen = true;
  full.decorated = false;
  backend->windows.at("main").geometry = full;  // no event came: the close request takes it
  run_to_exit();
  const auto entry = read_window_state_file(file).at("main");
  EXPECT_TRUE(entry.fullscreen);
  EXPECT_FALSE(entry.decorated);
  EXPECT_EQ(entry.width, 1440u);  // the size it had before going full screen
}

// A window asked to close while it prints is hidden until the print ends: that is the close,
// not a state to bring back. And a file that says hidden never hides the window.
TEST_F(WindowStateServiceTest, WhatClosingDoesToAWindowIsNeverRemembered) {
  start();
  open("main");
  backend->change_window("main", at(300, 120, 1400, 880));
  backend->fire_window_event("main", WindowEvent::CloseRequested);
  WindowGeometry hidden = at(300, 120, 1400, 880);
  hidden.visible = false;
  backend->change_window("main", hidden);
  run_to_exit();
  const auto entry = read_window_state_file(file).at("main");
  EXPECT_TRUE(entry.visible);
  EXPECT_EQ(entry.x, 300);

  write_file(R"({"main": {"width": 1200, "height": 800, "x": 100, "y": 100, "prev_x": 0, "prev_y": 0,
                 "maximized": false, "visible": false, "decorated": true, "fullscreen": false}})");
  start();
  open("main");
  auto applied = restored("main");
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->second & STATE_VISIBLE, 0u) << "the window opens shown, as made";
  EXPECT_EQ(applied->first.x, 100);
}

struct ReachableCase {
  const char* name;
  WindowGeometry saved;
  WindowGeometry expected;
};

TEST(ReachableGeometryTest, MovesOnlyWindowsThatCannotBeReached) {
  const std::vector<MonitorArea> monitors = {
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, false},
      {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, true},
  };
  const ReachableCase cases[] = {
      {"on the first monitor", at(100, 100, 800, 600), at(100, 100, 800, 600)},
      {"on the second monitor", at(2000, 100, 800, 600), at(2000, 100, 800, 600)},
      {"a corner still in reach", at(1820, 990, 800, 600), at(1820, 990, 800, 600)},
      {"only a sliver in reach", at(1890, 1020, 800, 600), at(2160, 212, 800, 600)},
      {"on a monitor since unplugged", at(-2500, 200, 800, 600), at(2160, 212, 800, 600)},
      {"below every monitor", at(100, 5000, 800, 600), at(2160, 212, 800, 600)},
      {"too big for the primary", at(-9000, 0, 3000, 2000), at(1920, 0, 1280, 1024)},
      {"title strip above the work area", at(100, -30, 800, 600), at(2160, 212, 800, 600)},
      {"title strip below the work area", at(100, 1010, 800, 600), at(2160, 212, 800, 600)},
      {"larger than its monitor", at(100, 100, 3000, 2000), at(0, 0, 1920, 1040)},
      {"taller than its monitor", at(2100, 300, 800, 1500), at(2100, 0, 800, 1024)},
  };
  for (const auto& c : cases) EXPECT_EQ(reachable_geometry(c.saved, monitors), c.expected) << c.name;
  EXPECT_EQ(reachable_geometry(at(-9000, 0, 800, 600), {}), at(-9000, 0, 800, 600)) << "no monitor known";
}

}  // namespace
}  // namespace quorvane::platform
