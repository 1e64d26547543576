// The program's own files on POSIX systems: what reading them back takes and refuses, the lock
// that says which copy holds them, and the log's opening.
#include "platform/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace quorvane::platform {
namespace {

using namespace std::chrono_literals;

// Runs `read` on its own thread and gives its result, or nothing when it is still waiting after
// a few seconds; a reader left waiting on `fifo` is released by opening the pipe's other end.
template <class Result>
std::optional<Result> within_seconds(std::function<Result()> read, const std::filesystem::path& fifo) {
  auto pending = std::async(std::launch::async, std::move(read));
  if (pending.wait_for(5s) == std::future_status::ready) return pending.get();
  const int release = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  pending.wait();
  if (release >= 0) ::close(release);
  return std::nullopt;
}

TEST(ReadOwnFileTest, TakesAPlainFileWithinItsCapAndRefusesEverythingElseWithoutWaiting) {
  testing::TempDir dir;
  const auto at = [&](const char* name) { return dir.path() / name; };
  std::ofstream(at("plain")) << "{\"a\": 1}";
  std::ofstream(at("at-cap")) << std::string(64, 'x');
  std::ofstream(at("over-cap")) << std::string(65, 'x');
  std::ofstream(at("empty"));
  std::filesystem::create_symlink(at("plain"), at("link-to-plain"));
  std::filesystem::create_symlink("/dev/zero", at("link-to-zero"));
  std::filesystem::create_symlink(at("nowhere"), at("dangling-link"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(at("folder"));

  struct Case {
    std::filesystem::path path;
    std::optional<std::string> content;  // when read
    const char* why;                     // when refused; nullptr: nothing there, nothing refused
  };
  const Case cases[] = {
      {at("plain"), "{\"a\": 1}", nullptr},
      {at("at-cap"), std::string(64, 'x'), nullptr},
      {at("empty"), "", nullptr},
      {at("missing"), std::nullopt, nullptr},
      {at("over-cap"), std::nullopt, "it holds 65 bytes, more than the 64 allowed"},
      {at("link-to-plain"), std::nullopt, "it is a link, not a file"},
      {at("link-to-zero"), std::nullopt, "it is a link, not a file"},
      {at("dangling-link"), std::nullopt, "it is a link, not a file"},
      {at("fifo"), std::nullopt, "it is not a regular file"},
      {"/dev/zero", std::nullopt, "it is not a regular file"},
      {at("folder"), std::nullopt, "it is a folder, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto result = within_seconds<Result<std::optional<std::string>>>(
        [&] { return read_own_file(c.path, 64); }, at("fifo"));
    ASSERT_TRUE(result) << "the read waited";
    if (c.why != nullptr) {
      ASSERT_FALSE(*result);
      EXPECT_EQ(result->error(), c.why);
    } else {
      ASSERT_TRUE(*result) << result->error();
      EXPECT_EQ(**result, c.content);
    }
  }
}

// Another program holding the lock on `file`: util-linux's flock(1), which holds it itself
// while it runs `sleep` in its own process.
pid_t holder_process(const std::filesystem::path& file) {
  std::string path = file.string();
  char flock_program[] = "/usr/bin/flock";
  char exclusive[] = "--exclusive";
  char no_fork[] = "--no-fork";
  char sleep_program[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {flock_program, exclusive, no_fork, path.data(), sleep_program, seconds, nullptr};
  pid_t pid = -1;
  return ::posix_spawn(&pid, flock_program, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

struct EndedWhenDone {
  pid_t pid;
  ~EndedWhenDone() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// The lock is the open file's: a second taker (this process or another program) is told it is
// held, a stopped holder still holds it, and it is free once the holder lets go or is killed.
// The file's content is never touched.
TEST(ExclusiveFileLockTest, OneHolderAtATimeUntilItLetsGoOrEnds) {
  testing::TempDir dir;
  const auto file = dir.path() / "data" / "instance.lock";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "kept";
  auto first = ExclusiveFileLock::try_take(file);
  ASSERT_TRUE(first && *first) << (first ? "held elsewhere" : first.error());
  auto second = ExclusiveFileLock::try_take(file);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "taken twice in one process";
  first->reset();

  EndedWhenDone holder{holder_process(file)};
  ASSERT_GT(holder.pid, 0);
  const auto until = std::chrono::steady_clock::now() + 30s;
  bool held_elsewhere = false;
  while (!held_elsewhere && std::chrono::steady_clock::now() < until) {
    auto probe = ExclusiveFileLock::try_take(file);
    ASSERT_TRUE(probe) << probe.error();
    held_elsewhere = !*probe;
    if (!held_elsewhere) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(held_elsewhere) << "flock(1) never held the lock";
  ASSERT_EQ(::kill(holder.pid, SIGSTOP), 0);
  auto while_stopped = ExclusiveFileLock::try_take(file);
  ASSERT_TRUE(while_stopped);
  EXPECT_FALSE(*while_stopped) << "a stopped holder still holds it";
  ::kill(holder.pid, SIGKILL);
  ::waitpid(holder.pid, nullptr, 0);
  holder.pid = -1;
  auto after_kill = ExclusiveFileLock::try_take(file);
  ASSERT_TRUE(after_kill);
  EXPECT_TRUE(*after_kill) << "a killed holder let go";
  EXPECT_EQ(testing::read_text_file(file), "kept");
}

// A program the holder starts (a browser, an installer, the new version after an update)
// does not inherit the lock: once the holder lets go, the lock is free while that program runs.
TEST(ExclusiveFileLockTest, AProgramTheHolderStartsDoesNotKeepTheLock) {
  testing::TempDir dir;
  const auto file = dir.path() / "instance.lock";
  auto held = ExclusiveFileLock::try_take(file);
  ASSERT_TRUE(held && *held);
  char sleep_program[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {sleep_program, seconds, nullptr};
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, sleep_program, nullptr, nullptr, argv, environ), 0);
  EndedWhenDone started{child};
  held->reset();
  auto again = ExclusiveFileLock::try_take(file);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again) << "the started program kept the lock";
}

TEST(ExclusiveFileLockTest, ALinkOrAFolderInTheLockFilesPlaceIsRefused) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "target") << "kept";
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "link.lock");
  std::filesystem::create_directory(dir.path() / "folder.lock");
  for (const char* name : {"link.lock", "folder.lock"}) {
    auto taken = ExclusiveFileLock::try_take(dir.path() / name);
    EXPECT_FALSE(taken) << name;
  }
  EXPECT_EQ(testing::read_text_file(dir.path() / "target"), "kept");
}

// The log opens without waiting on a pipe in its place that nobody reads; one that is read
// takes the records as before.
TEST(AppendFileTest, APipeInTheLogsPlaceFailsAtOnceUnlessItIsRead) {
  testing::TempDir dir;
  const auto fifo = dir.path() / "Quorvane.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto unread = within_seconds<bool>([&] { return static_cast<bool>(AppendFile::open(fifo, false)); }, fifo);
  ASSERT_TRUE(unread) << "the open waited for a reader";
  EXPECT_FALSE(*unread);

  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto file = AppendFile::open(fifo, false);
  ASSERT_TRUE(file) << file.error();
  std::size_t written = 0;
  EXPECT_TRUE((*file)->write_all("a record\n", written));
  char text[32] = {};
  EXPECT_EQ(::read(reader, text, sizeof text), 9);
  EXPECT_STREQ(text, "a record\n");
  ::close(reader);
}

}  // namespace
}  // namespace quorvane::platform
