// The printers the stand-in prints on are the machine's own (a test installs them in its Wine
// prefix, with the papers of their driver): what a print comes out on is decided from what the
// printer's driver says it takes, as the runtime's print pipeline asks it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvane::stand_in {

struct PrinterPaper {
  int id = 0;               // DMPAPER_*
  double width_mm = 0;      // upright
  double height_mm = 0;
};

struct PrinterTakes {
  std::string name;
  std::vector<PrinterPaper> papers;
  // Sizes of their own inside this range (DC_MINEXTENT, DC_MAXEXTENT: what a DEVMODE's paper
  // width and length may give).
  std::optional<PrinterPaper> smallest, largest;
  // The paper of its default settings.
  std::optional<PrinterPaper> own_paper;
};

// The printer of `name`, or the default printer when it is empty; none when there is no such
// printer or its driver cannot be asked.
std::optional<PrinterTakes> printer_takes(const std::string& name);

// The paper of the printer's that a custom sheet of `width_mm` x `height_mm` (upright) goes out
// on: a paper of exactly that size (to a tenth of a millimetre, the driver's own unit), or the
// sheet itself inside the range of sizes of their own; none when the printer takes no such sheet.
std::optional<PrinterPaper> paper_taken(const PrinterTakes& printer, double width_mm, double height_mm);

}  // namespace quorvane::stand_in
