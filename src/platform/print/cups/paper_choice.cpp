#include "platform/print/cups/paper_choice.h"

#include <cmath>
#include <cstdio>

namespace quorvane::platform::cups {

namespace {

bool near(double a, double b) { return std::abs(a - b) <= PAPER_TOLERANCE_MM; }

bool within(double value, double low, double high) {
  return value >= low - PAPER_TOLERANCE_MM && value <= high + PAPER_TOLERANCE_MM;
}

double clamp_to(double value, double low, double high) { return value < low ? low : value > high ? high : value; }

// Whole hundredths, written so that a float parse times 100, cut to an integer, gives them back.
std::string length_text(double mm) {
  const long hundredths = std::lround(mm * 100);
  char text[32];
  if (hundredths % 100 == 0) {
    std::snprintf(text, sizeof text, "%ld", hundredths / 100);
  } else {
    // A thousandth above the value keeps a float's shortfall (80.07 -> 8006.9995) above the cut.
    std::snprintf(text, sizeof text, "%ld.%02ld4", hundredths / 100, hundredths % 100);
  }
  return text;
}

// The margins of a paper as the page lies on it: a page across the paper (landscape, turned a
// quarter counter-clockwise) has its top along the paper's left edge and its left along the
// paper's bottom.
PaperMargins as_page_lies(const PaperMargins& paper, bool rotated) {
  if (!rotated) return paper;
  return PaperMargins{paper.left_mm, paper.right_mm, paper.bottom_mm, paper.top_mm};
}

std::optional<PaperChoice> custom_choice(const CustomRange& range, double width_mm, double height_mm, bool rotated) {
  if (!within(width_mm, range.min_width_mm, range.max_width_mm) ||
      !within(height_mm, range.min_height_mm, range.max_height_mm)) {
    return std::nullopt;
  }
  // Inside the tolerance counts as the range's own edge: the printer checks exactly.
  const double width = clamp_to(width_mm, range.min_width_mm, range.max_width_mm);
  const double height = clamp_to(height_mm, range.min_height_mm, range.max_height_mm);
  return PaperChoice{custom_page_size(width, height), width, height, rotated, as_page_lies(range.margins, rotated)};
}

}  // namespace

bool PaperMargins::any() const {
  // A hundredth of an inch: below what a driver's point-based rounding leaves.
  constexpr double REACHABLE_MM = 0.25;
  return top_mm > REACHABLE_MM || bottom_mm > REACHABLE_MM || left_mm > REACHABLE_MM || right_mm > REACHABLE_MM;
}

std::string custom_page_size(double width_mm, double height_mm) {
  return "Custom." + length_text(width_mm) + "x" + length_text(height_mm) + "mm";
}

std::optional<PaperChoice> choose_paper(const QueuePapers& papers, double width_mm, double height_mm) {
  if (!(width_mm > 0) || !(height_mm > 0)) return std::nullopt;
  for (const auto& paper : papers.named) {
    if (near(paper.width_mm, width_mm) && near(paper.height_mm, height_mm)) {
      return PaperChoice{paper.name, paper.width_mm, paper.height_mm, false, paper.margins};
    }
  }
  for (const auto& paper : papers.named) {
    if (near(paper.width_mm, height_mm) && near(paper.height_mm, width_mm)) {
      return PaperChoice{paper.name, paper.width_mm, paper.height_mm, true, as_page_lies(paper.margins, true)};
    }
  }
  if (papers.custom) {
    if (auto upright = custom_choice(*papers.custom, width_mm, height_mm, false)) return upright;
    if (auto across = custom_choice(*papers.custom, height_mm, width_mm, true)) return across;
  }
  return std::nullopt;
}

}  // namespace quorvane::platform::cups
