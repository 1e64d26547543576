// What came out on the paper, as dots: a PDF page rendered by poppler, or the bitmap a label
// printer's language (ZPL, CPCL) carries, decoded. Tests measure the bars of a printed ruler on
// it in millimetres.
//
//   auto pages = PaperImage::from_pdf(pdf);           // one image per page, 10 dots per mm
//   for (const Bar& bar : pages[0].bars()) ...        // bars from top to bottom
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::e2e {

// A band of dark rows: where it starts and how tall it is, and the width of its dark run.
struct Bar {
  double top_mm = 0;
  double height_mm = 0;
  double left_mm = 0;
  double width_mm = 0;
};

class PaperImage {
 public:
  PaperImage(int width, int height, double dots_per_mm);

  // Every page of a PDF, rendered at 254 dpi (10 dots per mm).
  static std::vector<PaperImage> from_pdf(const std::filesystem::path& pdf);
  // A "203 dpi" thermal head prints 8 dots per millimetre: what its labels measure.
  static constexpr double THERMAL_DOTS_PER_MM = 8;
  // Every label of a ZPL job (each ~DG graphic it downloads and prints).
  static std::vector<PaperImage> from_zpl(const std::string& job, double dots_per_mm = THERMAL_DOTS_PER_MM);
  // Every label of a CPCL job (each "! 0 ..." form with its CG graphics, up to its PRINT).
  static std::vector<PaperImage> from_cpcl(const std::string& job, double dots_per_mm = THERMAL_DOTS_PER_MM);

  double width_mm() const { return width_ / dots_per_mm_; }
  double height_mm() const { return height_ / dots_per_mm_; }
  bool dark(int x, int y) const { return dots_[static_cast<std::size_t>(y) * width_ + x] != 0; }
  void set_dark(int x, int y) { dots_[static_cast<std::size_t>(y) * width_ + x] = 1; }

  // The bars on the page, top first: runs of rows that each hold dark dots, measured by the
  // widest dark run of their middle row.
  std::vector<Bar> bars() const;

 private:
  int width_;
  int height_;
  double dots_per_mm_;
  std::vector<unsigned char> dots_;
};

std::string describe(const std::vector<Bar>& bars);

}  // namespace quorvane::e2e
