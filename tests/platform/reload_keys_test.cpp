/*
 * Checks which key presses count as reload keys and how a reload request is answered. A table
 * gives each press two expected answers: is_reload_key for whether the page is kept from seeing
 * it, and asks_for_reload for whether it also starts a reload. answer_reload_request then runs
 * with no hook and with hooks that accept, decline or throw, while the test counts reloads and
 * reads the log.
 */
#include "platform/shell/reload_keys.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace quorvane::platform {
namespace {

// The two answers differ only for a reload key held down: a repeated F5 is still taken from the
// page but asks for nothing, so holding it does not pile up reloads. F5 and Refresh work with or
// without Ctrl, R needs it, and Alt rules out all three.
struct KeyCase {
  const char* name;
  KeyPress press;
  bool reload_key;  // taken from the page
  bool asks;        // asks for the page again
};

constexpr ReloadKeyName F5 = ReloadKeyName::F5;
constexpr ReloadKeyName R = ReloadKeyName::R;
constexpr ReloadKeyName REFRESH = ReloadKeyName::Refresh;
constexpr ReloadKeyName OTHER = ReloadKeyName::Other;

// {key, ctrl, shift, alt, repeat}
const KeyCase KEY_CASES[] = {
    {"F5", {F5, false, false, false, false}, true, true},
    {"CtrlF5", {F5, true, false, false, false}, true, true},
    {"ShiftF5", {F5, false, true, false, false}, true, true},
    {"CtrlShiftF5", {F5, true, true, false, false}, true, true},
    {"AltF5", {F5, false, false, true, false}, false, false},
    {"CtrlR", {R, true, false, false, false}, true, true},
    {"CtrlShiftR", {R, true, true, false, false}, true, true},
    {"RAlone", {R, false, false, false, false}, false, false},
    {"ShiftR", {R, false, true, false, false}, false, false},
    {"CtrlAltR", {R, true, false, true, false}, false, false},
    {"Refresh", {REFRESH, false, false, false, false}, true, true},
    {"CtrlRefresh", {REFRESH, true, false, false, false}, true, true},
    {"AltRefresh", {REFRESH, false, false, true, false}, false, false},
    {"CtrlOtherKey", {OTHER, true, false, false, false}, false, false},
    {"F5HeldDown", {F5, false, false, false, true}, true, false},
    {"CtrlRHeldDown", {R, true, false, false, true}, true, false},
    {"RefreshHeldDown", {REFRESH, false, false, false, true}, true, false},
    {"RHeldDown", {R, false, false, false, true}, false, false},
};

// Names the case in a failure, not its bytes.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class ReloadKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ReloadKeyTest, SaysWhetherTheKeyIsTakenAndAsksForAReload) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(is_reload_key(c.press), c.reload_key);
  EXPECT_EQ(asks_for_reload(c.press), c.asks);
}

// The case names become test names, so they must be unique and hold only letters and digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Keys, ReloadKeyTest, ::testing::ValuesIn(KEY_CASES),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The window's hook comes first; the engine reloads only when no hook took the request.
TEST(ReloadRequestTest, TheHookTakesItOrThePageIsReloaded) {
  testing::LogCapture log;
  struct HookCase {
    const char* name;
    ReloadHook hook;
    bool reloaded;
  };
  // Declared before the table because the hooks there count through a reference to it.
  int hook_calls = 0;
  const HookCase cases[] = {
      {"no hook", ReloadHook(), true},
      {"hook takes it", [&](const WindowHandle&) {
         ++hook_calls;
         return true;
       }, false},
      {"hook leaves it", [&](const WindowHandle&) {
         ++hook_calls;
         return false;
       }, true},
      {"hook throws", [](const WindowHandle&) -> bool { throw std::runtime_error("keeper broke"); }, true},
  };
  for (const auto& c : cases) {
    int reloads = 0;
    answer_reload_request(WindowHandle("main", {}), c.hook, [&] { ++reloads; });
    // A reload must happen exactly once or not at all; a hook that throws counts as one that left
    // the request.
    EXPECT_EQ(reloads, c.reloaded ? 1 : 0) << c.name;
  }
  // Only the accepting and the declining hook count themselves, once each.
  EXPECT_EQ(hook_calls, 2);
  // The exception must not leave answer_reload_request. It ends as this single message, and the
  // other cases log nothing.
  EXPECT_EQ(log.messages(), std::vector<std::string>{"ERROR the reload hook of window main failed: keeper broke"});
}

}  // namespace
}  // namespace quorvane::platform
