// Print windows as a hostile page meets them. A print window prints the document it was made
// for and nothing else: documents that try to leave it (a refresh, a script, a timer, a form)
// and site pages that end up on plain http are answered with why, and only the receipt that
// stayed comes out of the printer. A document too large to lay out, among thousands of odd
// calls, fails by itself and takes nothing else down.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

using nlohmann::json;

// The resident memory of process `pid` in MiB (0 once it has gone).
double resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024;
  }
  return 0;
}

// When process `pid` started, in clock ticks since boot (0 once it has gone).
unsigned long long start_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

// Samples the largest resident size any web process of the shell reached, while it lives.
class WebProcessMemoryWatch {
 public:
  explicit WebProcessMemoryWatch(pid_t shell) : thread_([this, shell] {
    while (!stop_) {
      for (pid_t pid : processes_named(shell, "WebKitWebProces")) {
        const double mib = resident_mib(pid);
        double seen = peak_;
        while (mib > seen && !peak_.compare_exchange_weak(seen, mib)) {
        }
      }
      std::this_thread::sleep_for(100ms);
    }
  }) {}
  ~WebProcessMemoryWatch() {
    stop_ = true;
    thread_.join();
  }
  double peak_mib() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

class PrintWindowTest : public ShellTest {
 protected:
  PdfPrinter printer{work.path()};
};

TEST_F(PrintWindowTest, ADocumentThatTriesToLeaveIsNotPrintedAndOnlyTheOneThatStaysIs) {
  SampleSite site(work.path(), "print-leaving");
  Shell shell(work.path(), display);
  auto reported = site.wait_for_report("leaving", 100s);
  ASSERT_TRUE(reported) << shell.stderr_text();
  const json answers = json::parse(*reported);

  const std::string left = "The print document tried to leave for ";
  const std::string not_printed = "; nothing was printed";
  const struct {
    const char* name;
    std::string target;
  } leaving[] = {
      {"refreshToClub", "https://localhost:47831/club"},
      {"refreshToForeign", "https://127.0.0.1:47831/foreign-receipt"},
      {"scriptLocation", "https://localhost:47831/club"},
      {"timerLocation", "https://127.0.0.1:47831/foreign-receipt"},
      {"formSubmit", "https://127.0.0.1:47831/foreign-receipt"},
      {"urlRefreshToHttp", "http://localhost:47832/receipt"},
  };
  for (const auto& c : leaving) {
    const json& answer = answers[c.name];
    EXPECT_EQ(answer["ok"], false) << c.name << ": " << answer;
    const std::string text = answer["value"].is_string() ? answer["value"].get<std::string>() : "";
    EXPECT_EQ(text.rfind(left + c.target, 0), 0u) << c.name << ": " << text;
    EXPECT_TRUE(text.ends_with(not_printed)) << c.name << ": " << text;
  }
  EXPECT_EQ(answers["urlRedirectToHttp"]["value"],
            "The page to print came from http://localhost:47832/receipt, which is not an https page of the site; "
            "nothing was printed")
      << answers["urlRedirectToHttp"];
  EXPECT_EQ(answers["stays"]["ok"], true) << answers["stays"];

  // The paper: one receipt, the one that stayed, with its frame as it moved.
  const auto pdfs = printer.wait_for_pdfs(1, 30s);
  ASSERT_EQ(pdfs.size(), 1u);
  std::this_thread::sleep_for(3s);  // anything printed late would have landed by now
  ASSERT_EQ(printer.pdfs().size(), 1u) << "only the receipt that stayed is printed";
  const PdfFacts paper = inspect_pdf(pdfs[0]);
  EXPECT_NE(paper.text.find("Receipt that stays"), std::string::npos) << paper.text;
  EXPECT_NE(paper.text.find("Framed part"), std::string::npos) << paper.text;
  for (const char* never : {"Leaving receipt", "Quorvane Club", "Foreign page", "Printable receipt page",
                            "Receipt that moves on"}) {
    EXPECT_EQ(paper.text.find(never), std::string::npos) << never << " in: " << paper.text;
  }
  EXPECT_EQ(printer.pending_jobs(), "");

  // No refused document was ever shown: the club page's own script was loaded once, by the
  // main window (a refused load may still have reached the server before it was stopped).
  const auto requests = site.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /scenario.js"), 1);
  ASSERT_TRUE(shell.process().running()) << shell.stderr_text();
}

// A page written to take the shell down: a print document that takes gigabytes to lay out, then
// thousands of calls at once with odd keys and huge arguments. Every call is answered, the
// oversized document fails within the print's deadline with its own text while its process
// stays near its limit, and the shell and its club page go on.
TEST_F(PrintWindowTest, AHostilePageNeverEndsTheShell) {
  SampleSite site(work.path(), "hostile-page");
  Shell shell(work.path(), display);
  WebProcessMemoryWatch memory(shell.process().pid());
  auto reported = site.wait_for_report("hostile", 100s);
  if (!reported) {
    for (const auto& request : site.requests()) {
      if (request.rfind("GET /report?name=hostile", 0) == 0) std::cout << request.substr(0, 600) << "\n";
    }
  }
  ASSERT_TRUE(reported) << read_text(shell.log_file(APP_ID)).substr(0, 20000);
  const json report = json::parse(*reported);
  EXPECT_GE(report["sent"].get<int>(), 5000) << *reported;
  EXPECT_EQ(report["answered"], report["sent"]) << *reported;
  EXPECT_EQ(report["oversized"]["answer"]["value"], "The print document needs more memory than a print may take")
      << *reported;
  // Within the print's 30 s (counted from the call, after the page has built its 16 MB), with
  // room for a sanitizer build on a loaded machine: not after the machine ran out of memory.
  EXPECT_LT(report["oversized"]["seconds"].get<double>(), 45) << *reported;
  EXPECT_EQ(report["after"]["ok"], true) << *reported;
  // Ended at 2 GiB; looked at five times a second, it grows a little meanwhile.
  EXPECT_LT(memory.peak_mib(), 2560) << *reported;
  ASSERT_TRUE(shell.process().running()) << shell.stderr_text();
  const std::string log = read_text(shell.log_file(APP_ID));
  EXPECT_EQ(log.find("web process of window main"), std::string::npos) << "the club page kept its process";
  EXPECT_EQ(shell.stderr_text().find("AddressSanitizer"), std::string::npos) << shell.stderr_text();
}

// The print windows' process is killed (as the system does when memory runs out) again and
// again while receipts are printed one after another, so that it ends at every step of a
// print: each print is answered, the club page keeps its own process, and the shell goes on.
TEST_F(PrintWindowTest, APrintProcessKilledAtAnyStepOfAPrintNeverEndsTheShell) {
  SampleSite site(work.path(), "print-kill-stages");
  Shell shell(work.path(), display);
  ASSERT_TRUE(site.wait_for_request("GET /report.js", 60s)) << shell.stderr_text();
  std::atomic<bool> done{false};
  std::atomic<int> kills{0};
  std::thread killer([&] {
    std::uint32_t state = 12345;
    while (!done) {
      state = state * 1103515245 + 12345;
      std::this_thread::sleep_for(std::chrono::milliseconds(250 + (state >> 16) % 1200));
      auto processes = processes_named(shell.process().pid(), "WebKitWebProces");
      if (processes.size() < 2) continue;
      // The club page's process is the oldest; every later one runs print windows.
      std::sort(processes.begin(), processes.end(),
                [](pid_t a, pid_t b) { return start_ticks(a) < start_ticks(b); });
      // Never one the engine is still starting: its UI side ends itself when a process dies
      // before it has said who it is, which no kill by the system meets in practice.
      double uptime_s = 0;
      std::ifstream("/proc/uptime") >> uptime_s;
      const double now_ticks = uptime_s * static_cast<double>(::sysconf(_SC_CLK_TCK));
      for (std::size_t i = 1; i < processes.size(); ++i) {
        const double age_s = (now_ticks - static_cast<double>(start_ticks(processes[i]))) /
                             static_cast<double>(::sysconf(_SC_CLK_TCK));
        if (age_s >= 0.5 && ::kill(processes[i], SIGKILL) == 0) ++kills;
      }
    }
  });
  auto reported = site.wait_for_report("kill-stages", 110s);
  done = true;
  killer.join();
  ASSERT_TRUE(reported) << "running " << shell.process().running() << " status "
                        << shell.process().wait_for_exit(0ms).value_or(-1) << " " << shell.stderr_text()
                        << read_text(shell.log_file(APP_ID)).substr(0, 20000);
  const json answers = json::parse(*reported);
  ASSERT_EQ(answers.size(), 20u) << *reported;
  for (const auto& answer : answers) {
    if (answer["ok"] == true) continue;
    EXPECT_TRUE(answer["value"] == "The print job failed on the printer" || answer["value"] == "Print timed out")
        << answer;
  }
  EXPECT_GT(kills.load(), 5);
  ASSERT_TRUE(shell.process().running()) << shell.stderr_text();
  const auto requests = site.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /club"), 1) << "the club page kept its process";
  EXPECT_EQ(shell.stderr_text().find("AddressSanitizer"), std::string::npos) << shell.stderr_text();
  EXPECT_EQ(shell.stderr_text().find("runtime error"), std::string::npos) << shell.stderr_text();
}

}  // namespace
}  // namespace quorvane::e2e
