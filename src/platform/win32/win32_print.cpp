// The print adapter on WebView2: the window's ICoreWebView2_16, print settings from the
// environment (ICoreWebView2Environment6) that take a page set-up in inches
// (webview2/print_page_setup.h), and one print at a time per web view, as on every
// engine: a print waits for the view's earlier ones, and is asked right before it starts
// whether its caller still waits for it.
#include <deque>
#include <map>

#include "platform/print/print.h"
#include "platform/win32/default_paper.h"
#include "platform/win32/webview2/print_page_setup.h"
#include "platform/win32/win32_backend.h"
#include "platform/win32/win32_shell.h"
#include "platform/win32_text/win32_text.h"

namespace quorvane::platform::win32 {

namespace {

using namespace quorvane::webview2;
using webview2::make_callback;

std::string hresult_text(HRESULT result) { return error_text(static_cast<DWORD>(result)); }

PlatformError platform_error(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return {hresult_text(result), std::string("HRESULT(") + code + ")"};
}

Result<void> checked(HRESULT result) {
  if (FAILED(result)) return fail(hresult_text(result));
  return {};
}

// The runtime's print settings of one print; a page set-up goes in through apply_page_setup.
class WebView2PrintSettings final : public PrintSettings, private webview2::InchPrintSettings {
 public:
  explicit WebView2PrintSettings(ComPtr<ICoreWebView2PrintSettings> settings) : settings_(std::move(settings)) {}

  // The paper is fitted to the default printer's papers first (default_paper.h): the runtime
  // prints a custom size the printer cannot take on the printer's own paper, and reports success
  // (ICoreWebView2PrintSettings2 MediaSize), so a paper the printer refuses is left to the
  // printer here, and counted as the custom media refused. A width without a height takes the
  // printer's own paper length: the runtime's default height is its own 11 inches.
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2printsettings2
  PageSetupApplied apply(const PageSetup& page) override {
    // The driver is asked only for a paper of the page's own: the printer's paper needs its name.
    const auto facts = page.paper ? default_printer_paper_facts() : std::nullopt;
    printer_name_ = facts ? facts->printer_name : default_printer_name().value_or("");
    const PrinterPage fitted = facts ? page_for_printer(page, *facts) : PrinterPage{page};
    std::optional<double> printer_length_mm;
    if (facts && fitted.page.paper && !fitted.page.paper->height_mm) printer_length_mm = paper_length_mm(*facts);
    PageSetupApplied applied = webview2::apply_page_setup(fitted.page, *this, printer_length_mm);
    if (fitted.paper_refused) applied.media = false;
    return applied;
  }

  const ComPtr<ICoreWebView2PrintSettings>& settings() const { return settings_; }
  // The printer the print goes to (the default printer when the settings were applied).
  const std::string& printer_name() const { return printer_name_; }

 private:
  Result<void> put_print_backgrounds(bool on) override { return checked(settings_->put_ShouldPrintBackgrounds(on)); }
  Result<void> put_header_and_footer(bool on) override { return checked(settings_->put_ShouldPrintHeaderAndFooter(on)); }
  Result<void> put_orientation(PrintOrientation orientation) override {
    return checked(settings_->put_Orientation(orientation == PrintOrientation::Landscape
                                                  ? COREWEBVIEW2_PRINT_ORIENTATION_LANDSCAPE
                                                  : COREWEBVIEW2_PRINT_ORIENTATION_PORTRAIT));
  }
  Result<void> put_page_width(double inches) override { return checked(settings_->put_PageWidth(inches)); }
  Result<void> put_page_height(double inches) override { return checked(settings_->put_PageHeight(inches)); }
  Result<void> put_margin_top(double inches) override { return checked(settings_->put_MarginTop(inches)); }
  Result<void> put_margin_bottom(double inches) override { return checked(settings_->put_MarginBottom(inches)); }
  Result<void> put_margin_left(double inches) override { return checked(settings_->put_MarginLeft(inches)); }
  Result<void> put_margin_right(double inches) override { return checked(settings_->put_MarginRight(inches)); }
  Result<void> put_custom_media_size() override {
    auto media = settings_.query<ICoreWebView2PrintSettings2>();
    if (!media) return fail("the runtime has no ICoreWebView2PrintSettings2");
    return checked(media->put_MediaSize(COREWEBVIEW2_PRINT_MEDIA_SIZE_CUSTOM));
  }

