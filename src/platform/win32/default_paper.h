// The default printer's papers, as its driver tells them: what a print's page set-up is fitted
// to before the runtime gets it. The runtime prints a custom size the printer cannot take on the
// printer's own paper and still reports success, so the paper is chosen here, as every backend
// chooses it: a named paper within a millimetre (upright or across), else a size of its own
// inside the driver's range, else the printer's own paper, recorded as refused.
//
//   auto facts = default_printer_paper_facts();
//   PrinterPage fitted = facts ? page_for_printer(page, *facts) : PrinterPage{page};
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/print/cups/paper_choice.h"
#include "platform/print/print.h"

namespace quorvane::platform::win32 {

// What the default printer's driver says of its paper: its default DEVMODE's fields, the
// papers it offers (DeviceCapabilities DC_PAPERS with DC_PAPERSIZE, sizes in tenths of a
// millimetre, x the width and y the length), and the range of sizes a DEVMODE's own paper
// width and length may give (DC_MINEXTENT, DC_MAXEXTENT): the sizes of their own it takes.
//   https://learn.microsoft.com/en-us/windows/win32/api/wingdi/nf-wingdi-devicecapabilitiesw
struct PrinterPaperFacts {
  DWORD fields = 0;
  short paper_size = 0;
  short paper_length = 0;  // tenths of a millimetre, when fields has DM_PAPERLENGTH
  std::vector<std::pair<WORD, POINT>> papers;
  std::optional<POINT> min_extent = std::nullopt;
  std::optional<POINT> max_extent = std::nullopt;
  std::string printer_name = {};
};

// The paper length in millimetres the facts give: the DEVMODE's own length, else that of the
// paper it names; none when neither is there or the length is not a usable one.
std::optional<double> paper_length_mm(const PrinterPaperFacts& facts);

// The papers of the facts in the paper choice's terms (each named by its DMPAPER number).
cups::QueuePapers printer_papers(const PrinterPaperFacts& facts);

// A page set-up fitted to the printer's papers.
struct PrinterPage {
  PageSetup page;
  // No paper of the printer takes the page's size: `page` is left to the printer's own paper.
  bool paper_refused = false;
};

// The page's paper as the printer takes it (the sheet as fed, upright, turned by the
// orientation when the page lies across it). A page without a paper of its own, or a printer
// whose driver names no papers, keeps the page as it is; a width alone is as long as the
// printer's own paper.
PrinterPage page_for_printer(const PageSetup& page, const PrinterPaperFacts& facts);

// The name of the system's default printer; none without one.
std::optional<std::string> default_printer_name();

// The facts of the default printer; none when there is no default printer or its driver cannot
// be asked.
std::optional<PrinterPaperFacts> default_printer_paper_facts();

}  // namespace quorvane::platform::win32
