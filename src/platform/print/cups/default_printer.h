// The system's default print queue as CUPS reports it: whether it can print now (and why not),
// and the paper it prints on by default. Toolkit-neutral; used by print adapters that print
// through CUPS.
//
//   DefaultQueue queue = query_default_queue();   // blocking: call it off the UI thread
//   if (queue.cannot_print) report_unavailable(*queue.cannot_print);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/print/cups/paper_choice.h"

typedef struct _ipp_s ipp_t;

namespace quorvane::platform::cups {

struct MediaSize {
  std::string name;  // as the queue names it, e.g. "na_letter_8.5x11in"
  double width_mm = 0;
  double height_mm = 0;
  // Where the printer cannot print on it, when the queue or the printer says.
  std::optional<PaperMargins> margins = {};
  friend bool operator==(const MediaSize&, const MediaSize&) = default;
};

struct DefaultQueue {
  std::string name;  // empty when there is no default queue
  std::string device_uri;  // where CUPS sends its jobs ("ipp://host/ipp/print"), when it says
  // Why no paper would come out now, in words for the log; nothing when it can print.
  std::optional<std::string> cannot_print;
  // Its default paper, when the queue tells one.
  std::optional<MediaSize> media;
  // The papers it offers, when its description (PPD) could be read; its default paper among them.
  std::optional<QueuePapers> papers;
};

// Asks the CUPS server (the one CUPS_SERVER or the client configuration names, else the local
// daemon) about its default queue, and its papers and default paper when `with_media` (that
// takes a few more requests; the printer of a raw queue is asked its default paper once for that
// queue, see device_paper_cache.h). A server that cannot be reached, or no default queue, gives a
// queue that cannot print.
DefaultQueue query_default_queue(bool with_media);

// Whether a queue in this state can print now: its printer-is-accepting-jobs, printer-state
// (3 idle, 4 processing, 5 stopped) and printer-state-reasons (comma-separated keywords).
std::optional<std::string> why_queue_cannot_print(bool accepting_jobs, int printer_state,
                                                  std::string_view state_reasons);

// Whether one printer-state-reasons keyword (with its -report, -warning or -error suffix, or
// none) means that a job sent now would not come out.
bool reason_stops_printing(std::string_view keyword);

// The size of a media name: PWG names ("iso_a4_210x297mm", "oe_roll-80_80x200mm"), legacy and
// PPD names ("Letter", "Custom.80x200mm"), and any name ending in "<w>x<h>mm" or "<w>x<h>in".
std::optional<MediaSize> media_from_name(std::string_view name);

// The paper a default option ("media", "PageSize") names, as `lp` resolves it: the queue's own
// size names first (a driver's "w144h216", "62mm"; with its imageable area), then PWG, legacy
// and self-describing names. A "media" value may list a size with a source and a type
// ("w144h216,Roll"): its first size counts.
std::optional<MediaSize> media_from_option(std::string_view value, const QueuePapers* papers);

// A printer's own default paper from its IPP attributes (a Get-Printer-Attributes response):
// media-col-default with its margins, else media-default by name.
std::optional<MediaSize> media_from_printer_attributes(ipp_t* attributes);

// The papers a PPD describes (its PageSize choices, its custom size range, its default page size).
// Nothing when the file cannot be read as a PPD.
std::optional<QueuePapers> papers_from_ppd(const char* ppd_path);

}  // namespace quorvane::platform::cups
