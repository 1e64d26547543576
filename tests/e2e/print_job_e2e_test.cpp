// Which job a print follows, and when its printer counts as having taken it, checked against
// real CUPS daemons: another program printing to the same queue, a printer that takes a job as
// slowly as it prints it, and a queue shared from a second print server that cannot print.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

using nlohmann::json;

constexpr const char* PRINTER_UNAVAILABLE = "The default printer is not available (offline, no paper, or not installed)";

class PrintJobTest : public ShellTest {
 protected:
  PdfPrinter printer{work.path()};
};

// Another program prints held jobs to the same queue all the while: each receipt is answered
// null and printed, and the other program's jobs are all still there, none cancelled.
TEST_F(PrintJobTest, AnotherProgramsJobsOnTheQueueAreLeftAloneAndEveryReceiptPrints) {
  HeldJobsNeighbour neighbour(work.path(), printer.queue());
  ASSERT_TRUE(eventually([&] { return neighbour.jobs().size() >= 3; })) << "the other program does not print";
  SampleSite site(work.path(), "six-receipts");
  Shell shell(work.path(), display);
  auto report = site.wait_for_report("six-receipts", 100s);
  neighbour.stop();
  ASSERT_TRUE(report) << shell.stderr_text();
  const json answers = json::parse(*report);
  ASSERT_EQ(answers.size(), 6u);
  for (const auto& answer : answers) EXPECT_EQ(answer["value"], json()) << *report;

  const auto pdfs = printer.wait_for_pdfs(6);
  ASSERT_EQ(pdfs.size(), 6u);
  for (int n = 1; n <= 6; ++n) {
    const PdfFacts facts = inspect_pdf(pdfs[n - 1]);
    EXPECT_NE(facts.text.find("Desk receipt " + std::to_string(n)), std::string::npos) << facts.text;
  }
  const auto theirs = neighbour.jobs();
  EXPECT_GE(theirs.size(), 10u);
  EXPECT_EQ(neighbour.jobs_still_waiting(), theirs) << printer.pending_jobs();
  const std::string log = read_text(shell.log_file(APP_ID));
  EXPECT_EQ(log.find("withdrawn"), std::string::npos) << log;
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
}

// A printer that takes the receipt in eight slices 5 s apart (longer than the page waits) is
// printing it: the page hears so while it prints, and the receipt comes out whole.
TEST_F(PrintJobTest, ASlowPrinterIsAnsweredWhileItPrintsAndTheReceiptComesOutWhole) {
  PacedPrinter slow(work.path(), printer);
  slow.take_in_slices(8, 5);
  SampleSite site(work.path(), "print-receipt");
  Shell shell(work.path(), display);
  auto report = site.wait_for_report("print-receipt", 60s);
  ASSERT_TRUE(report) << shell.stderr_text();
  EXPECT_EQ(json::parse(*report)["value"], json()) << *report;
  EXPECT_TRUE(slow.outputs().empty()) << "answered only once the whole receipt was out";
  EXPECT_EQ(slow.partial_outputs().size(), 1u) << "answered before the printer had any of it";

  const auto outputs = slow.wait_for_outputs(1, 80s);
  ASSERT_EQ(outputs.size(), 1u) << read_text(work.path() / "cups/log/error_log");
  const PdfFacts facts = inspect_pdf(outputs[0]);
  EXPECT_EQ(facts.pages, 1);
  EXPECT_NE(facts.text.find("Receipt 1042"), std::string::npos) << facts.text;
  EXPECT_TRUE(slow.partial_outputs().empty());
  const std::string log = read_text(shell.log_file(APP_ID));
  EXPECT_NE(log.find("[print] the print job was accepted by the printer"), std::string::npos) << log;
  EXPECT_EQ(log.find("withdrawn"), std::string::npos) << log;
}

struct SharedCase {
  const char* name;
  void (*break_server)(PrintServer&);
  void (*mend_server)(PrintServer&);
  const char* answer;  // nullptr: printed
};

class SharedQueueTest : public PrintJobTest, public ::testing::WithParamInterface<SharedCase> {};

// The queue is a client of a second print server: the page is answered by what the server's
// printer does, within its wait, and a receipt it was told failed never comes out later.
TEST_P(SharedQueueTest, ThePageHearsWhatTheServersPrinterDid) {
  PrintServer server(work.path(), printer);
  if (GetParam().break_server) GetParam().break_server(server);
  SampleSite site(work.path(), "print-receipt");
  Shell shell(work.path(), display);
  auto report = site.wait_for_report("print-receipt", 60s);
  ASSERT_TRUE(report) << shell.stderr_text();
  const std::string log = read_text(shell.log_file(APP_ID));
  if (GetParam().answer == nullptr) {
    EXPECT_EQ(json::parse(*report)["value"], json()) << *report << log;
    const auto outputs = server.printer().wait_for_outputs(1, 80s);
    ASSERT_EQ(outputs.size(), 1u) << server.pending_jobs();
    EXPECT_NE(inspect_pdf(outputs[0]).text.find("Receipt 1042"), std::string::npos);
    return;
  }
  EXPECT_EQ(json::parse(*report), json({{"key", "print_html"}, {"ok", false}, {"value", GetParam().answer}})) << log;
  EXPECT_NE(log.find(std::string("[ERROR] [print] ") + GetParam().answer), std::string::npos) << log;
  EXPECT_NE(log.find("the job was cancelled"), std::string::npos) << log;
  EXPECT_TRUE(eventually([&] { return printer.pending_jobs().empty(); }, 20s)) << printer.pending_jobs();
  EXPECT_TRUE(eventually([&] { return server.pending_jobs().empty(); }, 20s)) << server.pending_jobs();
  GetParam().mend_server(server);
  std::this_thread::sleep_for(6s);  // a job left behind would print by now
  EXPECT_TRUE(server.printer().outputs().empty());
  EXPECT_TRUE(server.printer().partial_outputs().empty());
  EXPECT_EQ(server.pending_jobs(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedQueueTest,
    ::testing::Values(SharedCase{"ServerPrints", nullptr, nullptr, nullptr},
                      // Printing there for longer than the page waits: never cut off.
                      SharedCase{"ServersPrinterIsSlow", [](PrintServer& s) { s.printer().take_in_slices(8, 5); },
                                 nullptr, nullptr},
                      SharedCase{"ServerPaused", [](PrintServer& s) { s.pause_queue(); },
                                 [](PrintServer& s) { s.resume_queue(); }, PRINTER_UNAVAILABLE},
                      SharedCase{"ServersPrinterFails", [](PrintServer& s) { s.printer().fail_jobs(); },
                                 [](PrintServer& s) {
                                   s.printer().restore();
                                   s.resume_queue();
                                 },
                                 PRINTER_UNAVAILABLE}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::e2e
