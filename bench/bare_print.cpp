// The floor of the print benchmark: a bare WebKit print of an already loaded page to the
// default printer, 20 times one after another (each timed from the print call to "finished"),
// then 20 at once (timed until the last "finished"). Prints "sequential_ms ..." and
// "concurrent_ms ..." lines.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
WebKitWebView* view = nullptr;
std::vector<double> sequential;
Clock::time_point started;
int outstanding = 0;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void print_once(GCallback on_finished) {
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* paper = gtk_paper_size_new_custom("bench", "Bench", 80, 297, GTK_UNIT_MM);
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_paper_size_free(paper);
  WebKitPrintOperation* op = webkit_print_operation_new(view);
  webkit_print_operation_set_page_setup(op, setup);
  g_object_unref(setup);
  g_signal_connect(op, "finished", on_finished, nullptr);
  webkit_print_operation_print(op);
}

void on_concurrent_finished(WebKitPrintOperation* op, gpointer) {
  g_object_unref(op);
  if (--outstanding == 0) {
    std::printf("concurrent_ms %.1f\n", ms_since(started));
    std::fflush(stdout);
    gtk_main_quit();
  }
}

void next_sequential();

void on_sequential_finished(WebKitPrintOperation* op, gpointer) {
  g_object_unref(op);
  sequential.push_back(ms_since(started));
  g_idle_add([](gpointer) -> gboolean { next_sequential(); return G_SOURCE_REMOVE; }, nullptr);
}

void next_sequential() {
  if (sequential.size() < 20) {
    started = Clock::now();
    print_once(G_CALLBACK(on_sequential_finished));
    return;
  }
  std::printf("sequential_ms");
  for (double v : sequential) std::printf(" %.1f", v);
  std::printf("\n");
  started = Clock::now();
  outstanding = 20;
  for (int i = 0; i < 20; ++i) print_once(G_CALLBACK(on_concurrent_finished));
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) next_sequential();
}
}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  webkit_web_view_load_html(view, "<!doctype html><body style=\"font:14px sans-serif\"><p>Receipt</p></body>", nullptr);
  gtk_main();
  return 0;
}
