// True scale, measured on the paper: the shell prints rulers (bars of known CSS millimetres, a
// bar across the full width, a bar ending just above the bottom edge) and each printer's output
// is turned back into dots and measured: the PDF a PDF queue writes or a driverless printer
// receives, rendered by poppler, and a label printer's own language, decoded.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "e2e/harness.h"
#include "e2e/paper_image.h"

namespace quorvane::e2e {
namespace {

using nlohmann::json;

constexpr double TOLERANCE_MM = 0.5;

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

class RulerTest : public ::testing::Test {
 protected:
  testing::TempDir work{"quorvane-e2e"};
  VirtualDisplay display{work.path()};
  PdfPrinter printer{work.path()};

  void TearDown() override {
    if (HasFailure()) display.screenshot(work.path() / "failure.png");
  }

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

}  // namespace
}  // namespace quorvane::e2e
