#include "print/paper.h"

namespace quorvane::print {

namespace {
bool usable(double mm) { return mm > 0 && mm <= MAX_PAPER_MM; }
}  // namespace

PaperSpec paper_rule(std::optional<double> width_mm, std::optional<double> height_mm) {
  if (!width_mm) return PrinterDefault{};
  // NaN fails both comparisons and so counts as unusable.
  if (!usable(*width_mm)) return PrinterDefault{};
  if (!height_mm) return WidthOnly{*width_mm};
  if (usable(*height_mm)) return Custom{*width_mm, *height_mm};
  return PrinterDefault{};
}

}  // namespace quorvane::print
