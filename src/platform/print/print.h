// The print adapter: what the silent-print step asks of a window's web view, in the core's own
// terms. A page set-up says which paper (millimetres, or the printer's own), margins,
// orientation, backgrounds, header and footer; each backend turns it into its engine's settings,
// prints the view's current document with them and says which parts its engine refused. One
// operation, one outcome: the print started, or why it could not.
//
//   auto adapter = make_print_adapter(*native_web_view);
//   PrintRequest request;
//   request.page.paper = PaperSize{80, 297};
//   request.page.margins = PageMargins{};              // none at all
//   request.on_completed = [](PrintCompletion c) { ... };   // later, on the UI thread
//   request.hand_over = [] { return true; };                // may it print now?
//   PrintStart start = adapter->print(std::move(request));
//   if (auto* started = std::get_if<PrintStarted>(&start)) { ... started->applied ... }
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <variant>

#include "platform/result.h"
#include "platform/shell/window.h"

namespace quorvane::platform {

// How long a page waits for a print's answer from the call on: the one value every other wait
// of a print (the core's deadline, how long a backend follows a job, how long a closed window
// waits for its prints) is derived from.
inline constexpr std::chrono::seconds PRINT_ANSWER_WAIT{30};

enum class PrintOrientation { Portrait, Landscape };

// A paper of the page's own size. Without a height the paper is as long as the printer's own
// (a roll's length, or its default paper's height).
struct PaperSize {
  double width_mm = 0;
  std::optional<double> height_mm;
};

struct PageMargins {
  double top_mm = 0, bottom_mm = 0, left_mm = 0, right_mm = 0;
};

// How one print lays out its document.
struct PageSetup {
  std::optional<PaperSize> paper;     // none: the printer's own paper
  std::optional<PageMargins> margins;  // none: the printer's own margins
  PrintOrientation orientation = PrintOrientation::Portrait;
  bool backgrounds = true;
  bool header_and_footer = false;
};

// Which parts of a page set-up the engine took (a part the set-up leaves to the printer counts
// as taken). Backgrounds, header and footer are the engine's to honour as it can.
struct PageSetupApplied {
  bool media = true;  // the paper counts as a paper of its own size
  bool width = true;
  bool height = true;
  bool margins = true;
  bool orientation = true;
  bool all() const { return media && width && height && margins && orientation; }
};

// Print statuses as the completion reports them.
enum PrintStatus : int { PRINT_STATUS_SUCCEEDED = 0, PRINT_STATUS_PRINTER_UNAVAILABLE = 1, PRINT_STATUS_OTHER_ERROR = 2 };

// A failure of the platform: the text shown to people, and a debug rendering for records.
struct PlatformError {
  std::string display;
  std::string debug;
};

struct PrintCompletion {
  // The completion's error result: empty on success.
  std::optional<PlatformError> error;
  int status = PRINT_STATUS_SUCCEEDED;
  // What the printing system said of a failure, for the log (the page's answer stays fixed).
  std::string detail;
  // Its caller had stopped waiting before the printer took it: it never reached the printing
  // system (no detail), or its job there was withdrawn (the detail says what became of it).
  bool withdrawn = false;
  // The printer it went to, by the name the system gives it (empty: not known).
  std::string printer = {};
};

// One print of a window's current document on the default printer, without a dialog.
struct PrintRequest {
  PageSetup page;
  // Called exactly once for a print that started, on the UI thread (later, or inside the call
  // when the engine ends the print at once); never for one that did not start.
  std::function<void(PrintCompletion)> on_completed;
  // Asked on the UI thread right before the print goes to the printing system (it may wait
  // behind the view's earlier prints first): false withdraws it (completed as `withdrawn`).
  // Empty: always.
  std::function<bool()> hand_over;
  // When its caller stops waiting for the answer (asked after the hand-over). A backend that
  // follows its jobs to the printer cancels one that has not reached the printer by then, so
  // that it never prints after its caller was told it timed out; one that cannot follow its
  // jobs says so in its own implementation. Empty: the printing system's own wait.
  std::function<std::chrono::steady_clock::time_point()> answer_deadline;
};

// The print started: its completion comes later. `applied` says what the engine took of the page.
struct PrintStarted {
  PageSetupApplied applied;
};

// Why a print did not start.
enum class PrintRefusal {
  WebViewUnavailable,   // the window has no web view (yet, or any more)
  CannotPrintSilently,  // the engine cannot print without a dialog
  SettingsNotMade,      // the engine made no print settings
  PrintCallFailed,      // the engine refused the print itself
};

struct PrintNotStarted {
  PrintRefusal refusal;
  std::string why;  // the platform's display text
  // What the engine had taken of the page before it refused the print (PrintCallFailed only).
  std::optional<PageSetupApplied> applied = {};
};

using PrintStart = std::variant<PrintStarted, PrintNotStarted>;

class PrintAdapter {
 public:
  virtual ~PrintAdapter() = default;
  // Prints the window's current document with `request.page`. UI thread only.
  virtual PrintStart print(PrintRequest request) = 0;
};

// The adapter of a window's native web view (UI thread only). Provided by the backend.
std::unique_ptr<PrintAdapter> make_print_adapter(NativeWebView& web_view);

}  // namespace quorvane::platform
