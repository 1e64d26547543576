/*
 * Checks how a PageSetup in millimetres becomes the series of settings, in inches, that a WebView2
 * print is given. One table drives it: each page is printed through a scripted adapter, whose
 * script says which settings to refuse and how long the printer's paper is, and records what was
 * tried. The test compares that record, order included, and then the PageSetupApplied flags
 * reported by the started print. A refused setting is still recorded, so the calls show what was
 * attempted and the flags what was lost.
 */
#include "platform/win32/webview2/print_page_setup.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/scripted_print.h"

namespace quorvane::platform::webview2 {
namespace {

// Builds a page with its own paper; an empty height_mm asks for a width alone.
PageSetup paper(double width_mm, std::optional<double> height_mm, PrintOrientation orientation) {
  PageSetup page;
  page.paper = PaperSize{width_mm, height_mm};
  // PageMargins{} asks for four margins of zero. Margins left unset, as in printers_paper below,
  // mean the printer's own, and no margin call is made.
  page.margins = PageMargins{};
  page.orientation = orientation;
  return page;
}

struct Case {
  const char* what;
  PageSetup page;
  // Names of settings to refuse, spelled as they stand before the = in calls.
  std::set<std::string> refused;
  // Empty when the printer's paper length is not known.
  std::optional<double> printer_length_mm;
  std::vector<std::string> calls;
  // The expected flags. One stays true when its setting was never needed, as in the first case,
  // and height stays true when only a length borrowed from the printer was refused, since the page
  // asked for a width alone.
  bool media, width, height, margins, orientation;
};

TEST(PrintPageSetupTest, APageSetupBecomesTheRuntimesSettingsInInches) {
  // Left at its defaults, without paper or margins. Its case offers a printer length of 210, which
  // must not show up in the calls: the length is borrowed only for a paper that has a width.
  PageSetup printers_paper;
  PageSetup with_margins = paper(210, 297, PrintOrientation::Portrait);
  // Given as top, bottom, left, right; divided by 25.4 they become 1, 0.5, 0.19685 and 0 inches.
  with_margins.margins = PageMargins{25.4, 12.7, 5, 0};
  with_margins.header_and_footer = true;
  with_margins.backgrounds = false;
  // Lengths are divided by 25.4, so 80 mm is 3.149606 and 297 mm is 11.692913. The 297 x 210
  // landscape page is sent as 210 wide and 297 high, because the orientation does the turning;
  // sending the wide form as well would turn it twice. After a refused margin the remaining
  // margins are skipped, but the orientation is still set.
  const std::vector<Case> cases = {
      {"the printer's paper and margins: nothing of a paper is set",
       printers_paper, {}, 210, {"backgrounds=1", "header_footer=0", "orientation=portrait"},
       true, true, true, true, true},
      {"a receipt: 80 mm x 297 mm, no margins",
       paper(80, 297, PrintOrientation::Portrait), {}, std::nullopt,
       {"backgrounds=1", "header_footer=0", "media=custom", "width=3.149606", "height=11.692913", "margin_top=0.000000",
        "margin_bottom=0.000000", "margin_left=0.000000", "margin_right=0.000000", "orientation=portrait"},
       true, true, true, true, true},
      {"a width alone, the printer's length unknown: no height (the runtime's own stays)",
       paper(58, std::nullopt, PrintOrientation::Portrait), {}, std::nullopt,
       {"backgrounds=1", "header_footer=0", "media=custom", "width=2.283465", "margin_top=0.000000", "margin_bottom=0.000000",
        "margin_left=0.000000", "margin_right=0.000000", "orientation=portrait"},
       true, true, true, true, true},
      {"a width alone takes the default printer's paper length",
       paper(80, std::nullopt, PrintOrientation::Portrait), {}, 297,
       {"backgrounds=1", "header_footer=0", "media=custom", "width=3.149606", "height=11.692913", "margin_top=0.000000",
        "margin_bottom=0.000000", "margin_left=0.000000", "margin_right=0.000000", "orientation=portrait"},
       true, true, true, true, true},
      {"a width alone whose printer length is refused is still the page's paper",
       paper(80, std::nullopt, PrintOrientation::Portrait), {"height"}, 297,
       {"backgrounds=1", "header_footer=0", "media=custom", "width=3.149606", "height=11.692913", "margin_top=0.000000",
        "margin_bottom=0.000000", "margin_left=0.000000", "margin_right=0.000000", "orientation=portrait"},
       true, true, true, true, true},
      {"a wide paper is the sheet standing, turned once",
       paper(297, 210, PrintOrientation::Landscape), {}, std::nullopt,
       {"backgrounds=1", "header_footer=0", "media=custom", "width=8.267717", "height=11.692913", "margin_top=0.000000",
        "margin_bottom=0.000000", "margin_left=0.000000", "margin_right=0.000000", "orientation=landscape"},
       true, true, true, true, true},
      {"margins, header and backgrounds as asked",
       with_margins, {}, std::nullopt,
       {"backgrounds=0", "header_footer=1", "media=custom", "width=8.267717", "height=11.692913", "margin_top=1.000000",
        "margin_bottom=0.500000", "margin_left=0.196850", "margin_right=0.000000", "orientation=portrait"},
       true, true, true, true, true},
      {"a runtime without custom media: the rest is still set",
       paper(80, 297, PrintOrientation::Portrait), {"media"}, std::nullopt,
       {"backgrounds=1", "header_footer=0", "media=custom", "width=3.149606", "height=11.692913", "margin_top=0.000000",
        "margin_bottom=0.000000", "margin_left=0.000000", "margin_right=0.000000", "orientation=portrait"},
       false, true, true, true, true},
      {"the margins stop at the first one refused",
       paper(80, 297, PrintOrientation::Portrait), {"margin_bottom"}, std::nullopt,
       {"backgrounds=1", "header_footer=0", "media=custom", "width=3.149606", "height=11.692913", "margin_top=0.000000",
        "margin_bottom=0.000000", "orientation=portrait"},
       true, true, true, false, true},
      {"refused backgrounds and header are nobody's concern; a refused height and orientation are",
       paper(80, 297, PrintOrientation::Portrait), {"backgrounds", "header_footer", "height", "orientation"}, std::nullopt,
       {"backgrounds=1", "header_footer=0", "media=custom", "width=3.149606", "height=11.692913", "margin_top=0.000000",
        "margin_bottom=0.000000", "margin_left=0.000000", "margin_right=0.000000", "orientation=portrait"},
       true, true, false, true, false},
  };
  for (const auto& c : cases) {
    // The scripted web view takes its settings as the WebView2 backend does, recording each.
    auto script = std::make_shared<testing::PrintScript>();
    script->refused = c.refused;
    script->printer_length_mm = c.printer_length_mm;
    script->completion = std::nullopt;
    // The adapter shares the script with the test, so whatever print() records can be read from it
    // afterwards.
    auto adapter = testing::make_scripted_adapter(script);
    PrintRequest request;
    request.page = c.page;
    const PrintStart start = adapter->print(std::move(request));
    // PrintStart holds one of several outcomes; the pointer is null if the print did not start, so
    // it is checked before applied is read.
    const auto* started = std::get_if<PrintStarted>(&start);
    ASSERT_NE(started, nullptr) << c.what;
    const PageSetupApplied applied = started->applied;
    ASSERT_FALSE(script->calls.empty()) << c.what;
    // Settings have to be in place before the print begins, so "print" must come last. It is then
    // removed, which leaves only settings to compare with the table. The check for an empty list
    // comes first because back() and pop_back() need an element.
    EXPECT_EQ(script->calls.back(), "print") << c.what;
    script->calls.pop_back();
    EXPECT_EQ(script->calls, c.calls) << c.what;
    EXPECT_EQ(applied.media, c.media) << c.what;
    EXPECT_EQ(applied.width, c.width) << c.what;
    EXPECT_EQ(applied.height, c.height) << c.what;
    EXPECT_EQ(applied.margins, c.margins) << c.what;
    EXPECT_EQ(applied.orientation, c.orientation) << c.what;
    // all() must be true only when all five flags are: one refused margin is enough to make it
    // false.
    EXPECT_EQ(applied.all(), c.media && c.width && c.height && c.margins && c.orientation) << c.what;
  }
}

}  // namespace
}  // namespace quorvane::platform::webview2
