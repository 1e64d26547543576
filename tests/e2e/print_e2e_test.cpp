// Silent printing as a person would check it: the real shell prints through a real CUPS queue
// (a PDF printer set as default), and the PDFs it writes are measured and read.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <regex>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

using nlohmann::json;

constexpr double PT_PER_MM = 72 / 25.4;

class PrintTest : public ShellTest {
 protected:
  PdfPrinter printer{work.path()};


  static void expect_page_mm(const PdfFacts& pdf, double width_mm, double height_mm, const std::string& what) {
    EXPECT_NEAR(pdf.width_pt / PT_PER_MM, width_mm, 0.5) << what;
    EXPECT_NEAR(pdf.height_pt / PT_PER_MM, height_mm, 0.5) << what;
  }
};

TEST_F(PrintTest, EveryKindOfPrintComesOutOfTheDefaultPrinter) {
  SampleSite site(work.path(), "prints");
  Shell shell(work.path(), display);
  for (int n = 0; n < 6; ++n) {
    auto report = site.wait_for_report("print-" + std::to_string(n), 60s);
    ASSERT_TRUE(report) << "print-" << n << " " << shell.stderr_text();
    EXPECT_EQ(json::parse(*report)["value"], json()) << "print-" << n << ": " << *report;
  }
  auto both = site.wait_for_report("print-both", 60s);
  ASSERT_TRUE(both);
  EXPECT_EQ(json::parse(*both)[0]["value"], json()) << *both;
  EXPECT_EQ(json::parse(*both)[1]["value"], json()) << *both;

  const auto pdfs = printer.wait_for_pdfs(8);
  ASSERT_EQ(pdfs.size(), 8u);
  std::vector<PdfFacts> facts;
  for (const auto& pdf : pdfs) facts.push_back(inspect_pdf(pdf));

  expect_page_mm(facts[0], 80, 297, "receipt");
  EXPECT_NE(facts[0].text.find("Receipt 80x297"), std::string::npos) << facts[0].text;
  // A named paper in either orientation before a custom size: A4 as fed, the page across it.
  expect_page_mm(facts[1], 210, 297, "landscape");
  EXPECT_NE(facts[1].text.find("Landscape notice"), std::string::npos) << facts[1].text;
  EXPECT_NEAR(facts[2].width_pt / PT_PER_MM, 80, 0.5) << "width only";
  EXPECT_NE(facts[2].text.find("Width only slip"), std::string::npos);
  // 1200 mm is refused quietly: the printer's default paper (A4 or Letter), upright.
  EXPECT_TRUE(std::abs(facts[3].width_pt - 595.28) < 2 || std::abs(facts[3].width_pt - 612) < 2) << facts[3].width_pt;
  EXPECT_GT(facts[3].height_pt, facts[3].width_pt);
  EXPECT_NE(facts[3].text.find("Oversized request"), std::string::npos);
  EXPECT_NE(facts[4].text.find("Printable receipt page"), std::string::npos) << "print_url";
  EXPECT_NE(facts[5].text.find("Quorvane Club"), std::string::npos) << "print_now";
  const std::string pair = facts[6].text + facts[7].text;
  EXPECT_NE(pair.find("Concurrent alpha"), std::string::npos);
  EXPECT_NE(pair.find("Concurrent beta"), std::string::npos);

  const std::string log = read_text(shell.log_file(APP_ID));
  std::size_t accepted = 0;
  for (auto at = log.find("[print] the print job was accepted by the printer"); at != std::string::npos;
       at = log.find("[print] the print job was accepted by the printer", at + 1)) {
    ++accepted;
  }
  EXPECT_EQ(accepted, 8u) << log;
  // The main window is still the only window on screen, unchanged.
  const auto windows = display.windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].title, "Quorvane");
  EXPECT_EQ(windows[0].width, 1440);
  // No print window is left behind: closing the main window ends the application.
  display.request_close(windows[0]);
  EXPECT_EQ(shell.process().wait_for_exit(20s), 0);
}

// The same prints on a real driverless printer: an IPP Everywhere receipt printer with an
// 80 mm roll (any length) and A4, which takes a job only on media it offers. What it received
// is read from its kept document and the job's attributes.
class IppPrintTest : public PrintTest {
 protected:
  IppEverywherePrinter roll{work.path(), printer};

