#include "platform/print/cups/paper_choice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/print/cups/default_printer.h"
#include "support/temp_dir.h"

namespace quorvane::platform::cups {
namespace {

// A receipt printer's queue as CUPS describes a driverless one: an 80 mm roll cut at 297 mm
// or anywhere from 50 mm to 2 m, and A4.
QueuePapers roll_and_a4() {
  QueuePapers papers;
  papers.named = {{"80x297mm.Borderless", 80, 297}, {"A4.Borderless", 210, 297}};
  papers.custom = CustomRange{80, 50, 80, 2000};
  papers.default_paper = papers.named[0];
  return papers;
}

TEST(PaperChoiceTest, ARequestGoesOutOnPaperTheQueueOffers) {
  struct Case {
    double width, height;
    std::optional<PaperChoice> expected;
  };
  const Case cases[] = {
      {80, 297, PaperChoice{"80x297mm.Borderless", 80, 297, false}},
      {79.99, 297.4, PaperChoice{"80x297mm.Borderless", 80, 297, false}},  // a driver's rounding
      {297, 80, PaperChoice{"80x297mm.Borderless", 80, 297, true}},
      {210, 297, PaperChoice{"A4.Borderless", 210, 297, false}},
      {297, 210, PaperChoice{"A4.Borderless", 210, 297, true}},          // across A4, not a 297 mm custom
      {80, 150, PaperChoice{"Custom.80x150mm", 80, 150, false}},
      {80, 150.5, PaperChoice{"Custom.80x150.504mm", 80, 150.5, false}},
      {80.6, 50, PaperChoice{"Custom.80x50mm", 80, 50, false}},          // inside the tolerance: the range's edge
      {150, 80, PaperChoice{"Custom.80x150mm", 80, 150, true}},          // across the roll
      {100, 150, std::nullopt},
      {80, 40, std::nullopt},                                            // shorter than the roll cuts
      {80, 2500, std::nullopt},
      {216, 279, std::nullopt},                                          // Letter: not offered
      {0, 297, std::nullopt},
  };
  const QueuePapers papers = roll_and_a4();
  for (const auto& c : cases) {
    EXPECT_EQ(choose_paper(papers, c.width, c.height), c.expected) << c.width << " x " << c.height;
  }
}

TEST(PaperChoiceTest, AQueueWithoutACustomRangeTakesOnlyItsNamedPapers) {
  QueuePapers papers;
  papers.named = {{"Letter", 215.9, 279.4}};
  EXPECT_EQ(choose_paper(papers, 216, 279), (PaperChoice{"Letter", 215.9, 279.4, false}));
  EXPECT_EQ(choose_paper(papers, 80, 200), std::nullopt);
}

// A paper's unprintable edges go with the page as it lies on the paper.
TEST(PaperChoiceTest, APapersMarginsAsThePageLiesOnIt) {
  QueuePapers papers;
  papers.named = {{"A4", 210, 297, PaperMargins{1, 2, 3, 4}}};
  papers.custom = CustomRange{50, 50, 100, 1000, PaperMargins{0, 0, 0, 0.5}};
  EXPECT_EQ(choose_paper(papers, 210, 297)->margins, (PaperMargins{1, 2, 3, 4}));
  // Across A4 the page's top lies along the paper's left edge, its left along the paper's bottom.
  EXPECT_EQ(choose_paper(papers, 297, 210)->margins, (PaperMargins{3, 4, 2, 1}));
  EXPECT_EQ(choose_paper(papers, 80, 297)->margins, (PaperMargins{0, 0, 0, 0.5}));
  EXPECT_TRUE(PaperMargins({0, 0, 0, 0.5}).any());
  EXPECT_FALSE(PaperMargins({0.2, 0, 0.1, 0}).any());  // a driver's rounding, not an edge it cannot reach
}

// CUPS reads the lengths as floats and cuts them to whole hundredths of a millimetre.
TEST(PaperChoiceTest, CustomSizesArriveAsTheHundredthsMeant) {
  const std::tuple<double, double, const char*> cases[] = {
      {80, 297, "Custom.80x297mm"},
      {80.07, 150.5, "Custom.80.074x150.504mm"},
      {72.1, 0.01, "Custom.72.104x0.014mm"},
      {79.999, 297.001, "Custom.80x297mm"},
  };
  for (const auto& [width, height, text] : cases) {
    EXPECT_EQ(custom_page_size(width, height), text) << width << " x " << height;
    const std::string name = custom_page_size(width, height);
    const float w = std::stof(name.substr(7));
    const float h = std::stof(name.substr(name.find('x') + 1));
    EXPECT_EQ(static_cast<int>(w * 100.0f), std::lround(width * 100)) << name;
    EXPECT_EQ(static_cast<int>(h * 100.0f), std::lround(height * 100)) << name;
  }
}

TEST(PaperChoiceTest, APpdsPapersCustomRangeAndDefault) {
  testing::TempDir dir{"quorvane-ppd"};
  const auto ppd = dir.path() / "roll.ppd";
  std::ofstream(ppd) << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
                        "*LanguageEncoding: ISOLatin1\n*PCFileName: \"ROLL.PPD\"\n*Manufacturer: \"Test\"\n"
                        "*Product: \"(Roll)\"\n*ModelName: \"Roll\"\n*ShortNickName: \"Roll\"\n*NickName: \"Roll\"\n"
                        "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
                        "*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n*TTRasterizer: Type42\n"
                        "*OpenUI *PageSize: PickOne\n*DefaultPageSize: 80x297mm\n"
                        "*PageSize 80x297mm.Borderless: \"<</PageSize[226.771653543307 841.889763779528]>>setpagedevice\"\n"
                        "*PageSize A4.Borderless: \"<</PageSize[595.275590551181 841.889763779528]>>setpagedevice\"\n"
                        "*CloseUI: *PageSize\n"
                        "*DefaultImageableArea: 80x297mm\n"
                        "*ImageableArea 80x297mm.Borderless: \"0 0 226.771653543307 841.889763779528\"\n"
                        "*ImageableArea A4.Borderless: \"0 0 595.275590551181 841.889763779528\"\n"
                        "*DefaultPaperDimension: 80x297mm\n"
                        "*PaperDimension 80x297mm.Borderless: \"226.771653543307 841.889763779528\"\n"
                        "*PaperDimension A4.Borderless: \"595.275590551181 841.889763779528\"\n"
                        "*MaxMediaWidth: \"226.771653543307\"\n*MaxMediaHeight: \"5669.291338582677\"\n"
                        "*HWMargins: 0 0 0 0\n"
                        "*ParamCustomPageSize Width: 1 points 226.771653543307 226.771653543307\n"
                        "*ParamCustomPageSize Height: 2 points 141.732283464567 5669.291338582677\n"
                        "*ParamCustomPageSize WidthOffset: 3 points 0 0\n"
                        "*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
                        "*ParamCustomPageSize Orientation: 5 int 0 3\n"
                        "*CustomPageSize True: \"pop pop pop <</PageSize[5 -2 roll]/ImagingBBox null>>setpagedevice\"\n";
  const auto papers = papers_from_ppd(ppd.c_str());
  ASSERT_TRUE(papers);
  ASSERT_EQ(papers->named.size(), 2u);
  EXPECT_EQ(papers->named[1].name, "A4.Borderless");
  EXPECT_NEAR(papers->named[1].width_mm, 210, 0.01);
  EXPECT_NEAR(papers->named[1].height_mm, 297, 0.01);
  ASSERT_TRUE(papers->custom);
  EXPECT_NEAR(papers->custom->min_width_mm, 80, 0.01);
  EXPECT_NEAR(papers->custom->max_width_mm, 80, 0.01);
  EXPECT_NEAR(papers->custom->min_height_mm, 50, 0.01);
  EXPECT_NEAR(papers->custom->max_height_mm, 2000, 0.01);
  ASSERT_TRUE(papers->default_paper);
  EXPECT_EQ(papers->default_paper->name, "80x297mm.Borderless");

  EXPECT_FALSE(papers_from_ppd((dir.path() / "missing.ppd").c_str()));
}

}  // namespace
}  // namespace quorvane::platform::cups
