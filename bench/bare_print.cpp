// The floors of the print benchmark: bare WebKitGTK printing to the default printer, no shell.
//
// "loaded": prints of one already loaded page, one at a time (WebKit does not take two print
//   operations at once on one view): 20 one after another, each timed from the print call to
//   "finished", then 20 queued at once, timed until the last "finished".
// "fair": what a print window has to do, done as cheaply as WebKit allows: per print a hidden
//   view related to an already loaded one (so it shares its web process) loads the same HTML
//   and prints when the load has finished. 20 one after another, each timed from the view's
//   creation until its job is at the printer, then 20 at once, timed until the last one is.
// First, a pause once the page has loaded, one fair print and then one print of the loaded
// page, each stamped with the wall-clock time of its call, so that the caller can time the way
// to the PDF file (after each, a pause lets the queue empty). The fair print is the process's
// first, as the shell's stamped print is the shell's first: a process's first print starts
// the printing system's parts in it (about 140 ms more than a later print, on both sides).
//
// A fair print ends as the shell's does: rendered into a PDF file of its own, sent to the queue
// as a job of this process (so its id comes from CUPS), and once CUPS reports that job at the
// printer (followed the way the shell follows it, a look every 50 ms off the main loop), not
// when CUPS has taken it. The loaded page's prints go straight to the queue and are not
// followed. Its paper is named the way the shell names it, so that a driverless printer takes
// it too.
//
// Prints "loaded_sequential_ms ...", "loaded_queued_ms N", "fair_sequential_ms ...",
// "fair_concurrent_ms N", "pdf_call_epoch_ms N", "fair_pdf_call_epoch_ms N" and
// "fair_pdf_answer_ms N" (the stamped fair print's call until its job is at the printer).
#include <cups/cups.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/print/cups/job_follow.h"
#include "platform/print/cups/job_submit.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int PRINTS = 20;
constexpr const char* HTML =
    "<!doctype html><meta charset=\"utf-8\"><body style=\"font:14px sans-serif\"><p>Receipt</p></body>";

WebKitWebView* loaded_view = nullptr;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void print_line(const char* name, const std::vector<double>& values) {
  std::printf("%s", name);
  for (double v : values) std::printf(" %.1f", v);
  std::printf("\n");
  std::fflush(stdout);
}

constexpr const char* PAPER = "Custom.80x297mm";

// Prints `view` on an 80 × 297 mm paper, on the default printer or into the PDF file `pdf`;
// `done` runs once WebKit has finished.
void print_view(WebKitWebView* view, std::function<void()> done, const std::string& pdf = "") {
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* paper = gtk_paper_size_new_from_ppd(PAPER, "Bench", 80 * 72 / 25.4, 297 * 72 / 25.4);
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_paper_size_free(paper);
  WebKitPrintOperation* op = webkit_print_operation_new(view);
  webkit_print_operation_set_page_setup(op, setup);
  g_object_unref(setup);
  if (!pdf.empty()) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
    gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    g_free(uri);
    webkit_print_operation_set_print_settings(op, settings);
    g_object_unref(settings);
  }
  auto* callback = new std::function<void()>(std::move(done));
  g_signal_connect_data(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer data) {
                          g_object_unref(o);
                          (*static_cast<std::function<void()>*>(data))();
                        }),
                        callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                        G_CONNECT_DEFAULT);
  webkit_print_operation_print(op);
}

// Later, from the main loop (never inside a WebKit signal).
void soon(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The default queue, and whether it feeds a local device or an IPP printer.
std::string queue_name;
quorvane::platform::cups::DeviceKind device = quorvane::platform::cups::DeviceKind::Local;

// Sends the rendered `pdf` (then removes its folder) and runs `done` on the main loop once
// that job is at its printer (or has failed), as the shell's follow decides it: a look at
// once, then one on every 50 ms tick from the start that finds no look under way.
void submit_and_follow(std::string pdf, std::function<void()> done) {
  std::thread([pdf = std::move(pdf), done = std::move(done)]() mutable {
    using namespace std::chrono_literals;
    namespace cups = quorvane::platform::cups;
    const cups::SubmittedJob job = cups::submit_pdf(queue_name, cups::unique_job_name("bench"), pdf, {{"PageSize", PAPER}});
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(pdf).parent_path(), ignored);
    const auto started = Clock::now();
    auto next_look = started;
    std::optional<Clock::time_point> processing_since;
    while (job.id != 0 && Clock::now() - started < 60s) {
      if (auto report = cups::query_job(queue_name, job.id)) {
        if (report->job_state != IPP_JSTATE_PROCESSING) {
          processing_since.reset();
        } else if (!processing_since) {
          processing_since = Clock::now();
        }
        const bool settled = Clock::now() - started >= 2s && (!processing_since || Clock::now() - *processing_since >= 2s);
        const auto verdict = cups::judge_job(*report, settled, device);
        if (verdict == cups::JobVerdict::AtPrinter || verdict == cups::JobVerdict::Failed) break;
      }
      while (next_look <= Clock::now()) next_look += 50ms;
      std::this_thread::sleep_until(next_look);
    }
    soon(std::move(done));
  }).detach();
}