  static std::string media_size(int width_hundredths, int height_hundredths) {
    return "media-size={x-dimension=" + std::to_string(width_hundredths) +
           " y-dimension=" + std::to_string(height_hundredths) + "}";
  }
};

TEST_F(IppPrintTest, EveryKindOfPrintComesOutOnPaperThePrinterOffers) {
  SampleSite site(work.path(), "roll-prints");
  Shell shell(work.path(), display);
  constexpr int PRINTS = 8;
  for (int n = 0; n < PRINTS; ++n) {
    auto report = site.wait_for_report("roll-" + std::to_string(n), 60s);
    ASSERT_TRUE(report) << "roll-" << n << " " << shell.stderr_text();
    EXPECT_EQ(json::parse(*report)["value"], json()) << "roll-" << n << ": " << *report;
  }
  const auto printed = roll.wait_for_printed(PRINTS);
  ASSERT_EQ(printed.size(), std::size_t{PRINTS}) << read_text(work.path() / "cups/log/error_log");
  const std::string roll_paper = media_size(8000, 29700);
  struct Expected {
    const char* what;
    std::string media;
    const char* text;
    double width_mm, height_mm;  // the page as it lies on the paper
  };
  const Expected expected[PRINTS] = {
      {"80 x 297", roll_paper, "Receipt 80x297", 80, 297},
      {"width only: the roll's length", roll_paper, "Width only slip", 80, 297},
      {"80 x 150.5: cut from the roll to the hundredth", media_size(8000, 15050), "Short receipt", 80, 150.5},
      {"no size: the roll", roll_paper, "No size given", 80, 297},
      {"print_url: the roll", roll_paper, "Receipt 2077", 80, 297},
      {"print_now: the roll", roll_paper, "Members", 80, 297},
      // A4 as it is fed, the page lying across it.
      {"297 x 210: A4, turned", media_size(21000, 29700), "notice", 210, 297},
      {"100 x 150, no such paper: the roll", roll_paper, "Postcard", 0, 0},
  };
  for (int i = 0; i < PRINTS; ++i) {
    const auto& e = expected[i];
    EXPECT_NE(printed[i].media_col.find(e.media), std::string::npos) << e.what << ": " << printed[i].media_col;
    const PdfFacts facts = inspect_pdf(printed[i].document);
    EXPECT_NE(facts.text.find(e.text), std::string::npos) << e.what << ": " << facts.text;
    if (e.width_mm > 0) expect_page_mm(facts, e.width_mm, e.height_mm, e.what);
    EXPECT_EQ(facts.turned, i == 6) << e.what;
  }
  const std::string log = read_text(shell.log_file(APP_ID));
  EXPECT_NE(log.find("[ERROR] [print] the printer rejected the custom paper size (100mm x 150mm): media=false "
                     "width=true height=true margins=true orientation=true"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("rejected the custom paper size (80mm"), std::string::npos) << log;
  EXPECT_EQ(log.find("rejected the custom paper size (297mm"), std::string::npos) << log;
}

struct IppFailureCase {
  const char* name;
  void (IppEverywherePrinter::*break_printer)();
  void (IppEverywherePrinter::*mend_printer)();
  const char* answer;
};

class IppFailureTest : public IppPrintTest, public ::testing::WithParamInterface<IppFailureCase> {};

// The job reaches CUPS but not the paper: the page hears why within its wait, the job is
// gone from the queue, and nothing comes out once the printer is back.
TEST_P(IppFailureTest, ThePageHearsWhatThePrinterDidAndNothingComesOutLater) {
  (roll.*GetParam().break_printer)();
  SampleSite site(work.path(), "print-receipt");
  Shell shell(work.path(), display);
  auto report = site.wait_for_report("print-receipt", 40s);
  ASSERT_TRUE(report) << shell.stderr_text();
  EXPECT_EQ(json::parse(*report), json({{"key", "print_html"}, {"ok", false}, {"value", GetParam().answer}}));
  const std::string log = read_text(shell.log_file(APP_ID));
  EXPECT_NE(log.find(std::string("[ERROR] [print] ") + GetParam().answer), std::string::npos) << log;
  EXPECT_EQ(log.find("the print job was accepted by the printer"), std::string::npos) << log;

  // CUPS marks the job cancelled at once and passes the cancellation on to the printer through
  // its backend afterwards: the printer is mended a while later, as the desk's clerk would mend
  // it minutes later.
  EXPECT_TRUE(eventually([&] { return printer.pending_jobs().empty(); }, 20s)) << printer.pending_jobs();
  std::this_thread::sleep_for(5s);
  (roll.*GetParam().mend_printer)();
  std::this_thread::sleep_for(6s);  // a job left behind would print by now
  EXPECT_TRUE(roll.printed().empty());
  EXPECT_EQ(printer.pending_jobs(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IppFailureTest,
    ::testing::Values(
        IppFailureCase{"PrinterSwitchedOff", &IppEverywherePrinter::stop, &IppEverywherePrinter::start,
                       "The default printer is not available (offline, no paper, or not installed)"},
        IppFailureCase{"RollEmpty", &IppEverywherePrinter::run_out_of_paper, &IppEverywherePrinter::restore,
                       "The default printer is not available (offline, no paper, or not installed)"},
        IppFailureCase{"PaperJams", &IppEverywherePrinter::jam_next_jobs, &IppEverywherePrinter::restore,
                       "The print job failed on the printer"}),
    [](const auto& info) { return std::string(info.param.name); });

// Receipts at once queue up in CUPS behind each other: each one waiting its turn is answered
// null once the printer has it, and all come out.
TEST_F(IppPrintTest, ReceiptsAtOnceEachWaitTheirTurnAndComeOut) {
  SampleSite site(work.path(), "roll-burst");
  Shell shell(work.path(), display);
  auto report = site.wait_for_report("roll-burst", 60s);
  ASSERT_TRUE(report) << shell.stderr_text();
  const json answers = json::parse(*report);
  ASSERT_EQ(answers.size(), 8u);
  for (const auto& answer : answers) EXPECT_EQ(answer["value"], json()) << *report;
  EXPECT_EQ(roll.wait_for_printed(8).size(), 8u);
}

// A job still waiting for paper when the caller's wait ends is cancelled in CUPS: the page is
// told it timed out, and the receipt never comes out once the roll is back.
TEST_F(IppPrintTest, AJobStillWaitingWhenTheWaitEndsNeverPrintsLater) {
  roll.run_out_of_paper();
  SampleSite site(work.path(), "print-receipt");
  Shell shell(work.path(), display, {test_shell_binary(), {"--print-wait", "1500"}, {}});
  auto report = site.wait_for_report("print-receipt", 40s);
  ASSERT_TRUE(report) << shell.stderr_text();
  EXPECT_EQ(json::parse(*report), json({{"key", "print_html"}, {"ok", false}, {"value", "Print timed out"}}));
  roll.restore();
  std::this_thread::sleep_for(5s);
  EXPECT_TRUE(roll.printed().empty());
  EXPECT_EQ(printer.pending_jobs(), "");
}

// A jam the printer reported stays on the queue until a job refreshes it: once it is cleared,
// the next print prints.
TEST_F(IppPrintTest, AfterAJamIsClearedTheNextPrintPrints) {
  roll.jam_next_jobs();
  {
    SampleSite site(work.path(), "print-receipt");
    Shell shell(work.path(), display);
    auto report = site.wait_for_report("print-receipt", 40s);
    ASSERT_TRUE(report) << shell.stderr_text();
    EXPECT_EQ(json::parse(*report)["value"], "The print job failed on the printer") << *report;
    shell.process().stop();
  }
  roll.restore();
  const auto again = work.path() / "again";  // the site's own record of this second run
  std::filesystem::create_directories(again);
  SampleSite site(again, "print-receipt");
  Shell shell(work.path(), display);
  auto report = site.wait_for_report("print-receipt", 40s);
  ASSERT_TRUE(report) << shell.stderr_text();
  EXPECT_EQ(json::parse(*report)["value"], json()) << *report << read_text(shell.log_file(APP_ID));
  EXPECT_EQ(roll.wait_for_printed(1).size(), 1u);
}

// A thermal printer with a driver: the receipt reaches the driver's output 80 mm wide (ZPL's
// print width, in dots of the driver's 203 dpi).
TEST_F(PrintTest, AReceiptReachesALabelPrintersDriverAtItsWidth) {
  LabelPrinter label(work.path(), printer);
  SampleSite site(work.path(), "print-receipt");
  Shell shell(work.path(), display);
  auto report = site.wait_for_report("print-receipt", 60s);
  ASSERT_TRUE(report) << shell.stderr_text();
  EXPECT_EQ(json::parse(*report)["value"], json()) << *report;
  const auto outputs = label.wait_for_outputs(1);
  ASSERT_EQ(outputs.size(), 1u);
  std::smatch width;
  ASSERT_TRUE(std::regex_search(outputs[0], width, std::regex(R"(\^PW(\d+))"))) << outputs[0].substr(0, 200);
  EXPECT_NEAR(std::stoi(width[1]) * 25.4 / 203, 80, 0.5) << width[0];
  const std::string log = read_text(shell.log_file(APP_ID));
  EXPECT_EQ(log.find("rejected the custom paper size"), std::string::npos) << log;
}

struct UnavailableCase {
  const char* name;
  void (PdfPrinter::*break_printer)();
  bool daemon_left = true;  // whether there is still a daemon to ask for its jobs
};

class UnavailablePrinterTest : public PrintTest, public ::testing::WithParamInterface<UnavailableCase> {};

TEST_P(UnavailablePrinterTest, ThePageHearsThePrinterIsNotAvailableAndNoJobIsSent) {
  (printer.*GetParam().break_printer)();
  SampleSite site(work.path(), "print-receipt");
  Shell shell(work.path(), display);
  auto report = site.wait_for_report("print-receipt", 60s);
  ASSERT_TRUE(report) << shell.stderr_text();
  const std::string text = "The default printer is not available (offline, no paper, or not installed)";
  EXPECT_EQ(json::parse(*report), json({{"key", "print_html"}, {"ok", false}, {"value", text}}));
  const std::string log = read_text(shell.log_file(APP_ID));
  EXPECT_NE(log.find("[ERROR] [print] " + text), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] [print] cause reported by the printing system: "), std::string::npos) << log;
  EXPECT_TRUE(printer.pdfs().empty());
  if (GetParam().daemon_left) {
    EXPECT_EQ(printer.pending_jobs(), "") << "a job was sent";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnavailablePrinterTest,
                         ::testing::Values(UnavailableCase{"NoDefaultPrinter", &PdfPrinter::remove_queue},
                                           UnavailableCase{"QueueRejectsJobs", &PdfPrinter::reject_jobs},
                                           UnavailableCase{"QueuePaused", &PdfPrinter::pause_queue},
                                           UnavailableCase{"NoPrintSystem", &PdfPrinter::stop_daemon, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PaperCase {
  const char* name;
  const char* media;
  double width_mm;
  double height_mm;
};

class PrinterPaperTest : public PrintTest, public ::testing::WithParamInterface<PaperCase> {};

// Prints that name no paper come out on the queue's own default paper; a width alone takes
// the default paper's height.
TEST_P(PrinterPaperTest, PrintsWithoutASizeUseTheQueuesDefaultPaper) {
  printer.set_default_media(GetParam().media);
  SampleSite site(work.path(), "printer-paper");
  Shell shell(work.path(), display);
  for (int n = 0; n < 3; ++n) {
    auto report = site.wait_for_report("paper-" + std::to_string(n), 60s);
    ASSERT_TRUE(report) << "paper-" << n << " " << shell.stderr_text();
    EXPECT_EQ(json::parse(*report)["value"], json()) << "paper-" << n << ": " << *report;
  }
  const auto pdfs = printer.wait_for_pdfs(3);
  ASSERT_EQ(pdfs.size(), 3u);
  const PdfFacts by_url = inspect_pdf(pdfs[0]), now = inspect_pdf(pdfs[1]), width_only = inspect_pdf(pdfs[2]);
  expect_page_mm(by_url, GetParam().width_mm, GetParam().height_mm, "print_url");
  EXPECT_NE(by_url.text.find("Receipt 2077"), std::string::npos) << by_url.text;
  expect_page_mm(now, GetParam().width_mm, GetParam().height_mm, "print_now");
  expect_page_mm(width_only, 60, GetParam().height_mm, "width only");
  EXPECT_NE(width_only.text.find("Width only 60"), std::string::npos) << width_only.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, PrinterPaperTest,
                         ::testing::Values(PaperCase{"Letter", "na_letter_8.5x11in", 215.9, 279.4},
                                           PaperCase{"ReceiptRoll", "custom_80x200mm", 80, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

// A triple click on "print this page", then twenty receipts with a page print among them.
TEST_F(PrintTest, PrintsAtOnceFromOneWindowAreEachAnsweredAndPrinted) {
  SampleSite site(work.path(), "print-burst");
  Shell shell(work.path(), display);
  auto three = site.wait_for_report("three-now", 60s);
  ASSERT_TRUE(three) << shell.stderr_text();
  ASSERT_EQ(json::parse(*three).size(), 3u);
  for (const auto& answer : json::parse(*three)) EXPECT_EQ(answer["value"], json()) << *three;
  EXPECT_TRUE(site.wait_for_report("still-running", 10s)) << "the page stopped running scripts";

  // A print handed to the printer by its 30 s deadline may take the printer's 30 s to answer.
  auto burst = site.wait_for_report("burst", 75s);
  ASSERT_TRUE(burst) << shell.stderr_text();
  ASSERT_EQ(json::parse(*burst).size(), 21u);
  for (const auto& answer : json::parse(*burst)) EXPECT_EQ(answer["value"], json()) << *burst;
  EXPECT_EQ(printer.wait_for_pdfs(24, 90s).size(), 24u);
}

// The window that asked for a print_now closes while the print is under way.
TEST_F(PrintTest, ClosingTheCallingWindowDuringItsPrintBreaksNothing) {
  SampleSite site(work.path(), "print-now-closing");
  Shell shell(work.path(), display);
  ASSERT_TRUE(site.wait_for_report("member-printing", 60s)) << shell.stderr_text();
  // The member window, as soon as it shows its title (it may lag behind the page's report).
  std::optional<ScreenWindow> member;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !member && std::chrono::steady_clock::now() < deadline;) {
    for (const auto& w : display.windows()) {
      if (w.title.rfind("Member 5", 0) == 0) member = w;
    }
    if (!member) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(member);
  display.request_close(*member);
  std::vector<ScreenWindow> windows;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    windows = display.windows();
    if (windows.size() == 1) break;
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(1s);  // the print's end, if it comes late
  ASSERT_TRUE(shell.process().running()) << "exit " << shell.process().wait_for_exit(1s).value_or(-1) << "\n"
                                         << shell.stderr_text() << shell.stdout_text();
  ASSERT_EQ(windows.size(), 1u) << "only the main window is left";
  display.request_close(windows[0]);
  EXPECT_EQ(shell.process().wait_for_exit(20s), 0);
  EXPECT_EQ(shell.stderr_text().find("AddressSanitizer"), std::string::npos) << shell.stderr_text();
  EXPECT_EQ(shell.stderr_text().find("runtime error"), std::string::npos) << shell.stderr_text();
}

// A heavy print document runs in the print windows' own process: whatever it does there (a
// long load, its window closed, its process ending) leaves the club page as it was.
TEST_F(PrintTest, AHeavyDocumentLeavesTheClubPageAsItWas) {
  SampleSite site(work.path(), "heavy-print");
  Shell shell(work.path(), display, {test_shell_binary(), {"--print-wait", "10000"}, {}});
  auto typed = site.wait_for_report("typed", 60s);
  ASSERT_TRUE(typed) << shell.stderr_text();
  auto heavy = site.wait_for_report("heavy", 90s);
  ASSERT_TRUE(heavy) << shell.stderr_text();
  const json report = json::parse(*heavy);
  EXPECT_TRUE(report["answer"]["value"].is_null() || report["answer"]["value"] == "Print timed out") << *heavy;
  EXPECT_EQ(report["typed"], json::parse(*typed)) << "the club page is still the same document";
  std::this_thread::sleep_for(3s);  // the print window closes meanwhile
  const auto requests = site.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /club"), 1) << "never loaded again";
  EXPECT_EQ(read_text(shell.log_file(APP_ID)).find("web process of window main"), std::string::npos);
  ASSERT_TRUE(shell.process().running()) << shell.stderr_text();
}

// Twenty prints of the page at once, with a short wait: each is answered, and exactly the
// ones answered null come out of the printer (a "Print timed out" never prints later).
TEST_F(PrintTest, EveryPrintAnsweredSuccessIsPrintedAndNoTimedOutOne) {
  SampleSite site(work.path(), "print-now-burst");
  // Long enough for some of them to reach the printer on a busy machine (a print is answered
  // once the printer has it), short enough for others to time out.
  Shell shell(work.path(), display, {test_shell_binary(), {"--print-wait", "4000"}, {}});
  auto burst = site.wait_for_report("now-burst", 90s);
  ASSERT_TRUE(burst) << shell.stderr_text();
  const json answers = json::parse(*burst);
  ASSERT_EQ(answers.size(), 20u);
  std::size_t printed = 0;
  for (const auto& answer : answers) {
    if (answer["ok"] == true) {
      ++printed;
    } else {
      EXPECT_EQ(answer["value"], "Print timed out") << *burst;
    }
  }
  EXPECT_GT(printed, 0u);
  EXPECT_EQ(printer.wait_for_pdfs(printed, 60s).size(), printed);
  std::this_thread::sleep_for(5s);  // anything printed late would land by now
  EXPECT_EQ(printer.pdfs().size(), printed) << *burst;
  EXPECT_EQ(printer.pending_jobs(), "");
}

// Three hundred receipts at once go through the print queue at the pace the pipeline manages
// for twenty at once: as many as that pace fits into their deadline are on paper (well over half
// where the printer keeps up), the rest are answered "Print timed out" and never printed, and the
// next receipt after the burst prints at once.
TEST_F(PrintTest, ABurstOfReceiptsPrintsAtThePipelinesPaceAndTheNextOneAtOnce) {
  SampleSite site(work.path(), "receipt-burst");
  Shell shell(work.path(), display);
  auto pace = site.wait_for_report("pace", 60s);
  ASSERT_TRUE(pace) << shell.stderr_text();
  RecordProperty("pace", *pace);
  ASSERT_EQ(json::parse(*pace)["printed"], 20) << *pace;
  // The printer takes jobs one after another: what twenty take, times the 30 s deadline, less
  // what the queue's turns and the printer's own wait cost.
  const double pace_ms = std::max(1, json::parse(*pace)["ms"].get<int>());
  const int expected = std::min(151, static_cast<int>(0.6 * 20 * 30000 / pace_ms));
  auto burst = site.wait_for_report("receipt-burst", 120s);
  ASSERT_TRUE(burst) << shell.stderr_text();
  RecordProperty("burst", *burst);
  const json summary = json::parse(*burst);
  EXPECT_EQ(summary["other"], json::array()) << *burst;
  EXPECT_EQ(summary["printed"].get<int>() + summary["timedOut"].get<int>(), 300) << *burst;
  EXPECT_GE(summary["printed"].get<int>(), expected) << *burst << " after " << *pace;
  auto after = site.wait_for_report("after-burst", 60s);
  ASSERT_TRUE(after) << shell.stderr_text();
  RecordProperty("after_burst", *after);
  const json next = json::parse(*after);
  EXPECT_EQ(next["answer"]["value"], json()) << *after;
  EXPECT_LT(next["ms"].get<int>(), 3000) << *after;
  const std::size_t printed = summary["printed"].get<std::size_t>() + 21;
  // The printer writes them at the pace measured above; three times that leaves room for a busy machine.
  const auto writing = std::chrono::milliseconds(static_cast<long long>(3 * pace_ms * printed / 20));
  EXPECT_EQ(printer.wait_for_pdfs(printed, std::max<std::chrono::milliseconds>(180s, writing)).size(), printed);
  std::this_thread::sleep_for(5s);  // anything printed late would land by now
  EXPECT_EQ(printer.pdfs().size(), printed) << *burst;
  ASSERT_TRUE(shell.process().running()) << shell.stderr_text();
}

// The main window closed while its own print runs: the application ends once the print has,
// and the next start shows the window as always (the close was never remembered as "hidden").
TEST_F(PrintTest, TheMainWindowClosedDuringItsPrintOpensAgainAtTheNextStart) {
  SampleSite site(work.path(), "long-print-now");
  {
    Shell shell(work.path(), display);
    ASSERT_TRUE(site.wait_for_report("printing", 60s)) << shell.stderr_text();
    auto window = display.wait_for_window("Quorvane", 10s);
    ASSERT_TRUE(window);
    display.request_close(*window);
    EXPECT_EQ(shell.process().wait_for_exit(60s), 0) << shell.stderr_text();
  }
  const json saved = json::parse(read_text(work.path() / "home/.config/localhost.desktop/.window-state.json"), nullptr, false);
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["main"]["visible"], true);
  Shell again(work.path(), display);
  auto window = display.wait_for_window("Quorvane", 30s);
  ASSERT_TRUE(window) << "the main window shows at the next start";
  again.process().stop();
}

}  // namespace
}  // namespace quorvane::e2e
