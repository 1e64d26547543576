#include "platform/print/cups/default_printer.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "support/temp_dir.h"

namespace quorvane::platform::cups {
namespace {

TEST(DefaultPrinterTest, StateReasonsThatStopOutput) {
  const std::pair<const char*, bool> cases[] = {
      {"none", false},
      {"paused", true},
      {"offline-report", true},
      {"offline", true},
      {"media-empty-error", true},
      {"media-empty-report", true},
      {"media-empty-warning", false},  // another tray still has paper
      {"media-needed", true},
      {"media-jam-warning", true},
      {"door-open-report", true},
      {"cover-open", true},
      {"toner-low-report", false},
      {"toner-empty-warning", false},
      {"marker-supply-empty-error", true},
      {"media-low-report", false},
      {"cups-waiting-for-job-completed", false},
      {"connecting-to-device", false},
      {"com.vendor-jam-error", true},
      {"offline-reports", false},
  };
  for (const auto& [keyword, stops] : cases) EXPECT_EQ(reason_stops_printing(keyword), stops) << keyword;
}

TEST(DefaultPrinterTest, WhyAQueueCannotPrint) {
  EXPECT_EQ(why_queue_cannot_print(true, 3, "none"), std::nullopt);
  EXPECT_EQ(why_queue_cannot_print(true, 4, "toner-low-report,media-low-warning"), std::nullopt);
  EXPECT_EQ(why_queue_cannot_print(true, 5, "paused"), "stopped, paused");
  EXPECT_EQ(why_queue_cannot_print(false, 3, "none"), "not accepting jobs");
  EXPECT_EQ(why_queue_cannot_print(true, 3, "toner-low-report, offline-report,media-empty-error"),
            "offline-report, media-empty-error");
}

TEST(DefaultPrinterTest, MediaSizesFromTheirNames) {
  const std::tuple<const char*, double, double> cases[] = {
      {"iso_a4_210x297mm", 210, 297},
      {"na_letter_8.5x11in", 215.9, 279.4},
      {"oe_roll-80_80x200mm", 80, 200},
      {"custom_80x297mm", 80, 297},
      {"custom_3.15x11in", 80.01, 279.4},
      {"Letter", 215.9, 279.4},
      {"A4", 210, 297},
      {"Custom.80x200mm", 80, 200},
  };
  for (const auto& [name, width, height] : cases) {
    auto media = media_from_name(name);
    ASSERT_TRUE(media) << name;
    EXPECT_NEAR(media->width_mm, width, 0.01) << name;
    EXPECT_NEAR(media->height_mm, height, 0.01) << name;
  }
  for (const char* name : {"", "bogus", "custom_0x297mm", "custom_x297mm", "custom_80x-1mm"}) {
    EXPECT_FALSE(media_from_name(name)) << name;
  }
}

// The papers of CUPS's own CPCL label driver, as cups-driverd hands its PPD to a new queue.
std::optional<QueuePapers> label_driver_papers(const std::filesystem::path& dir) {
  const auto ppd = dir / "zebracpl.ppd";
  const std::string command =
      "/usr/lib/cups/daemon/cups-driverd cat drv:///sample.drv/zebracpl.ppd > '" + ppd.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return papers_from_ppd(ppd.c_str());
}

// A default paper named the way a driver names it (what `lpadmin -o media-default=w144h216` or
// `lpoptions -o media=w144h216` leaves) is the driver's own size, not the PPD's default.
TEST(DefaultPrinterTest, ADefaultOptionNamesTheDriversOwnSizes) {
  testing::TempDir dir{"quorvane-ppd"};
  const auto papers = label_driver_papers(dir.path());
  ASSERT_TRUE(papers) << "the CPCL sample driver's PPD";
  ASSERT_TRUE(papers->default_paper);
  EXPECT_EQ(papers->default_paper->name, "w288h360");
  struct Case {
    const char* option;
    const char* name;
    double width_mm, height_mm;
    double right_margin_mm;
  };
  const Case cases[] = {
      {"w144h216", "w144h216", 50.8, 76.2, 0},
      {"w144h216,Continuous", "w144h216", 50.8, 76.2, 0},  // a size listed with a type
      {"w288h360", "w288h360", 101.6, 127, 0.35},            // the driver prints 1 pt short of its right edge
      {"na_letter_8.5x11in", "na_letter_8.5x11in", 215.9, 279.4, -1},  // not the driver's: by its PWG name
      {"bogus, custom_62x100mm", "custom_62x100mm", 62, 100, -1},
  };
  for (const auto& c : cases) {
    const auto media = media_from_option(c.option, &*papers);
    ASSERT_TRUE(media) << c.option;
    EXPECT_EQ(media->name, c.name) << c.option;
    EXPECT_NEAR(media->width_mm, c.width_mm, 0.01) << c.option;
    EXPECT_NEAR(media->height_mm, c.height_mm, 0.01) << c.option;
    if (c.right_margin_mm < 0) {
      EXPECT_FALSE(media->margins) << c.option << ": no imageable area known for a size the driver does not name";
    } else {
      ASSERT_TRUE(media->margins) << c.option;
      EXPECT_NEAR(media->margins->right_mm, c.right_margin_mm, 0.01) << c.option;
      EXPECT_NEAR(media->margins->left_mm + media->margins->top_mm + media->margins->bottom_mm, 0, 0.01) << c.option;
    }
  }
  for (const char* option : {"", " , ", "bogus", "w999"}) EXPECT_FALSE(media_from_option(option, &*papers)) << option;
  // Without a description only the standard names are known.
  EXPECT_FALSE(media_from_option("w144h216", nullptr));
  EXPECT_TRUE(media_from_option("iso_a4_210x297mm", nullptr));

  // Its custom sizes have the same unprintable right edge.
  ASSERT_TRUE(papers->custom);
  const auto receipt = choose_paper(*papers, 80, 297);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->page_size, "Custom.80x297mm");
  EXPECT_NEAR(receipt->margins.right_mm, 0.35, 0.01);
  EXPECT_TRUE(receipt->margins.any());
}

// A PPD whose imageable area is in whole points reaches a fraction past A4's edge: no margin,
// never a negative one.
TEST(DefaultPrinterTest, AnImageableAreaInWholePointsLeavesNoMargins) {
  const auto papers = papers_from_ppd("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd");
  ASSERT_TRUE(papers) << "the PDF printer's PPD";
  ASSERT_TRUE(papers->default_paper);
  const PaperMargins& a4 = papers->default_paper->margins;
  for (double edge : {a4.top_mm, a4.bottom_mm, a4.left_mm, a4.right_mm}) EXPECT_GE(edge, 0);
  EXPECT_FALSE(a4.any());
}

// A printer CUPS has no description for is asked itself; its IPP answer names the default.
TEST(DefaultPrinterTest, APrintersOwnDefaultPaperFromItsAttributes) {
  auto size = [](int x, int y) {
    ipp_t* s = ippNew();
    ippAddInteger(s, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", x);
    ippAddInteger(s, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", y);
    return s;
  };
  {
    ipp_t* response = ippNew();
    ipp_t* col = ippNew();
    ipp_t* dims = size(5800, 20000);
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", dims);
    for (const char* edge : {"media-top-margin", "media-bottom-margin", "media-left-margin", "media-right-margin"}) {
      ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, edge, 0);
    }
    ippAddCollection(response, IPP_TAG_PRINTER, "media-col-default", col);
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr, "iso_a4_210x297mm");
    const auto media = media_from_printer_attributes(response);
    ASSERT_TRUE(media);
    EXPECT_NEAR(media->width_mm, 58, 0.01);
    EXPECT_NEAR(media->height_mm, 200, 0.01);
    ASSERT_TRUE(media->margins);
    EXPECT_FALSE(media->margins->any());
    ippDelete(dims);
    ippDelete(col);
    ippDelete(response);
  }
  {
    ipp_t* response = ippNew();
    ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr, "oe_roll-62_62x100mm");
    const auto media = media_from_printer_attributes(response);
    ASSERT_TRUE(media);
    EXPECT_NEAR(media->width_mm, 62, 0.01);
    EXPECT_NEAR(media->height_mm, 100, 0.01);
    EXPECT_FALSE(media->margins);
    ippDelete(response);
  }
  ipp_t* empty = ippNew();
  EXPECT_FALSE(media_from_printer_attributes(empty));
  ippDelete(empty);
  EXPECT_FALSE(media_from_printer_attributes(nullptr));
}

}  // namespace
}  // namespace quorvane::platform::cups