// Runs `next` on the main loop once the queue has printed every job it holds: the fair prints
// that follow start on an empty queue, as the shell's do.
void when_queue_empty(void (*next)()) {
  std::thread([next] {
    using namespace std::chrono_literals;
    for (;;) {
      cups_job_t* jobs = nullptr;
      const int active = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue_name.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
      cupsFreeJobs(std::max(active, 0), jobs);
      if (active <= 0) break;
      std::this_thread::sleep_for(50ms);
    }
    soon(next);
  }).detach();
}

// The prints of one view, one at a time.
struct ViewQueue {
  std::deque<std::function<void()>> waiting;
  bool busy = false;
  void add(std::function<void()> after) {
    waiting.push_back(std::move(after));
    next();
  }
  void next() {
    if (busy || waiting.empty()) return;
    busy = true;
    auto after = std::move(waiting.front());
    waiting.pop_front();
    print_view(loaded_view, [this, after] {
      busy = false;
      after();
      soon([this] { next(); });
    });
  }
};
ViewQueue loaded_queue;

// A hidden related view that loads the receipt and prints it once loaded.
void fair_print(std::function<void()> done) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(loaded_view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  struct Pending {
    GtkWidget* window;
    std::function<void()> done;
    std::string pdf;
  };
  gchar* folder = g_dir_make_tmp("bench-print-XXXXXX", nullptr);
  auto* pending = new Pending{window, std::move(done), std::string(folder != nullptr ? folder : "/tmp") + "/print.pdf"};
  g_free(folder);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* p = static_cast<Pending*>(data);
                     print_view(
                         v,
                         [p] {
                           // Sent and followed from "finished" on, as the shell does; the window
                           // goes meanwhile.
                           submit_and_follow(p->pdf, [p] {
                             p->done();
                             delete p;
                           });
                           soon([window = p->window] { gtk_widget_destroy(window); });
                         },
                         p->pdf);
                   }),
                   pending);
  webkit_web_view_load_html(view, HTML, nullptr);
}

std::vector<double> times;
Clock::time_point started;
int outstanding = 0;

void pdf_call();

void fair_concurrent() {
  started = Clock::now();
  outstanding = PRINTS;
  for (int i = 0; i < PRINTS; ++i) {
    fair_print([] {
      if (--outstanding == 0) {
        std::printf("fair_concurrent_ms %.1f\n", ms_since(started));
        std::fflush(stdout);
        gtk_main_quit();
      }
    });
  }
}

void fair_sequential() {
  if (times.size() == PRINTS) {
    print_line("fair_sequential_ms", times);
    fair_concurrent();
    return;
  }
  started = Clock::now();
  fair_print([] {
    times.push_back(ms_since(started));
    fair_sequential();
  });
}

void loaded_queued() {
  started = Clock::now();
  outstanding = PRINTS;
  for (int i = 0; i < PRINTS; ++i) {
    loaded_queue.add([] {
      if (--outstanding == 0) {
        std::printf("loaded_queued_ms %.1f\n", ms_since(started));
        std::fflush(stdout);
        times.clear();
        when_queue_empty(fair_sequential);
      }
    });
  }
}

void loaded_sequential() {
  if (times.size() == PRINTS) {
    print_line("loaded_sequential_ms", times);
    loaded_queued();
    return;
  }
  started = Clock::now();
  loaded_queue.add([] {
    times.push_back(ms_since(started));
    soon(loaded_sequential);
  });
}

void stamp_call(const char* name) {
  const auto epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::printf("%s %lld\n", name, static_cast<long long>(epoch));
  std::fflush(stdout);
}

// After a pause that lets the queue write the PDF.
void after_pause(void (*next)()) {
  g_timeout_add(3000, [](gpointer data) -> gboolean {
    reinterpret_cast<void (*)()>(data)();
    return G_SOURCE_REMOVE;
  }, reinterpret_cast<gpointer>(next));
}

void pdf_call() {
  stamp_call("pdf_call_epoch_ms");
  loaded_queue.add([] { after_pause(loaded_sequential); });
}

void fair_pdf_call() {
  stamp_call("fair_pdf_call_epoch_ms");
  const auto call = Clock::now();
  fair_print([call] {
    std::printf("fair_pdf_answer_ms %.1f\n", ms_since(call));
    std::fflush(stdout);
    after_pause(pdf_call);
  });
}

void on_first_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(loaded_view, reinterpret_cast<gpointer>(on_first_load), nullptr);
  after_pause(fair_pdf_call);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (const char* name = cupsGetDefault2(CUPS_HTTP_DEFAULT); name != nullptr) queue_name = name;
  if (cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue_name.c_str(), nullptr); dest != nullptr) {
    if (const char* uri = cupsGetOption("device-uri", dest->num_options, dest->options)) {
      device = quorvane::platform::cups::device_kind(uri);
    }
    cupsFreeDests(1, dest);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  loaded_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(loaded_view));
  g_signal_connect(loaded_view, "load-changed", G_CALLBACK(on_first_load), nullptr);
  webkit_web_view_load_html(loaded_view, HTML, nullptr);
  gtk_main();
  return 0;
}
