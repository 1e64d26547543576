#include "platform/window_state/window_state_file.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <csignal>

#include "app/window_state_settings.h"
#include "support/temp_dir.h"

namespace quorvane::platform {
namespace {

TEST(WindowStateFilterTest, DetailAndPrintWindowsNeverTakePart) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"main", true},          {"prin", true},  {"", true},           {"detail-1234", false}, {"print-99", false},
      {"detail-", false},      {"print-", false}, {"Print-1", true},  {"details", true},      {"printer", true},
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(app::window_state_filter(label), expected) << label;
  EXPECT_EQ(app::STATE_ALL, 63u);
}

TEST(WindowStateFileTest, WritesEveryKeyInOrderWithTwoSpaceIndentation) {
  WindowStates states;
  states["main"] = {1440, 900, 240, 90, 200, 80, false, true, true, false};
  EXPECT_EQ(serialise_window_states(states),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1440,\n"
            "    \"height\": 900,\n"
            "    \"x\": 240,\n"
            "    \"y\": 90,\n"
            "    \"prev_x\": 200,\n"
            "    \"prev_y\": 80,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  EXPECT_EQ(parse_window_states(serialise_window_states(states)), states);
}

TEST(WindowStateFileTest, ABadEntryIsLeftOutAloneAndBadTextGivesNothing) {
  const std::string good = R"({"width":800,"height":600,"x":-10,"y":5,"prev_x":0,"prev_y":0,)"
                           R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false})";
  const std::vector<std::pair<std::string, std::string>> bad_entries = {
      {"negative width", R"("width":-800)"},        {"width past 32 bits", R"("width":1000000000000)"},
      {"x past 32 bits", R"("x":3000000000)"},      {"a string", R"("height":"600")"},
      {"a fraction", R"("x":1.5)"},                 {"a number for a flag", R"("visible":1)"},
  };
  for (const auto& [what, replacement] : bad_entries) {
    std::string broken = good;
    const std::string key = replacement.substr(0, replacement.find(':') + 1);
    const auto at = broken.find(key);
    broken.replace(at, broken.find_first_of(",}", at) - at, replacement);
    const auto states = parse_window_states(R"({"main":)" + good + R"(,"other":)" + broken + "}");
    EXPECT_EQ(states.size(), 1u) << what;
    EXPECT_TRUE(states.count("main")) << what;
  }
  for (const char* text : {"", "not json", "[]", "42", "{\"main\": ", "null"}) {
    EXPECT_TRUE(parse_window_states(text).empty()) << text;
  }
}

// Past a file-size limit the write fails part-way, as on a full disk.
#if !defined(_WIN32)  // a resource limit stands in for a full disk
TEST(WindowStateFileTest, AFailedWriteLeavesThePreviousFileWhole) {
  testing::TempDir dir;
  const auto path = dir.path() / "state" / ".window-state.json";
  WindowStates before;
  before["main"] = {1440, 900, 240, 90, 0, 0, false, true, true, false};
  ASSERT_TRUE(write_window_state_file(path, before));
  const std::string previous = testing::read_text_file(path);

  WindowStates after = before;
  for (int i = 0; i < 50; ++i) after["label-" + std::to_string(i)] = before["main"];
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  auto* handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 600;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto written = write_window_state_file(path, after);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, handler);

  ASSERT_FALSE(written);
  EXPECT_EQ(testing::read_text_file(path), previous);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1)
      << "no temporary file left";
  ASSERT_TRUE(write_window_state_file(path, after));
  EXPECT_EQ(read_window_state_file(path), after);
}
#endif

}  // namespace
}  // namespace quorvane::platform
