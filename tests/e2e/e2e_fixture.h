// What every end-to-end test of the shell shares: the application id the build derives from its
// site, a folder and an X display of the test's own, and what a failed test leaves to look at.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "e2e/harness.h"
#include "support/temp_dir.h"

namespace quorvane::e2e {

// The build's application id (derived from its site's origin) and its start page.
inline constexpr const char* APP_ID = QUORVANE_APP_ID;
inline const std::string START_URL = std::string(QUORVANE_SHELL_SITE_ORIGIN) + "/club";

class ShellTest : public ::testing::Test {
 protected:
  testing::TempDir work{"quorvane-e2e"};
  VirtualDisplay display{work.path()};
  // A failed test's folder is also copied out of the way (as quorvane-e2e-failed-<test> in the
  // temporary folder), for tests whose files tell more than the screenshot.
  bool keep_work_on_failure = false;

  void TearDown() override {
    if (!HasFailure()) return;
    display.screenshot(work.path() / "failure.png");
    if (!keep_work_on_failure) return;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    std::error_code ignored;
    std::filesystem::copy(work.path(), std::filesystem::temp_directory_path() / ("quorvane-e2e-failed-" + name),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          ignored);
  }
};

// A desktop session as a person has it: a window manager, the sample site, and a session bus
// that every shell the test starts shares (as copies of one user's session do). A failed
// test's folder is kept.
class DesktopSessionTest : public ShellTest {
 protected:
  WindowManager window_manager{work.path(), display};
  SampleSite site{work.path()};
  // Out of `work`, which a failed test copies (a socket cannot be copied).
  testing::TempDir bus_dir{"quorvane-e2e-bus"};
  SessionBus bus{bus_dir.path()};

  DesktopSessionTest() { keep_work_on_failure = true; }
};

}  // namespace quorvane::e2e
