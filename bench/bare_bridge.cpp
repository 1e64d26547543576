// The floor of the bridge benchmark: a bare WebKit script-message round trip in the same page.
// A handler with reply answers at once; the page awaits N sequential round trips; the arrival
// times (µs, steady clock) go to a file.
//   quorvane-bare-bridge URL N OUT
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {
std::vector<long long> arrivals;
std::size_t wanted = 0;
std::string out_path;
constexpr const char* REPLY_TEXT = "0.1.1";

void on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  arrivals.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count());
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), REPLY_TEXT);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  if (arrivals.size() == wanted) {
    std::ofstream out(out_path);
    for (auto t : arrivals) out << t << "\n";
  }
}

gboolean on_tls_error(WebKitWebView* view, const char* uri, GTlsCertificate* cert, GTlsCertificateFlags, gpointer) {
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), cert, "localhost");
  webkit_web_view_load_uri(view, uri);
  return TRUE;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  gtk_init(&argc, &argv);
  wanted = static_cast<std::size_t>(std::atoi(argv[2]));
  out_path = argv[3];
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  const std::string call = "window.webkit.messageHandlers.bench.postMessage('v')";
  // As the shell's page does (www/scenarios/bench-invoke.js): the calls start 5 s after load.
  const std::string loop = "window.addEventListener('load', async () => {"
                           " await new Promise((resolve) => setTimeout(resolve, 5000));"
                           " for (let i = 0; i < " +
                           std::to_string(wanted) + "; ++i) await " + call + "; });";
  WebKitUserScript* script = webkit_user_script_new(loop.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
