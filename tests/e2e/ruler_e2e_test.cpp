// True scale, measured on the paper: the shell prints rulers (bars of known CSS millimetres, a
// bar across the full width, a bar ending just above the bottom edge) and each printer's output
// is turned back into dots and measured: the PDF a PDF queue writes or a driverless printer
// receives, rendered by poppler, and a label printer's own language, decoded.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

#include "e2e/e2e_fixture.h"
#include "e2e/harness.h"
#include "e2e/paper_image.h"

namespace quorvane::e2e {
namespace {

using nlohmann::json;

constexpr double TOLERANCE_MM = 0.5;

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// What the rulers of www/ruler.js must show: the bar of `bar_mm` 5 mm in, the full-width bar,
// and (for a page of known height) the bottom bar ending 1 mm above the edge.
struct Ruler {
  const char* what;
  double width_mm;   // the printable width (the page less its side margins)
  double height_mm;  // 0: not known
  double bar_mm;
};

constexpr Ruler RECEIPT_100{"80 x 100 receipt", 80, 100, 50};
constexpr Ruler RECEIPT_297{"80 x 297 receipt", 80, 297, 72};
constexpr Ruler A4_PAGE{"A4 page", 210, 297, 150};

void expect_ruler(const std::vector<PaperImage>& pages, const Ruler& ruler, double left_margin_mm = 0,
                  double top_margin_mm = 0) {
  std::string seen;
  for (const auto& page : pages) seen += "page " + std::to_string(page.width_mm()) + " x " + std::to_string(page.height_mm()) + ": " + describe(page.bars()) + "\n";
  ASSERT_EQ(pages.size(), 1u) << ruler.what << ": one sheet for one page\n" << seen;
  const PaperImage& page = pages[0];
  const auto bars = page.bars();
  ASSERT_EQ(bars.size(), ruler.height_mm > 0 ? 3u : 2u) << ruler.what << ": " << describe(bars);
  EXPECT_NEAR(bars[0].width_mm, ruler.bar_mm, TOLERANCE_MM) << ruler.what << ": " << describe(bars);
  EXPECT_NEAR(bars[0].left_mm, left_margin_mm + 5, TOLERANCE_MM) << ruler.what << ": " << describe(bars);
  EXPECT_NEAR(bars[0].top_mm, top_margin_mm + 10, TOLERANCE_MM) << ruler.what << ": " << describe(bars);
  EXPECT_NEAR(bars[0].height_mm, 6, TOLERANCE_MM) << ruler.what << ": " << describe(bars);
  EXPECT_NEAR(bars[1].width_mm, ruler.width_mm, TOLERANCE_MM) << ruler.what << ", full width: " << describe(bars);
  EXPECT_NEAR(bars[1].top_mm, top_margin_mm + 30, TOLERANCE_MM) << ruler.what << ": " << describe(bars);
  if (ruler.height_mm > 0) {
    EXPECT_NEAR(bars[2].width_mm, 30, TOLERANCE_MM) << ruler.what << ", bottom: " << describe(bars);
    EXPECT_NEAR(bars[2].top_mm + bars[2].height_mm, top_margin_mm + ruler.height_mm - 1, TOLERANCE_MM)
        << ruler.what << ", bottom: " << describe(bars);
  }
}

class RulerTest : public ShellTest {
 protected:
  PdfPrinter printer{work.path()};


