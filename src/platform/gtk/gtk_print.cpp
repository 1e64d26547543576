// The print adapter on WebKitGTK: the settings become a GtkPrintSettings and a GtkPageSetup
// with a custom paper in millimetres, and WebKit's print operation prints to the default
// printer without a dialog. Its "failed" and "finished" signals become one completion.
#include <gtk/gtkunixprint.h>

#include <memory>
#include <optional>

#include "platform/gtk/gtk_backend.h"
#include "platform/print.h"

namespace quorvane::platform {

namespace {

constexpr double MM_PER_INCH = 25.4;

// What the page asked for, collected before printing.
struct RequestedPage {
  bool backgrounds = true;
  PrintOrientation orientation = PrintOrientation::Portrait;
  std::optional<double> width_mm;
  std::optional<double> height_mm;
  std::optional<double> margin_top_mm, margin_bottom_mm, margin_left_mm, margin_right_mm;
  bool custom_media = false;
};

class GtkPrintSettingsAdapter final : public PrintSettings {
 public:
  Result<void> set_print_backgrounds(bool on) override {
    page.backgrounds = on;
    return {};
  }
  // WebKitGTK never prints a header or footer: "off" is what it does, "on" it cannot do.
  Result<void> set_header_and_footer(bool on) override {
    if (on) return fail("headers and footers are not available on this platform");
    return {};
  }
  Result<void> set_orientation(PrintOrientation orientation) override {
    page.orientation = orientation;
    return {};
  }
  Result<void> set_page_width_inches(double inches) override { return set_length(page.width_mm, inches); }
  Result<void> set_page_height_inches(double inches) override { return set_length(page.height_mm, inches); }
  Result<void> set_margin_top_inches(double inches) override { return set_length(page.margin_top_mm, inches); }
  Result<void> set_margin_bottom_inches(double inches) override { return set_length(page.margin_bottom_mm, inches); }
  Result<void> set_margin_left_inches(double inches) override { return set_length(page.margin_left_mm, inches); }
  Result<void> set_margin_right_inches(double inches) override { return set_length(page.margin_right_mm, inches); }
  Result<void> set_custom_media_size() override {
    page.custom_media = true;
    return {};
  }

  RequestedPage page;

 private:
  static Result<void> set_length(std::optional<double>& slot, double inches) {
    if (!(inches >= 0)) return fail("invalid length");
    slot = inches * MM_PER_INCH;
    return {};
  }
};

// The default printer and whether it takes jobs, as CUPS reports them through GTK.
struct DefaultPrinter {
  bool found = false;
  bool accepting = false;
  bool paused = false;
};

gboolean note_default_printer(GtkPrinter* printer, gpointer data) {
  if (!gtk_printer_is_default(printer)) return FALSE;
  auto* found = static_cast<DefaultPrinter*>(data);
  found->found = true;
  found->accepting = gtk_printer_is_accepting_jobs(printer);
  found->paused = gtk_printer_is_paused(printer);
  return TRUE;
}

DefaultPrinter default_printer() {
  DefaultPrinter printer;
  gtk_enumerate_printers(note_default_printer, &printer, nullptr, TRUE);
  return printer;
}

// One print operation's signals, reported once.
struct OperationState {
  std::function<void(PrintCompletion)> on_completed;
  std::optional<PrintCompletion> failure;
  bool reported = false;
};

void report_later(std::shared_ptr<OperationState> state, PrintCompletion completion) {
  if (state->reported) return;
  state->reported = true;
  // WebKit may finish inside the print call itself: the completion comes after it returns.
  auto* boxed = new std::pair<std::shared_ptr<OperationState>, PrintCompletion>(std::move(state), completion);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<std::shared_ptr<OperationState>, PrintCompletion>*>(data);
        pair->first->on_completed(pair->second);
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::pair<std::shared_ptr<OperationState>, PrintCompletion>*>(data); });
}

class GtkPrintingWebView final : public PrintingWebView {
 public:
  explicit GtkPrintingWebView(WebKitWebView* view) : view_(view) {}

