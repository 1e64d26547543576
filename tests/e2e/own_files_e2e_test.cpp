// The files the shell reads back at start (the kept permission answers, the window state) as a
// desk may find them on a bad day: a link to a device that never ends, a pipe nobody writes.
// The real binary starts anyway, shows the club page with its usual memory and says which
// file it left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "e2e/e2e_fixture.h"
#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {


// Far above a started shell's own memory (a few hundred MiB), far below what reading a device
// that never ends takes within seconds.
constexpr std::uint64_t MEMORY_CEILING_KIB = 1024 * 1024;

struct StandIn {
  const char* name;
  // The file, below the shell's home.
  const char* file;
  std::function<void(const std::filesystem::path&)> make;
  // The warning, around the file's path.
  const char* warning_before;
  const char* warning_after;
};

std::ostream& operator<<(std::ostream& out, const StandIn& s) { return out << s.name; }

// The resident memory of a process in KiB, from /proc (0 when it has ended).
std::uint64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

using OwnFilesFixture = DesktopSessionTest;

class OwnFilesTest : public OwnFilesFixture, public ::testing::WithParamInterface<StandIn> {};
using UnreadableWindowStateTest = OwnFilesFixture;

TEST_P(OwnFilesTest, TheShellStartsShowsTheClubPageAndSaysWhichFileItLeftAlone) {
  const auto& stand_in = GetParam();
  // The home the harness gives the shell made in advance, with the stand-in in the file's place.
  const auto home = work.path() / "shell" / "home";
  const auto file = home / stand_in.file;
  std::filesystem::create_directories(file.parent_path());
  stand_in.make(file);

  Shell shell(work.path() / "shell", display, {shell_binary(), {}, {}}, bus.address());
  ASSERT_TRUE(display.wait_for_window("Quorvane")) << shell.stderr_text();
  ASSERT_TRUE(site.wait_for_request("GET /beacon?event=loaded")) << "the club page did not load";
  EXPECT_TRUE(shell.process().running());
  EXPECT_LT(resident_kib(shell.process().pid()), MEMORY_CEILING_KIB);
  const std::string log = read_text(shell.log_file(APP_ID));
  const std::string warning = std::string("[WARN] ") + stand_in.warning_before + file.string() + stand_in.warning_after;
  EXPECT_NE(log.find(warning), std::string::npos) << "no \"" << warning << "\" in:\n" << log;
}

const StandIn STAND_INS[] = {
    {"KeptAnswersLinkedToDevZero", ".local/share/localhost.desktop/permissions.json",
     [](const std::filesystem::path& file) { std::filesystem::create_symlink("/dev/zero", file); },
     "the kept permission answers in ", " were ignored: it is a link, not a file\n"},
    {"KeptAnswersAPipe", ".local/share/localhost.desktop/permissions.json",
     [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
     "the kept permission answers in ", " were ignored: it is not a regular file\n"},
    {"WindowStateAPipe", ".config/localhost.desktop/.window-state.json",
     [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "the window state in ",
     " was ignored: it is not a regular file\n"},
};

INSTANTIATE_TEST_SUITE_P(StandIns, OwnFilesTest, ::testing::ValuesIn(STAND_INS),
                         [](const ::testing::TestParamInfo<StandIn>& info) { return std::string(info.param.name); });

// A window state that cannot be read is written anew, as a plain file, when the session ends.
TEST_F(UnreadableWindowStateTest, APipeIsReplacedByAPlainFileWhenTheSessionEnds) {
  const auto home = work.path() / "shell" / "home";
  const auto file = home / ".config" / APP_ID / ".window-state.json";
  std::filesystem::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  Shell shell(work.path() / "shell", display, {shell_binary(), {}, {}}, bus.address());
  ASSERT_TRUE(display.wait_for_window("Quorvane")) << shell.stderr_text();
  ASSERT_TRUE(site.wait_for_request("GET /beacon?event=loaded"));
  shell.process().stop();  // the session ends (SIGTERM)
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
  EXPECT_NE(read_text(file).find("\"main\""), std::string::npos) << read_text(file);
}

}  // namespace
}  // namespace quorvane::e2e
