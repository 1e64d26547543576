// The print adapter on WebView2: the window's ICoreWebView2_16, print settings from the
// environment (ICoreWebView2Environment6) that take a page set-up in inches
// (webview2/print_page_setup.h), and one print at a time per web view (ViewPrintQueues, as on
// every engine): a print waits for the view's earlier ones, and is asked right before it
// starts whether its caller still waits for it.
#include <memory>

#include "platform/print/print.h"
#include "platform/print/view_print_queue.h"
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
class WebView2PrintSettings final : private webview2::InchPrintSettings {
 public:
  explicit WebView2PrintSettings(ComPtr<ICoreWebView2PrintSettings> settings) : settings_(std::move(settings)) {}

  // The paper is fitted to the default printer's papers first (default_paper.h): the runtime
  // prints a custom size the printer cannot take on the printer's own paper, and reports success
  // (ICoreWebView2PrintSettings2 MediaSize), so a paper the printer refuses is left to the
  // printer here, and counted as the custom media refused. A width without a height takes the
  // printer's own paper length: the runtime's default height is its own 11 inches.
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2printsettings2
  PageSetupApplied apply(const PageSetup& page) {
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

// The prints of every web view, keyed by its ICoreWebView2, on the UI thread (where every print
// starts and ends).
ViewPrintQueues& print_queues() {
  static ViewPrintQueues queues;
  return queues;
}

// Takes the print to the runtime (once its turn has come); its completion goes to the queue.
Result<void> start_print(ViewPrintQueues::PrintId id, const ComPtr<ICoreWebView2_16>& view,
                         const ComPtr<ICoreWebView2PrintSettings>& settings, const std::string& printer) {
  if (!print_queues().hand_over(id)) return {};
  auto handler = make_callback<ICoreWebView2PrintCompletedHandler>(
      [id, printer](HRESULT error, COREWEBVIEW2_PRINT_STATUS status) {
        // (Ignored when the print has been answered already, with its page.)
        PrintCompletion completion;
        if (FAILED(error)) completion.error = platform_error(error);
        completion.status = static_cast<int>(status);
        completion.printer = printer;
        print_queues().finish(id, completion);
        return S_OK;
      });
  // A print that meets another of the view's (the runtime's own print dialog, Ctrl+P or a
  // page's window.print()) completes at once with E_ABORT, which may come inside the call.
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_16
  const HRESULT started = view->Print(settings.get(), handler.get());
  if (FAILED(started)) return fail(hresult_text(started));
  return {};
}

class WebView2PrintAdapter final : public PrintAdapter {
 public:
  explicit WebView2PrintAdapter(NativeWebView& native) : native_(native) {}

  PrintStart print(PrintRequest request) override {
    // The web view behind the controller.
    if (native_.controller == nullptr) {
      return PrintNotStarted{PrintRefusal::WebViewUnavailable, "the window's web view is not ready"};
    }
    ComPtr<ICoreWebView2> view;
    if (const HRESULT got = native_.controller->get_CoreWebView2(view.put()); FAILED(got)) {
      return PrintNotStarted{PrintRefusal::WebViewUnavailable, hresult_text(got)};
    }
    if (!view) return PrintNotStarted{PrintRefusal::WebViewUnavailable, "the controller has no web view"};
    // The interface that prints silently (older runtimes lack it).
    auto printing = view.query<ICoreWebView2_16>();
    if (!printing) return PrintNotStarted{PrintRefusal::CannotPrintSilently, "the runtime has no ICoreWebView2_16"};
    // Fresh print settings from the environment.
    auto settings = create_print_settings();
    if (!settings) return PrintNotStarted{PrintRefusal::SettingsNotMade, settings.error()};
    WebView2PrintSettings& runtime_settings = **settings;
    const PageSetupApplied applied = runtime_settings.apply(request.page);
    // One print at a time per web view: a waiting print keeps its settings and the view's
    // ICoreWebView2_16 until it starts, is withdrawn or its window closes.
    ViewPrintQueues::Print print;
    print.start = [printing, runtime = runtime_settings.settings(),
                   printer = runtime_settings.printer_name()](ViewPrintQueues::PrintId id) {
      return start_print(id, printing, runtime, printer);
    };
    print.on_completed = std::move(request.on_completed);
    print.hand_over = std::move(request.hand_over);
    // The runtime answers a print with its own outcome and gives no job to follow or cancel: the
    // caller's answer deadline is the core's alone.
    if (auto started = print_queues().submit(view.get(), std::move(print)); !started) {
      return PrintNotStarted{PrintRefusal::PrintCallFailed, started.error(), applied};
    }
    return PrintStarted{applied};
  }

 private:
  Result<std::unique_ptr<WebView2PrintSettings>> create_print_settings() {
    if (native_.environment == nullptr) return fail("no environment");
    auto environment = ComPtr<ICoreWebView2Environment>::copy(native_.environment).query<ICoreWebView2Environment6>();
    if (!environment) return fail("the runtime has no ICoreWebView2Environment6");
    ComPtr<ICoreWebView2PrintSettings> settings;
    const HRESULT created = environment->CreatePrintSettings(settings.put());
    if (FAILED(created)) return fail(hresult_text(created));
    if (!settings) return fail("no print settings");
    return std::make_unique<WebView2PrintSettings>(std::move(settings));
  }

  NativeWebView& native_;
};

}  // namespace

void end_prints_of(ICoreWebView2* view) { print_queues().drop(view, window_closed_completion()); }

void fail_prints_of(ICoreWebView2* view, const std::string& reason) {
  print_queues().fail(view, PrintCompletion{PlatformError{reason, "WebProcessEnded"}, PRINT_STATUS_OTHER_ERROR, reason, false});
}

bool prints_under_way() { return print_queues().any_busy(); }

std::unique_ptr<PrintAdapter> make_win32_print_adapter(NativeWebView& web_view) {
  return std::make_unique<WebView2PrintAdapter>(web_view);
}

}  // namespace quorvane::platform::win32