  Result<void> print(PrintSettings& settings, std::function<void(PrintCompletion)> on_completed) override {
    auto* requested = dynamic_cast<GtkPrintSettingsAdapter*>(&settings);
    if (requested == nullptr) return fail("settings of another web view");
    const RequestedPage& page = requested->page;
    auto state = std::make_shared<OperationState>();
    state->on_completed = std::move(on_completed);

    // WebKit reports a job as finished even when the queue drops it: ask CUPS first.
    const DefaultPrinter printer = default_printer();
    if (!printer.found || !printer.accepting) {
      report_later(state, PrintCompletion{std::nullopt, PRINT_STATUS_PRINTER_UNAVAILABLE});
      return {};
    }

    webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(view_), page.backgrounds);
    GtkPrintSettings* print_settings = gtk_print_settings_new();
    GtkPageSetup* setup = gtk_page_setup_new();
    if (page.custom_media && page.width_mm) {
      // A width alone keeps the default paper's height.
      GtkPaperSize* fallback = gtk_paper_size_new(nullptr);
      const double height = page.height_mm.value_or(gtk_paper_size_get_height(fallback, GTK_UNIT_MM));
      gtk_paper_size_free(fallback);
      // Landscape is a paper wider than tall printed upright: CUPS prints a blank page for a
      // landscape page setup, while the wide paper gives the landscape page with its content.
      GtkPaperSize* paper = gtk_paper_size_new_custom("quorvane-custom", "Custom", *page.width_mm, height, GTK_UNIT_MM);
      gtk_page_setup_set_paper_size(setup, paper);
      gtk_paper_size_free(paper);
    }
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_print_settings_set_orientation(print_settings, GTK_PAGE_ORIENTATION_PORTRAIT);
    if (page.margin_top_mm) gtk_page_setup_set_top_margin(setup, *page.margin_top_mm, GTK_UNIT_MM);
    if (page.margin_bottom_mm) gtk_page_setup_set_bottom_margin(setup, *page.margin_bottom_mm, GTK_UNIT_MM);
    if (page.margin_left_mm) gtk_page_setup_set_left_margin(setup, *page.margin_left_mm, GTK_UNIT_MM);
    if (page.margin_right_mm) gtk_page_setup_set_right_margin(setup, *page.margin_right_mm, GTK_UNIT_MM);

    WebKitPrintOperation* operation = webkit_print_operation_new(view_);
    webkit_print_operation_set_print_settings(operation, print_settings);
    webkit_print_operation_set_page_setup(operation, setup);
    g_object_unref(print_settings);
    g_object_unref(setup);

    auto* held = new std::shared_ptr<OperationState>(state);
    g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                       auto& s = *static_cast<std::shared_ptr<OperationState>*>(data);
                       // "failed" comes before "finished": keep it for the one report.
                       const bool missing = error != nullptr && error->domain == WEBKIT_PRINT_ERROR &&
                                            error->code == WEBKIT_PRINT_ERROR_PRINTER_NOT_FOUND;
                       PrintCompletion c;
                       c.status = missing ? PRINT_STATUS_PRINTER_UNAVAILABLE : PRINT_STATUS_OTHER_ERROR;
                       s->failure = c;
                     }),
                     held);
    g_signal_connect_data(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer data) {
                            auto& s = *static_cast<std::shared_ptr<OperationState>*>(data);
                            report_later(s, s->failure.value_or(PrintCompletion{std::nullopt, PRINT_STATUS_SUCCEEDED}));
                            g_object_unref(op);  // the operation lives until it has finished
                          }),
                          held, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<OperationState>*>(data); },
                          G_CONNECT_DEFAULT);
    webkit_print_operation_print(operation);
    return {};
  }

 private:
  WebKitWebView* view_;
};

class GtkPrintEnvironment final : public PrintEnvironment {
 public:
  Result<std::unique_ptr<PrintSettings>> create_print_settings() override {
    return std::unique_ptr<PrintSettings>(new GtkPrintSettingsAdapter());
  }
};

class GtkPrintAdapter final : public PrintAdapter {
 public:
  explicit GtkPrintAdapter(WebKitWebView* view) : view_(view), printing_(view) {}
  Result<void> web_view() override {
    if (view_ == nullptr) return fail("the window has no web view");
    return {};
  }
  Result<PrintingWebView*> printing_web_view() override { return &printing_; }
  Result<PrintEnvironment*> print_environment() override { return &environment_; }

 private:
  WebKitWebView* view_;
  GtkPrintingWebView printing_;
  GtkPrintEnvironment environment_;
};

}  // namespace

std::unique_ptr<PrintAdapter> make_print_adapter(NativeWebView& web_view) {
  return std::make_unique<GtkPrintAdapter>(web_view.view);
}

}  // namespace quorvane::platform