  ComPtr<ICoreWebView2PrintSettings> settings_;
  std::string printer_name_;
};

// The prints of one web view: the one under way, and those waiting behind it.
struct PrintQueue {
  struct Waiting {
    ComPtr<ICoreWebView2PrintSettings> settings;
    std::function<void(PrintCompletion)> on_completed;
    std::function<bool()> hand_over;
    std::string printer;
  };
  bool printing = false;
  // The completion of the print under way, taken by whichever comes first: the runtime's answer,
  // or the end of the view's page (fail_prints_of).
  std::shared_ptr<std::function<void(PrintCompletion)>> under_way;
  std::deque<Waiting> waiting;
};

// By web view, on the UI thread (where every print starts and ends).
std::map<ICoreWebView2*, PrintQueue>& print_queues() {
  static std::map<ICoreWebView2*, PrintQueue> queues;
  return queues;
}

void start_next(const ComPtr<ICoreWebView2_16>& view, ICoreWebView2* key);

// Starts `print` now; its completion starts the next one. Fails when the runtime refuses it.
Result<void> start(const ComPtr<ICoreWebView2_16>& view, ICoreWebView2* key, PrintQueue::Waiting print) {
  if (!print.hand_over()) {
    print.on_completed(PrintCompletion{std::nullopt, PRINT_STATUS_OTHER_ERROR, "", true});
    return {};
  }
  auto under_way = std::make_shared<std::function<void(PrintCompletion)>>(std::move(print.on_completed));
  auto handler = make_callback<ICoreWebView2PrintCompletedHandler>(
      [view, key, under_way, printer = print.printer](HRESULT error, COREWEBVIEW2_PRINT_STATUS status) {
        // Failed already, with its page: the view's queue is not this print's any more.
        if (!*under_way) return S_OK;
        PrintCompletion completion;
        if (FAILED(error)) completion.error = platform_error(error);
        completion.status = static_cast<int>(status);
        completion.printer = printer;
        std::exchange(*under_way, nullptr)(completion);
        if (auto it = print_queues().find(key); it != print_queues().end() && it->second.under_way == under_way) {
          it->second.printing = false;
          it->second.under_way = nullptr;
        }
        start_next(view, key);
        return S_OK;
      });
  // Busy before the call: a print that meets another of the view's (the runtime's own print
  // dialog, Ctrl+P or a page's window.print()) completes at once with E_ABORT, which may come
  // inside the call, and the queue must be free again after it.
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_16
  PrintQueue& queue = print_queues()[key];
  queue.printing = true;
  queue.under_way = under_way;
  const HRESULT started = view->Print(print.settings.get(), handler.get());
  if (FAILED(started)) {
    // Refused: the caller hears of it from the result, never from the completion.
    *under_way = nullptr;
    if (auto it = print_queues().find(key); it != print_queues().end() && it->second.under_way == under_way) {
      it->second.printing = false;
      it->second.under_way = nullptr;
    }
    return fail(hresult_text(started));
  }
  return {};
}

void start_next(const ComPtr<ICoreWebView2_16>& view, ICoreWebView2* key) {
  auto& queues = print_queues();
  auto it = queues.find(key);
  while (it != queues.end() && !it->second.printing && !it->second.waiting.empty()) {
    PrintQueue::Waiting next = std::move(it->second.waiting.front());
    it->second.waiting.pop_front();
    auto on_completed = next.on_completed;
    if (auto started = start(view, key, std::move(next)); !started) {
      // Refused after it had to wait: its caller hears of it as a failed print.
      on_completed(PrintCompletion{PlatformError{started.error(), started.error()}, PRINT_STATUS_OTHER_ERROR, "", false});
    }
    it = queues.find(key);
  }
  if (it != queues.end() && !it->second.printing && it->second.waiting.empty()) queues.erase(it);
}

class WebView2Printing final : public PrintingWebView {
 public:
  WebView2Printing(ComPtr<ICoreWebView2_16> view, ICoreWebView2* key) : view_(std::move(view)), key_(key) {}

  // The runtime answers a print with its own outcome and gives no job to follow or cancel: the
  // caller's deadline is the core's alone.
  void set_answer_deadline(std::function<std::chrono::steady_clock::time_point()>) override {}

