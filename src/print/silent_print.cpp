#include "print/silent_print.h"

#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "platform/logging/logging.h"
#include "texts/log_records.h"
#include "texts/page_texts.h"

namespace quorvane::print {

namespace {

using platform::Level;
using platform::log;

// One print's completion: sends once, then is inert.
class CompletionHandler {
 public:
  explicit CompletionHandler(OutcomeSender result) : result_(std::move(result)) {}
  void invoke(const platform::PrintCompletion& completion) {
    std::optional<OutcomeSender> result;
    {
      std::lock_guard lock(mutex_);
      result.swap(result_);
    }
    if (result) on_print_completed(completion, *result);
  }
  // After a refused Print call nothing more may be sent for this print.
  void disarm() {
    std::lock_guard lock(mutex_);
    result_.reset();
  }

 private:
  std::mutex mutex_;
  std::optional<OutcomeSender> result_;
};

// The completion keep-alive list of this UI thread.
std::deque<std::shared_ptr<CompletionHandler>>& keep_alive_list() {
  thread_local std::deque<std::shared_ptr<CompletionHandler>> list;
  return list;
}

std::string status_text(int status) { return "COREWEBVIEW2_PRINT_STATUS(" + std::to_string(status) + ")"; }

void fail_with_record(const OutcomeSender& result, std::string text) {
  log(Level::Error, records::PRINT_JOB_FAILED, text);
  result.send(fail(std::move(text)));
}

}  // namespace

std::size_t kept_completion_handlers() { return keep_alive_list().size(); }

void on_print_completed(const platform::PrintCompletion& completion, const OutcomeSender& result) {
  if (completion.withdrawn) {
    if (completion.detail.empty()) {
      log(Level::Warn, records::PRINT_WITHDRAWN);
    } else {
      log(Level::Warn, records::PRINT_JOB_WITHDRAWN, completion.detail);
    }
    result.send(fail(std::string(texts::PRINT_TIMED_OUT)));
    return;
  }
  if (!completion.detail.empty() && (completion.error || completion.status != platform::PRINT_STATUS_SUCCEEDED)) {
    log(Level::Error, records::PRINT_FAILURE_CAUSE, completion.detail);
  }
  if (completion.error) {
    fail_with_record(result,
                     texts::fill(texts::PRINT_FAILED, {"Err(" + completion.error->debug + ")", status_text(completion.status)}));
    return;
  }
  switch (completion.status) {
    case platform::PRINT_STATUS_SUCCEEDED:
      if (completion.printer.empty()) {
        log(Level::Info, records::PRINT_JOB_ACCEPTED);
      } else {
        log(Level::Info, records::PRINT_JOB_ACCEPTED_BY, completion.printer);
      }
      result.send({});
      return;
    case platform::PRINT_STATUS_PRINTER_UNAVAILABLE:
      fail_with_record(result, std::string(texts::PRINTER_UNAVAILABLE));
      return;
    case platform::PRINT_STATUS_OTHER_ERROR:
      fail_with_record(result, std::string(texts::JOB_FAILED_ON_PRINTER));
      return;
    default:
      fail_with_record(result, texts::fill(texts::PRINT_FAILED, {"Ok(())", status_text(completion.status)}));
      return;
  }
}

void silent_print(platform::PrintAdapter& adapter, const PaperSpec& paper, OutcomeSender result,
                  std::function<bool()> hand_over,
                  std::function<std::chrono::steady_clock::time_point()> answer_deadline) {
  // Backgrounds on, header and footer off, whatever the engine says of them. Without a paper of
  // its own: the printer's paper and margins, portrait. A paper of the request's size, no
  // margins, landscape when it is wider than tall.
  platform::PrintRequest request;
  platform::PageSetup& page = request.page;
  page.backgrounds = true;
  page.header_and_footer = false;
  page.orientation = platform::PrintOrientation::Portrait;
  double width = 0, height = 0;
  if (!std::holds_alternative<PrinterDefault>(paper)) {
    const bool custom = std::holds_alternative<Custom>(paper);
    width = custom ? std::get<Custom>(paper).width_mm : std::get<WidthOnly>(paper).width_mm;
    height = custom ? std::get<Custom>(paper).height_mm : 0;
    page.paper = platform::PaperSize{width, custom ? std::optional<double>(height) : std::nullopt};
    page.margins = platform::PageMargins{};
    if (custom && width > height) page.orientation = platform::PrintOrientation::Landscape;
  }
  const bool sized = page.paper.has_value();
  // The completion. One that comes inside the print call waits until the paper's record is
  // written.
  auto handler = std::make_shared<CompletionHandler>(result);
  struct EarlyCompletion {
    bool starting = true;
    std::optional<platform::PrintCompletion> completion;
  };
  auto early = std::make_shared<EarlyCompletion>();
  request.on_completed = [handler, early](platform::PrintCompletion completion) {
    if (early->starting) {
      early->completion = std::move(completion);
    } else {
      handler->invoke(completion);
    }
  };
  request.hand_over = hand_over ? std::move(hand_over) : [] { return true; };
  request.answer_deadline = std::move(answer_deadline);
  const platform::PrintStart start = adapter.print(std::move(request));
  early->starting = false;
  // A print that reached the print call keeps its completion referenced until four later prints
  // have started on this thread.
  const auto* refused_early = std::get_if<platform::PrintNotStarted>(&start);
  if (refused_early == nullptr || refused_early->refusal == platform::PrintRefusal::PrintCallFailed) {
    auto& kept = keep_alive_list();
    kept.push_back(handler);
    while (kept.size() > KEPT_COMPLETION_HANDLERS) kept.pop_front();
  }
  // Anything of the paper refused is recorded; the accepted settings stay and the print goes ahead.
  const auto record_paper = [&](const platform::PageSetupApplied& applied) {
    if (sized && !applied.all()) {
      log(Level::Error, records::PRINT_PAPER_REJECTED, width, height, applied.media, applied.width, applied.height,
          applied.margins, applied.orientation);
    }
  };
  if (const auto* started = std::get_if<platform::PrintStarted>(&start)) {
    record_paper(started->applied);
    if (early->completion) handler->invoke(*std::exchange(early->completion, std::nullopt));
    return;
  }
  // Nothing more may be sent for a print that did not start.
  handler->disarm();
  const auto& refused = std::get<platform::PrintNotStarted>(start);
  switch (refused.refusal) {
    case platform::PrintRefusal::WebViewUnavailable:
      log(Level::Error, records::PRINT_WEBVIEW_UNAVAILABLE, refused.why);
      result.send(fail(texts::fill(texts::WEBVIEW_UNAVAILABLE, {refused.why})));
      return;
    case platform::PrintRefusal::CannotPrintSilently:
      log(Level::Error, records::PRINT_RUNTIME_TOO_OLD, refused.why);
      result.send(fail(std::string(texts::RUNTIME_TOO_OLD)));
      return;
    case platform::PrintRefusal::SettingsNotMade:
      log(Level::Error, records::PRINT_SETTINGS_NOT_CREATED);
      result.send(fail(std::string(texts::PRINT_SETTINGS_NOT_CREATED)));
      return;
    case platform::PrintRefusal::PrintCallFailed:
      if (refused.applied) record_paper(*refused.applied);
      log(Level::Error, records::PRINT_CALL_FAILED, refused.why);
      result.send(fail(texts::fill(texts::PRINT_CALL_FAILED, {refused.why})));
      return;
  }
}

}  // namespace quorvane::print