  void expect_answered(const SampleSite& site, const Shell& shell, std::initializer_list<int> rulers) {
    for (int n : rulers) {
      auto report = site.wait_for_report("ruler-" + std::to_string(n), 60s);
      ASSERT_TRUE(report) << "ruler-" << n << " " << shell.stderr_text();
      EXPECT_EQ(json::parse(*report)["value"], json()) << "ruler-" << n << ": " << *report;
    }
  }
};

// The PDF queue: each sized ruler on one page of its size, every bar its CSS length; the ruler
// without a size on the queue's default paper (A4), whose imageable area is the whole sheet.
TEST_F(RulerTest, OnAPdfQueueEveryBarMeasuresItsCssLength) {
  SampleSite site(work.path(), "ruler");
  Shell shell(work.path(), display);
  expect_answered(site, shell, {0, 1, 2, 3});
  const auto pdfs = printer.wait_for_pdfs(4);
  ASSERT_EQ(pdfs.size(), 4u);
  expect_ruler(PaperImage::from_pdf(pdfs[0]), RECEIPT_100);
  expect_ruler(PaperImage::from_pdf(pdfs[1]), RECEIPT_297);
  expect_ruler(PaperImage::from_pdf(pdfs[2]), A4_PAGE);
  const auto sizeless = PaperImage::from_pdf(pdfs[3]);
  ASSERT_FALSE(sizeless.empty());
  EXPECT_NEAR(sizeless[0].width_mm(), 210, TOLERANCE_MM);
  expect_ruler(sizeless, Ruler{"no size, the queue's A4 without margins", 210, 0, 50});
}

// print_url and print_now print at true scale too: a page of the site, and the club page
// itself made a ruler, on the queue's A4 without margins.
TEST_F(RulerTest, PagesPrintedByUrlAndTheWindowItselfMeasureTheirCssLengths) {
  SampleSite site(work.path(), "ruler-pages");
  Shell shell(work.path(), display);
  for (const char* name : {"ruler-url", "ruler-now"}) {
    auto report = site.wait_for_report(name, 60s);
    ASSERT_TRUE(report) << name << " " << shell.stderr_text();
    EXPECT_EQ(json::parse(*report)["value"], json()) << name << ": " << *report;
  }
  const auto pdfs = printer.wait_for_pdfs(2);
  ASSERT_EQ(pdfs.size(), 2u);
  expect_ruler(PaperImage::from_pdf(pdfs[0]), Ruler{"print_url", 210, 0, 50});
  expect_ruler(PaperImage::from_pdf(pdfs[1]), Ruler{"print_now", 210, 0, 50});
}

// A ruler inside a frame of the printed document measures its CSS lengths as well.
TEST_F(RulerTest, ARulerInAFrameMeasuresItsCssLengths) {
  SampleSite site(work.path(), "ruler-frame");
  Shell shell(work.path(), display);
  auto report = site.wait_for_report("ruler-frame", 60s);
  ASSERT_TRUE(report) << shell.stderr_text();
  EXPECT_EQ(json::parse(*report)["value"], json()) << *report;
  const auto pdfs = printer.wait_for_pdfs(1);
  ASSERT_EQ(pdfs.size(), 1u);
  expect_ruler(PaperImage::from_pdf(pdfs[0]), Ruler{"a ruler in a frame", 80, 0, 50});
}

// A driverless IPP Everywhere receipt printer (80 mm roll, A4): what it received, measured.
// Without a size the ruler goes on the roll, which prints to its edges.
TEST_F(RulerTest, OnADriverlessRollEveryBarMeasuresItsCssLength) {
  IppEverywherePrinter roll(work.path(), printer);
  SampleSite site(work.path(), "ruler");
  Shell shell(work.path(), display);
  expect_answered(site, shell, {0, 1, 2, 3});
  const auto printed = roll.wait_for_printed(4);
  ASSERT_EQ(printed.size(), 4u);
  expect_ruler(PaperImage::from_pdf(printed[0].document), RECEIPT_100);
  expect_ruler(PaperImage::from_pdf(printed[1].document), RECEIPT_297);
  expect_ruler(PaperImage::from_pdf(printed[2].document), A4_PAGE);
  const auto sizeless = PaperImage::from_pdf(printed[3].document);
  ASSERT_FALSE(sizeless.empty());
  EXPECT_NEAR(sizeless[0].width_mm(), 80, TOLERANCE_MM);
  EXPECT_NEAR(sizeless[0].height_mm(), 297, TOLERANCE_MM);
  expect_ruler(sizeless, Ruler{"no size, the roll without margins", 80, 0, 50});
}

// A width alone that no paper of the printer takes is recorded with the height it was tried at
// (the roll's default length), and still printed on the printer's own paper.
TEST_F(RulerTest, AWidthNoPaperTakesIsRecordedWithTheHeightTried) {
  IppEverywherePrinter roll(work.path(), printer);
  SampleSite site(work.path(), "ruler-too-wide");
  Shell shell(work.path(), display);
  expect_answered(site, shell, {5});
  const auto printed = roll.wait_for_printed(1);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_NE(printed[0].media_col.find("x-dimension=8000 y-dimension=29700"), std::string::npos) << printed[0].media_col;
  const std::string log = read_text(shell.log_file(APP_ID));
  EXPECT_NE(log.find("[ERROR] [print] the printer rejected the custom paper size (100mm x 297mm): media=false"),
            std::string::npos)
      << log;
}

// A receipt printer CUPS could not describe (its media have roll_ names: a raw queue, no PPD):
// a print without a size, and one of a width alone, take the printer's own default paper (its
// 58 mm roll cut at 200 mm, printed to the edges), not A4 and not A4's height. The printer is
// asked for that paper by the first print only.
TEST_F(RulerTest, OnAQueueCupsCouldNotDescribeThePrintersOwnPaperIsUsed) {
  IppEverywherePrinter roll(work.path(), printer, QUORVANE_SOURCE_DIR "/tests/support/ipp/raw-roll-printer.conf",
                            IppEverywherePrinter::RequestLog::Attributes);
  // As CUPS leaves a printer whose PPD it could not make: a raw queue (lpadmin still exits 0).
  command_output("lpadmin -p " + roll.queue() + " -m raw 2>&1");
  const std::string described = command_output("lpoptions -p " + roll.queue() + " 2>&1");
  ASSERT_NE(described.find("Local Raw Printer"), std::string::npos) << "the queue was meant to be raw: " << described;
  SampleSite site(work.path(), "ruler-raw");
  Shell shell(work.path(), display);
  expect_answered(site, shell, {3, 4});
  const auto printed = roll.wait_for_printed(2);
  ASSERT_EQ(printed.size(), 2u) << read_text(work.path() / "cups/log/error_log");
  const auto sizeless = PaperImage::from_pdf(printed[0].document);
  const auto width_only = PaperImage::from_pdf(printed[1].document);
  ASSERT_FALSE(sizeless.empty());
  ASSERT_FALSE(width_only.empty());
  for (const auto* pages : {&sizeless, &width_only}) {
    EXPECT_NEAR((*pages)[0].width_mm(), 58, TOLERANCE_MM);
    EXPECT_NEAR((*pages)[0].height_mm(), 200, TOLERANCE_MM);
  }
  expect_ruler(sizeless, Ruler{"no size on the printer's own roll", 58, 0, 50});
  expect_ruler(width_only, Ruler{"58 mm wide on the printer's own roll", 58, 0, 40});
  EXPECT_EQ(roll.requests_asking_for("media-col-default,media-default"), 1u);
}

struct LabelCase {
  const char* name;
  const char* driver;
  std::vector<PaperImage> (*decode)(const std::string& job);
  double printable_width_mm;  // the CPCL driver cannot print the last point of its width
  bool margins_raised;         // and the print says so
};

class LabelRulerTest : public RulerTest, public ::testing::WithParamInterface<LabelCase> {};

// A receipt of 80 x 297 that fills its page comes out on one label, at true scale, decoded
// from what the driver sends the printer.
TEST_P(LabelRulerTest, AReceiptThatFillsItsPageIsOneLabelAtTrueScale) {
  LabelPrinter label(work.path(), printer, GetParam().driver);
  SampleSite site(work.path(), "ruler-receipt");
  Shell shell(work.path(), display);
  expect_answered(site, shell, {1});
  const auto outputs = label.wait_for_outputs(1);
  ASSERT_EQ(outputs.size(), 1u);
  const auto labels = GetParam().decode(outputs[0]);
  ASSERT_FALSE(labels.empty()) << outputs[0].substr(0, 300);
  EXPECT_NEAR(labels[0].width_mm(), 80, 0.5) << "the label's width";
  EXPECT_NEAR(labels[0].height_mm(), 297, 0.5) << "the label's length";
  expect_ruler(labels, Ruler{RECEIPT_297.what, GetParam().printable_width_mm, 297, 72});
  const std::string log = read_text(shell.log_file(APP_ID));
  EXPECT_EQ(log.find("[WARN] [print] the printer " + label.queue() + " cannot print at the page's edges; margins 0mm "
                     "0mm 0mm 0.35mm (top, bottom, left, right)") != std::string::npos,
            GetParam().margins_raised)
      << log;
  EXPECT_NE(log.find("[print] the print job was accepted by the printer " + label.queue()), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, LabelRulerTest,
    ::testing::Values(
        LabelCase{"Cpcl", "zebracpl.ppd", [](const std::string& job) { return PaperImage::from_cpcl(job); },
                  80 - 25.4 / 72, true},
        LabelCase{"Zpl", "zebra.ppd", [](const std::string& job) { return PaperImage::from_zpl(job); }, 80, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct DefaultPaperCase {
  const char* name;
  const char* queue_default;  // lpadmin's media-default, by the driver's size name (empty: the PPD's)
  const char* user_default;   // the user's ~/.cups/lpoptions option for the queue (empty: none)
};

class LabelDefaultPaperTest : public RulerTest, public ::testing::WithParamInterface<DefaultPaperCase> {};

// A print without a size goes out on the paper `lp` would feed: the queue's default or the
// user's own, named by the driver's size names (here 2 x 3 in labels, w144h216, where the
// driver's own default is 4 x 5 in), with the driver's imageable area as its margins.
TEST_P(LabelDefaultPaperTest, APrintWithoutASizeTakesTheDefaultPaperLpWouldFeed) {
  LabelPrinter label(work.path(), printer, "zebracpl.ppd");
  if (*GetParam().queue_default) label.set_default_media(GetParam().queue_default);
  if (*GetParam().user_default) {
    std::filesystem::create_directories(work.path() / "home/.cups");
    std::ofstream(work.path() / "home/.cups/lpoptions")
        << "Dest " << label.queue() << " " << GetParam().user_default << "\n";
  }
  SampleSite site(work.path(), "ruler-sizeless");
  Shell shell(work.path(), display);
  expect_answered(site, shell, {3});
  const auto outputs = label.wait_for_outputs(1);
  ASSERT_EQ(outputs.size(), 1u);
  const auto labels = PaperImage::from_cpcl(outputs[0]);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_NEAR(labels[0].width_mm(), 50.8, 0.5);
  EXPECT_NEAR(labels[0].height_mm(), 76.2, 0.5);
  const auto bars = labels[0].bars();
  ASSERT_EQ(bars.size(), 2u) << describe(bars);
  EXPECT_NEAR(bars[0].left_mm, 5, TOLERANCE_MM) << "no margins on a label the driver prints to its edges";
  EXPECT_NEAR(bars[1].width_mm, 50.8, TOLERANCE_MM) << "the full width: " << describe(bars);
}

INSTANTIATE_TEST_SUITE_P(Cases, LabelDefaultPaperTest,
                         ::testing::Values(DefaultPaperCase{"QueueDefault", "w144h216", ""},
                                           DefaultPaperCase{"UsersOwnDefault", "", "media=w144h216"},
                                           DefaultPaperCase{"UsersPageSizeOverTheQueuesMedia", "w288h360",
                                                            "PageSize=w144h216"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::e2e