  Result<void> print(PrintSettings& settings, std::function<void(PrintCompletion)> on_completed,
                     std::function<bool()> hand_over) override {
    auto& runtime_settings = static_cast<WebView2PrintSettings&>(settings);
    PrintQueue::Waiting print{runtime_settings.settings(), std::move(on_completed), std::move(hand_over),
                              runtime_settings.printer_name()};
    PrintQueue& queue = print_queues()[key_];
    if (queue.printing || !queue.waiting.empty()) {
      queue.waiting.push_back(std::move(print));
      return {};
    }
    auto started = start(view_, key_, std::move(print));
    // (The print may have ended inside the call, and the queue with it.)
    if (auto it = print_queues().find(key_);
        it != print_queues().end() && !it->second.printing && it->second.waiting.empty()) {
      print_queues().erase(it);
    }
    return started;
  }

 private:
  ComPtr<ICoreWebView2_16> view_;
  ICoreWebView2* key_;
};

class WebView2PrintEnvironment final : public PrintEnvironment {
 public:
  explicit WebView2PrintEnvironment(ComPtr<ICoreWebView2Environment6> environment)
      : environment_(std::move(environment)) {}

  Result<std::unique_ptr<PrintSettings>> create_print_settings() override {
    ComPtr<ICoreWebView2PrintSettings> settings;
    const HRESULT created = environment_->CreatePrintSettings(settings.put());
    if (FAILED(created)) return fail(hresult_text(created));
    if (!settings) return fail("no print settings");
    return std::make_unique<WebView2PrintSettings>(std::move(settings));
  }

 private:
  ComPtr<ICoreWebView2Environment6> environment_;
};

class WebView2PrintAdapter final : public PrintAdapter {
 public:
  explicit WebView2PrintAdapter(NativeWebView& native) : native_(native) {}

  Result<void> web_view() override {
    if (native_.controller == nullptr) return fail("the window's web view is not ready");
    const HRESULT got = native_.controller->get_CoreWebView2(view_.put());
    if (FAILED(got)) return fail(hresult_text(got));
    if (!view_) return fail("the controller has no web view");
    return {};
  }
  Result<PrintingWebView*> printing_web_view() override {
    if (!view_) return fail("no web view");
    auto printing = view_.query<ICoreWebView2_16>();
    if (!printing) return fail("the runtime has no ICoreWebView2_16");
    printing_ = std::make_unique<WebView2Printing>(std::move(printing), view_.get());
    return printing_.get();
  }
  Result<PrintEnvironment*> print_environment() override {
    if (native_.environment == nullptr) return fail("no environment");
    auto environment = ComPtr<ICoreWebView2Environment>::copy(native_.environment).query<ICoreWebView2Environment6>();
    if (!environment) return fail("the runtime has no ICoreWebView2Environment6");
    environment_ = std::make_unique<WebView2PrintEnvironment>(std::move(environment));
    return environment_.get();
  }

 private:
  NativeWebView& native_;
  ComPtr<ICoreWebView2> view_;
  std::unique_ptr<WebView2Printing> printing_;
  std::unique_ptr<WebView2PrintEnvironment> environment_;
};

}  // namespace

void end_prints_of(ICoreWebView2* view) {
  auto node = print_queues().extract(view);
  if (node.empty()) return;
  for (auto& waiting : node.mapped().waiting) {
    const std::string text = "the window was closed before it printed";
    waiting.on_completed(PrintCompletion{PlatformError{text, text}, PRINT_STATUS_OTHER_ERROR, "", false});
  }
}

void fail_prints_of(ICoreWebView2* view, const std::string& reason) {
  auto node = print_queues().extract(view);
  if (node.empty()) return;
  const PrintCompletion failed{PlatformError{reason, "WebProcessEnded"}, PRINT_STATUS_OTHER_ERROR, reason, false};
  if (auto& under_way = node.mapped().under_way; under_way && *under_way) std::exchange(*under_way, nullptr)(failed);
  for (auto& waiting : node.mapped().waiting) waiting.on_completed(failed);
}

bool prints_under_way() { return !print_queues().empty(); }

std::unique_ptr<PrintAdapter> make_win32_print_adapter(NativeWebView& web_view) {
  return std::make_unique<WebView2PrintAdapter>(web_view);
}

}  // namespace quorvane::platform::win32
