// Hidden print windows and the job that loads, settles, prints, closes and reports.
//
// Every step runs on the thread that asks for it (a print thread of the PrintQueue), which
// waits for the UI thread's parts itself: a print never needs a second thread to go on.
//
//   auto ticket = PrintTicket::starting_now(timings);      // one deadline for the whole print
//   auto window = create_print_window(app, label, WindowContent::own_scheme(url), *ticket);
//   PrintOutcome outcome = run_print_job(app, PrintJob{...}, timings);
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/print_timings.h"
#include "platform/shell/shell.h"
#include "print/paper.h"
#include "print/print_document_watch.h"
#include "print/print_outcome.h"
#include "print/print_ticket.h"

namespace quorvane::print {

struct PageLoaded {};

// A print window's page lost its engine process: the print it was made for fails at once
// (whatever step it is at) instead of at the end of its waits.
class PrintWindowLoss {
 public:
  // From the window's hook (UI thread).
  void lose(const platform::WebProcessEnded& ended);
  std::optional<platform::WebProcessEnded> lost() const;
  // The outcome channel of the print under way; a loss answers it at once.
  void printing_into(OutcomeSender result);

 private:
  mutable std::mutex mutex_;
  std::optional<platform::WebProcessEnded> reason_;
  std::optional<OutcomeSender> result_;
};

struct PrintWindow {
  platform::WindowHandle window;
  platform::Receiver<PageLoaded> page_loads;
  std::shared_ptr<PrintWindowLoss> loss;
  std::shared_ptr<PrintDocumentWatch> watch;
};

struct PrintJob {
  platform::WindowHandle window;
  platform::Receiver<PageLoaded> page_loads;
  std::shared_ptr<PrintWindowLoss> loss;
  std::shared_ptr<PrintDocumentWatch> watch;
  PaperSpec paper;
  std::optional<std::string> document;  // the print document to remove afterwards
  std::chrono::milliseconds settle_delay;
  std::shared_ptr<PrintTicket> ticket;
};

// The settings of a hidden print window.
platform::WindowSettings hidden_print_window_settings(const std::string& label, platform::WindowContent content);

// The web engine process group of print windows: they share one process of their own, apart
// from the pages that asked for the prints.
inline constexpr const char* PRINT_ENGINE_GROUP = "print";

// Creates the window (from any thread: the creation itself runs on the UI thread) in the print
// windows' engine process, waiting at most until the ticket's deadline. The window keeps its
// first document; `printable` judges that document by its committed URL (empty: any).
// Failure: "Failed to create the print window: {}".
Result<PrintWindow> create_print_window(const platform::AppHandle& app, const std::string& label,
                                        platform::WindowContent content, const PrintTicket& ticket,
                                        std::function<bool(const std::string& url)> printable = {});

// Waits for the page, lets it settle, prints, closes the window and frees the document; the
// outcome comes once the window is closed.
PrintOutcome run_print_job(const platform::AppHandle& app, PrintJob job, const config::PrintTimings& timings);

// Has silent_print run on the UI thread with the window's web view and waits for its outcome
// (see await_print_result); a print still waiting when the ticket's deadline comes never prints,
// nor one whose document `watch` refuses at that moment.
PrintOutcome print_in_window(const platform::AppHandle& app, const platform::WindowHandle& window,
                             const PaperSpec& paper, const std::shared_ptr<PrintTicket>& ticket,
                             const std::shared_ptr<PrintWindowLoss>& loss = nullptr,
                             const std::shared_ptr<PrintDocumentWatch>& watch = nullptr);

// Waits (on the calling thread) for one outcome until the ticket's deadline; then the print is
// withdrawn ("Print timed out"), unless it has reached the printing system: its answer is then
// awaited until the ticket's answer deadline ("Print timed out" after that too).
PrintOutcome await_print_result(OutcomeReceiver receiver, const std::shared_ptr<PrintTicket>& ticket);

}  // namespace quorvane::print
