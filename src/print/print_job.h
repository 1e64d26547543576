// Hidden print windows and the job that loads, settles, prints, closes and reports.
//
//   auto window = create_print_window(app, label, WindowContent::own_scheme(url));
//   app.runtime().spawn([job = PrintJob{...}] { run_print_job(...); });
//   PrintOutcome outcome = await_print_result(app.runtime(), std::move(receiver), timings);
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shell/shell.h"
#include "print/paper.h"
#include "print/print_outcome.h"
#include "print/print_timings.h"

namespace quorvane::print {

struct PageLoaded {};

// A print window's page lost its engine process: the print it was made for fails at once
// (whatever step it is at) instead of at the end of its waits.
class PrintWindowLoss {
 public:
  // From the window's hook (UI thread).
  void lose(const std::string& reason);
  std::optional<std::string> lost() const;
  // The outcome channel of the print under way; a loss answers it at once.
  void printing_into(OutcomeSender result);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> reason_;
  std::optional<OutcomeSender> result_;
};

struct PrintWindow {
  platform::WindowHandle window;
  platform::Receiver<PageLoaded> page_loads;
  std::shared_ptr<PrintWindowLoss> loss;
};

struct PrintJob {
  platform::WindowHandle window;
  platform::Receiver<PageLoaded> page_loads;
  std::shared_ptr<PrintWindowLoss> loss;
  PaperSpec paper;
  std::optional<std::string> document;  // the print document to remove afterwards
  OutcomeSender result;
  std::chrono::milliseconds settle_delay;
};

// The settings of a hidden print window.
platform::WindowSettings hidden_print_window_settings(const std::string& label, platform::WindowContent content);

// Creates the window (from any thread: the creation itself runs on the UI thread), sharing
// the web engine process of the window `engine_of` while that one is open. Failure:
// "Failed to create the print window: {}".
Result<PrintWindow> create_print_window(const platform::AppHandle& app, const std::string& label,
                                        platform::WindowContent content, const PrintTimings& timings,
                                        const std::string& engine_of = "");

void run_print_job(const platform::AppHandle& app, PrintJob job, const PrintTimings& timings);

// Has silent_print run on the UI thread with the window's web view and waits for its outcome.
PrintOutcome print_in_window(const platform::AppHandle& app, const platform::WindowHandle& window,
                             const PaperSpec& paper, const PrintTimings& timings,
                             const std::shared_ptr<PrintWindowLoss>& loss = nullptr);

// Waits (on the blocking pool) for one outcome, at most timings.result_wait.
PrintOutcome await_print_result(platform::Runtime& runtime, OutcomeReceiver receiver, const PrintTimings& timings);

}  // namespace quorvane::print
