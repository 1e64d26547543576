// The engine's floor for the start-up benchmark: a bare WebKitGTK program that opens one
// 1440×900 window and loads the given URL, accepting a loopback self-signed certificate the
// way the development shell does. Nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

static gboolean on_tls_error(WebKitWebView* view, const char* uri, GTlsCertificate* cert, GTlsCertificateFlags,
                             gpointer) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  webkit_web_context_allow_tls_certificate_for_host(context, cert, "localhost");
  webkit_web_view_load_uri(view, uri);
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
