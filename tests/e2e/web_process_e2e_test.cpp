// A page's engine process ends (killed as the system would when memory runs out): the desk
// sees the page come back by itself, a page that keeps losing it is left alone after a few
// tries, and a print under way fails at once instead of after its wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {


// Requests equal to `request`, or beginning with it when it ends in "?" or "&".
std::size_t count_requests(const SampleSite& site, const std::string& request) {
  const auto requests = site.requests();
  const bool prefix = request.back() == '?' || request.back() == '&';
  return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const std::string& r) {
    return prefix ? r.rfind(request, 0) == 0 : r == request;
  }));
}

// How long ago process `pid` started.
std::chrono::milliseconds age_of(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  double uptime_s = 0;
  std::istringstream(read_text("/proc/uptime")) >> uptime_s;
  const double started_s = std::strtod(field.c_str(), nullptr) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return std::chrono::milliseconds(static_cast<long long>((uptime_s - started_s) * 1000));
}

// Kills the shell's web processes, as the system does when memory runs out: processes that
// run, never one the engine is starting at that moment (the engine's UI side ends itself when
// a process it starts dies before it has said who it is, which no system kill meets in practice).
constexpr auto STARTED = 500ms;
bool kill_web_process(Shell& shell) {
  std::vector<pid_t> processes;
  eventually([&] {
    processes = processes_named(shell.process().pid(), "WebKitWebProces");
    return std::all_of(processes.begin(), processes.end(), [](pid_t pid) { return age_of(pid) >= STARTED; });
  }, 5s);
  for (pid_t pid : processes) {
    if (age_of(pid) >= STARTED) ::kill(pid, SIGKILL);
  }
  return !processes.empty();
}

class WebProcessTest : public ShellTest {
 protected:

  void close_main_and_expect_a_clean_exit(Shell& shell) {
    auto window = display.wait_for_window("Quorvane", 10s);
    ASSERT_TRUE(window);
    display.request_close(*window);
    EXPECT_EQ(shell.process().wait_for_exit(20s), 0) << shell.stderr_text();
  }
};

TEST_F(WebProcessTest, TheClubPageComesBackAfterItsProcessIsKilled) {
  SampleSite site(work.path(), "page-lives");
  Shell shell(work.path(), display);
  ASSERT_TRUE(site.wait_for_report("life", 60s)) << shell.stderr_text();
  ASSERT_TRUE(kill_web_process(shell));
  // Loaded again, with a bridge that answers the new page.
  EXPECT_TRUE(eventually([&] { return count_requests(site, "GET /report?name=life&") >= 2; }, 15s));
  const std::string log = read_text(shell.log_file(APP_ID));
  EXPECT_EQ(count_requests(site, "GET /club"), 2u) << log;
  EXPECT_NE(log.find("[ERROR] the web process of window main crashed; loading https://localhost:47831/club again"),
            std::string::npos)
      << log;
  close_main_and_expect_a_clean_exit(shell);
}

TEST_F(WebProcessTest, APageThatKeepsLosingItsProcessIsLeftAfterThreeReloads) {
  SampleSite site(work.path(), "page-lives");
  Shell shell(work.path(), display);
  ASSERT_TRUE(site.wait_for_report("life", 60s)) << shell.stderr_text();
  // Every load is killed as soon as it has asked the shell something.
  for (std::size_t lives = 1; lives <= 4; ++lives) {
    ASSERT_TRUE(eventually([&] { return count_requests(site, "GET /report?name=life&") >= lives; }, 20s)) << lives;
    ASSERT_TRUE(kill_web_process(shell)) << lives;
  }
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(count_requests(site, "GET /club"), 4u) << "the first load and three reloads";
  EXPECT_NE(read_text(shell.log_file(APP_ID)).find("the 4th time within 60 s; not loading https://localhost:47831/club "
                                                   "again until later"),
            std::string::npos);
  ASSERT_TRUE(shell.process().running()) << "status " << shell.process().wait_for_exit(0ms).value_or(-1) << " "
                                         << shell.stderr_text() << read_text(shell.log_file(APP_ID));
  close_main_and_expect_a_clean_exit(shell);
}

// Print windows run in their caller's engine process: ending it ends both. The print fails at
// once (the page that asked is gone with the process and comes back by itself), and no print
// window is left to keep the application alive.
TEST_F(WebProcessTest, APrintWhoseProcessIsKilledFailsAtOnce) {
  SampleSite site(work.path(), "slow-print");
  Shell shell(work.path(), display);
  // The print window's page has loaded: the print job is settling before it prints.
  ASSERT_TRUE(site.wait_for_request("GET /beacon?event=print-page", 60s)) << shell.stderr_text();
  ASSERT_TRUE(kill_web_process(shell));
  const auto killed_at = std::chrono::steady_clock::now();
  const auto log = [&] { return read_text(shell.log_file(APP_ID)); };
  ASSERT_TRUE(eventually([&] { return log().find("[ERROR] [print] The print job failed on the printer") != std::string::npos; },
                         10s))
      << log();
  EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 2500ms);
  EXPECT_NE(log().find("[print] cause reported by the printing system: the print window's web process crashed"),
            std::string::npos)
      << log();
  EXPECT_TRUE(eventually([&] { return count_requests(site, "GET /club") >= 2; }, 15s)) << "the page came back";
  close_main_and_expect_a_clean_exit(shell);
}

}  // namespace
}  // namespace quorvane::e2e
