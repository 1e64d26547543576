// The print adapter: what the silent-print step asks of a window's web view, in the core's own
// terms. A page set-up says which paper (millimetres, or the printer's own), margins,
// orientation, backgrounds, header and footer; each backend turns it into its engine's settings
// and says which parts its engine refused. Each operation succeeds or fails with a display text,
// independently, so one algorithm serves every web view.
//
//   auto adapter = make_print_adapter(*native_web_view);
//   auto printing = adapter->printing_web_view();     // the web view that can print silently
//   auto settings = (*adapter->print_environment())->create_print_settings();
//   PageSetup page;
//   page.paper = PaperSize{80, 297};
//   page.margins = PageMargins{};                      // none at all
//   PageSetupApplied applied = (*settings)->apply(page);
//   (*printing)->print(**settings, [](PrintCompletion c) { ... },    // later, on the UI thread
//                      [] { return true; });                         // may it print now?
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <string>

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

// The engine's settings of one print, made by its environment.
class PrintSettings {
 public:
  virtual ~PrintSettings() = default;
  // Takes `page` into the engine's own settings; what the engine refused stays as it was.
  virtual PageSetupApplied apply(const PageSetup& page) = 0;
};

// The web view interface that carries silent printing.
class PrintingWebView {
 public:
  virtual ~PrintingWebView() = default;
  // Prints the current document with `settings` on the default printer, without a dialog.
  // On success `on_completed` is called exactly once, later, on the UI thread. Right before the
  // print goes to the printing system (it may wait behind the view's earlier prints first)
  // `hand_over` is asked, on the UI thread: false withdraws it (completed as `withdrawn`).
  virtual Result<void> print(PrintSettings& settings, std::function<void(PrintCompletion)> on_completed,
                             std::function<bool()> hand_over) = 0;
  // When the caller of the next print() stops waiting for its answer (asked after its hand-over).
  // A web view that follows its jobs to the printer cancels one that has not reached the printer
  // by then, so that it never prints after its caller was told it timed out. Others ignore it.
  // A web view that cannot follow its jobs says so in its own implementation.
  virtual void set_answer_deadline(std::function<std::chrono::steady_clock::time_point()> deadline) = 0;
};

class PrintEnvironment {
 public:
  virtual ~PrintEnvironment() = default;
  virtual Result<std::unique_ptr<PrintSettings>> create_print_settings() = 0;
};

class PrintAdapter {
 public:
  virtual ~PrintAdapter() = default;
  // The window's web view behind its controller.
  virtual Result<void> web_view() = 0;
  // The newer web-view interface that can print silently (older runtimes lack it).
  virtual Result<PrintingWebView*> printing_web_view() = 0;
  // The environment's print-settings factory.
  virtual Result<PrintEnvironment*> print_environment() = 0;
};

// The adapter of a window's native web view (UI thread only). Provided by the backend.
std::unique_ptr<PrintAdapter> make_print_adapter(NativeWebView& web_view);

}  // namespace quorvane::platform
