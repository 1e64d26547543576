// Silent printing as a person would check it: the real shell prints through a real CUPS queue
// (a PDF printer set as default), and the PDFs it writes are measured and read.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

using nlohmann::json;

constexpr double PT_PER_MM = 72 / 25.4;

class PrintTest : public ::testing::Test {
 protected:
  testing::TempDir work{"quorvane-e2e"};
  VirtualDisplay display{work.path()};
  PdfPrinter printer{work.path()};

  void TearDown() override {
    if (HasFailure()) display.screenshot(work.path() / "failure.png");
  }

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
  expect_page_mm(facts[1], 297, 210, "landscape");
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

  const std::string log = read_text(shell.log_file("localhost.desktop"));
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

struct UnavailableCase {
  const char* name;
  void (PdfPrinter::*break_printer)();
};

class UnavailablePrinterTest : public PrintTest, public ::testing::WithParamInterface<UnavailableCase> {};

TEST_P(UnavailablePrinterTest, ThePageHearsThePrinterIsNotAvailable) {
  (printer.*GetParam().break_printer)();
  SampleSite site(work.path(), "print-receipt");
  Shell shell(work.path(), display);
  auto report = site.wait_for_report("print-receipt", 60s);
  ASSERT_TRUE(report) << shell.stderr_text();
  const std::string text = "The default printer is not available (offline, no paper, or not installed)";
  EXPECT_EQ(json::parse(*report), json({{"key", "print_html"}, {"ok", false}, {"value", text}}));
  EXPECT_NE(read_text(shell.log_file("localhost.desktop")).find("[ERROR] [print] " + text), std::string::npos);
  EXPECT_TRUE(printer.pdfs().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnavailablePrinterTest,
                         ::testing::Values(UnavailableCase{"NoDefaultPrinter", &PdfPrinter::remove_queue},
                                           UnavailableCase{"QueueRejectsJobs", &PdfPrinter::reject_jobs}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::e2e
