// Which of a queue's papers a requested page goes out on. A printer takes a job only on media it
// offers: a named size (in either orientation) or a size inside its custom range. The page
// itself keeps the size asked for; this picks what CUPS is told to feed.
//
//   QueuePapers papers = ...;                         // read from the queue (queue_papers.h)
//   auto choice = choose_paper(papers, 297, 210);     // A4, rotated
//   if (!choice) log_the_refusal();                   // and print on the queue's default paper
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvane::platform::cups {

// How far from each edge of a paper the printer can print (millimetres).
struct PaperMargins {
  double top_mm = 0, bottom_mm = 0, left_mm = 0, right_mm = 0;
  // Whether any edge is out of the printer's reach (more than a driver's rounding from it).
  bool any() const;
  friend bool operator==(const PaperMargins&, const PaperMargins&) = default;
};

// One paper a queue offers, by the name its PPD gives it ("A4", "80x297mm.Borderless").
struct NamedPaper {
  std::string name;
  double width_mm = 0;
  double height_mm = 0;
  PaperMargins margins = {};  // outside its imageable area
  friend bool operator==(const NamedPaper&, const NamedPaper&) = default;
};

// The sizes a queue takes besides its named ones (a roll: a fixed width, lengths in a range).
struct CustomRange {
  double min_width_mm = 0;
  double min_height_mm = 0;
  double max_width_mm = 0;
  double max_height_mm = 0;
  PaperMargins margins = {};  // the printer's own, on a custom size
};

struct QueuePapers {
  std::vector<NamedPaper> named;
  std::optional<CustomRange> custom;
  // The queue's own paper (one of `named` or a custom size), when it tells one.
  std::optional<NamedPaper> default_paper;
};

struct PaperChoice {
  // What CUPS is told: a named paper's own name, or "Custom.<w>x<h>mm".
  std::string page_size;
  // The paper as it is fed, portrait.
  double width_mm = 0;
  double height_mm = 0;
  // The page lies across the paper: the job asks for landscape (orientation-requested 4).
  bool rotated = false;
  // Where the printer cannot print on that paper, as the page lies on it.
  PaperMargins margins = {};
  friend bool operator==(const PaperChoice&, const PaperChoice&) = default;
};

// How far a requested length may be from a paper's and still be that paper (millimetres): the
// slack of a point-based driver's rounding, well under any two distinct standard sizes.
inline constexpr double PAPER_TOLERANCE_MM = 1.0;

// The paper a page of `width_mm` x `height_mm` goes out on: a named paper first (upright, then
// across), else a custom size inside the range (upright, then across). Nothing when the queue
// takes no such paper.
std::optional<PaperChoice> choose_paper(const QueuePapers& papers, double width_mm, double height_mm);

// "Custom.<w>x<h>mm" such that CUPS, which reads the numbers as floats and cuts them to whole
// hundredths of a millimetre, arrives at the hundredths meant ("Custom.80x297mm", "Custom.80.504x150mm").
std::string custom_page_size(double width_mm, double height_mm);

}  // namespace quorvane::platform::cups
