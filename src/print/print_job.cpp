#include "print/print_job.h"

#include <mutex>
#include <thread>

#include "texts/log_records.h"
#include "platform/logging/logging.h"
#include "platform/print/print.h"
#include "print/document_store.h"
#include "print/silent_print.h"
#include "texts/page_texts.h"

namespace quorvane::print {

namespace {

// The failure of a print whose window lost its page's engine process. One the engine ended for
// the document's memory is answered so: the document itself is what cannot be printed.
void fail_lost_print(const OutcomeSender& result, const platform::WebProcessEnded& ended) {
  if (ended.exceeded_memory_limit) {
    const std::string text(texts::PRINT_DOCUMENT_TOO_LARGE);
    platform::log(platform::Level::Error, records::PRINT_JOB_FAILED, text);
    platform::log(platform::Level::Error, records::PRINT_FAILURE_CAUSE,
                  "the print window's web process " + ended.reason);
    (void)result.send(fail(text));
    return;
  }
  on_print_completed(platform::PrintCompletion{std::nullopt, platform::PRINT_STATUS_OTHER_ERROR,
                                               "the print window's web process " + ended.reason},
                     result);
}

}  // namespace

void PrintWindowLoss::lose(const platform::WebProcessEnded& ended) {
  std::optional<OutcomeSender> result;
  {
    std::lock_guard lock(mutex_);
    if (reason_) return;
    reason_ = ended;
    result.swap(result_);
  }
  if (result) fail_lost_print(*result, ended);
}

std::optional<platform::WebProcessEnded> PrintWindowLoss::lost() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

void PrintWindowLoss::printing_into(OutcomeSender result) {
  std::unique_lock lock(mutex_);
  if (reason_) {
    const platform::WebProcessEnded reason = *reason_;
    lock.unlock();
    fail_lost_print(result, reason);
    return;
  }
  result_ = std::move(result);
}

platform::WindowSettings hidden_print_window_settings(const std::string& label, platform::WindowContent content) {
  platform::WindowSettings s;
  s.label = label;
  s.content = std::move(content);
  s.title = "Quorvane — Print";
  s.inner_size = {420, 640};
  // Shown, for its page, but out of sight; where a backend shows it, it is outside every screen.
  s.out_of_sight = true;
  s.position = platform::LogicalPosition{-32000, -32000};
  s.visible = true;
  s.decorations = false;
  s.resizable = false;
  s.skip_taskbar = true;
  s.always_below = true;
  return s;
}

Result<PrintWindow> create_print_window(const platform::AppHandle& app, const std::string& label,
                                        platform::WindowContent content, const PrintTicket& ticket,
                                        std::function<bool(const std::string& url)> printable) {
  auto [loads_tx, loads_rx] = platform::make_channel<PageLoaded>();
  auto settings = hidden_print_window_settings(label, std::move(content));
  // Print documents (some large) run in a process of their own, shared by the print windows,
  // so that nothing they do can take the calling page down.
  settings.engine_group = PRINT_ENGINE_GROUP;
  auto loss = std::make_shared<PrintWindowLoss>();
  settings.on_web_process_ended = [loss, loads_tx](const platform::WindowHandle&, const platform::WebProcessEnded& ended) {
    loss->lose(ended);
    (void)loads_tx.send(PageLoaded{});  // a job still waiting for the page stops waiting
  };
  // Only the document the window was made for is printed: it never leaves it.
  auto watch = std::make_shared<PrintDocumentWatch>(std::move(printable));
  settings.keeps_first_document = true;
  settings.on_navigation_refused = [watch](const platform::WindowHandle&, const std::string& url) {
    watch->refused(url);
  };
  settings.on_page_load = [loads_tx, watch](const platform::WindowHandle&, const platform::PageLoadEvent& event) {
    if (event.kind == platform::PageLoadEvent::Kind::Committed) watch->committed(event.url);
    if (event.kind == platform::PageLoadEvent::Kind::Finished) (void)loads_tx.send(PageLoaded{});
  };
  // Window creation belongs to the UI thread: hand it over and wait for its answer. A wait
  // that gives up first means nobody will print in the window: the UI thread then makes none,
  // or closes the one it made as the wait gave up.
  struct Handover {
    std::mutex mutex;
    bool abandoned = false;
  };
  auto handover = std::make_shared<Handover>();
  auto [created_tx, created_rx] = platform::make_channel<Result<platform::WindowHandle>>();
  auto create = [app, settings = std::move(settings), created_tx, handover]() mutable {
    std::lock_guard lock(handover->mutex);
    if (!handover->abandoned) created_tx.send(app.create_window(std::move(settings)));
  };
  if (!app.run_on_ui_thread(std::move(create))) {
    return fail(texts::fill(texts::PRINT_WINDOW_NOT_CREATED, {"the event loop is no longer running"}));
  }
  auto created = created_rx.receive_until(ticket.deadline());
  if (!created) {
    std::lock_guard lock(handover->mutex);
    handover->abandoned = true;
    if (auto late = created_rx.try_receive(); late && *late) (void)(*late)->close();
    return fail(texts::fill(texts::PRINT_WINDOW_NOT_CREATED, {"the event loop did not answer"}));
  }
  if (!*created) return fail(texts::fill(texts::PRINT_WINDOW_NOT_CREATED, {created->error()}));
  return PrintWindow{**created, std::move(loads_rx), loss, watch};
}

PrintOutcome await_print_result(OutcomeReceiver receiver, const std::shared_ptr<PrintTicket>& ticket) {
  if (auto outcome = receiver.receive_until(ticket->deadline())) return *outcome;
  if (ticket->withdraw()) return fail(std::string(texts::PRINT_TIMED_OUT));
  // Handed to the printing system before the deadline: its answer decides.
  if (auto outcome = receiver.receive_until(ticket->answer_deadline())) return *outcome;
  return fail(std::string(texts::PRINT_TIMED_OUT));
}

PrintOutcome print_in_window(const platform::AppHandle& /*app*/, const platform::WindowHandle& window,
                             const PaperSpec& paper, const std::shared_ptr<PrintTicket>& ticket,
                             const std::shared_ptr<PrintWindowLoss>& loss,
                             const std::shared_ptr<PrintDocumentWatch>& watch) {
  auto [tx, rx] = platform::make_channel<PrintOutcome>();
  if (loss) loss->printing_into(tx);
  auto delivered = window.run_with_webview([tx, paper, ticket, watch, loss](Result<platform::NativeWebView*> view) {
    if (!view) {
      tx.send(fail(texts::fill(texts::WEBVIEW_UNAVAILABLE, {view.error()})));
      return;
    }
    // The page's process has ended (the loss has answered already): there is nothing to print,
    // and the engine must not be asked to print it.
    if (loss && loss->lost()) return;
    // Judged here, on the UI thread where the window's navigations are refused: whatever the
    // page tried before this moment is known, and from here on it shows the same document.
    if (watch) {
      if (auto refused = watch->refusal()) {
        platform::log(platform::Level::Error, records::PRINT_JOB_FAILED, *refused);
        tx.send(fail(*refused));
        return;
      }
    }
    auto adapter = platform::make_print_adapter(**view);
    silent_print(*adapter, paper, tx, [ticket] { return ticket->hand_over(); },
                 [ticket] { return ticket->answer_deadline(); });
  });
  {
    auto dropped = std::move(tx);  // only the UI-thread step keeps a sender now
  }
  if (!delivered) return fail(texts::fill(texts::WEBVIEW_UNAVAILABLE, {delivered.error()}));
  return await_print_result(std::move(rx), ticket);
}

PrintOutcome run_print_job(const platform::AppHandle& app, PrintJob job, const config::PrintTimings& timings) {
  const auto until = [&](std::chrono::milliseconds wait) {
    return std::min(std::chrono::steady_clock::now() + wait, job.ticket->deadline());
  };
  // 1. Wait for the first page load; a signal sent before the wait began counts. The caller's
  //    deadline bounds every wait before the print.
  const bool loaded = [&] {
    auto loads = std::move(job.page_loads);  // 3. gone with the wait: later loads are dropped
    return loads.receive_until(until(timings.page_load_wait)).has_value();
  }();
  PrintOutcome outcome;
  const auto lost = [&] { return job.loss && job.loss->lost(); };
  const auto past_deadline = [&] {
    return std::chrono::steady_clock::now() >= job.ticket->deadline() && job.ticket->withdraw();
  };
  if (past_deadline()) {
    // The caller stopped waiting while the page loaded: nothing is printed.
    outcome = fail(std::string(texts::PRINT_TIMED_OUT));
  } else {
    // 2. Printing goes ahead either way.
    if (!loaded && !lost()) platform::log(platform::Level::Warn, records::PRINT_WINDOW_NO_PAGE_LOAD);
    // 4. Let the page settle (unless the page is gone). 5. Print.
    if (!lost()) std::this_thread::sleep_until(until(job.settle_delay));
    if (lost()) {
      auto [tx, rx] = platform::make_channel<PrintOutcome>();
      fail_lost_print(tx, *job.loss->lost());
      outcome = *rx.try_receive();
    } else if (past_deadline()) {
      outcome = fail(std::string(texts::PRINT_TIMED_OUT));
    } else {
      outcome = print_in_window(app, job.window, job.paper, job.ticket, job.loss, job.watch);
    }
  }
  // 6.–7. Close the window and free the document, whatever the outcome.
  (void)job.window.close();
  if (job.document) PrintDocumentStore::instance().remove(*job.document);
  // 8. Report.
  return outcome;
}

}  // namespace quorvane::print
