// What a page asks of the person at its window beyond its own content: permission requests
// (a prompt for the site's documents, refused for every other one) and downloads (saved into
// the Download folder, shown in the window that started them).
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>

#include "platform/downloads/download_limits.h"
#include "platform/downloads/download_names.h"
#include "platform/files/files.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/logging/logging.h"
#include "texts/log_records.h"

namespace quorvane::platform::gtk {

namespace {

// The kinds of a request, or none for requests the shell never grants (screen sharing, pointer
// lock, media keys, ...: left to the engine, which refuses them).
std::vector<PermissionKind> kinds_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {PermissionKind::Notifications};
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {PermissionKind::Geolocation};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {PermissionKind::ClipboardRead};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return {};
    std::vector<PermissionKind> kinds;
    if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(PermissionKind::Camera);
    if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(PermissionKind::Microphone);
    return kinds;
  }
  return {};
}

struct PendingPrompt {
  WebKitPermissionRequest* request = nullptr;  // a strong reference
  Url document;
  std::vector<PermissionKind> kinds;
  std::function<void(const Url&, const std::vector<PermissionKind>&, bool)> remember;
};

}  // namespace

gboolean GtkShellBackend::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                                gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  try {
    const auto& policy = entry->backend->permission_policy_;
    // The request is the window's top document's: WebKit names only the view, and the
    // web-process part refuses it in every frame of another origin before it gets here. It is
    // judged by that document as committed: the view's URI already names the target of a
    // navigation under way, and keeps naming it after one that brought no document (a 204, a
    // download).
    auto document = Url::parse(entry->committed_url);
    const auto decide = [&](std::vector<PermissionKind> kinds) {
      return document ? decide_permission(policy, {*document, *document, std::move(kinds)}) : PermissionDecision::Deny;
    };
    // Device labels (enumerateDevices) follow what the site may use: its camera or microphone.
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
      const bool allowed = decide({PermissionKind::Camera}) == PermissionDecision::Allow ||
                           decide({PermissionKind::Microphone}) == PermissionDecision::Allow;
      allowed ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
      return TRUE;
    }
    const auto kinds = kinds_of(request);
    if (kinds.empty()) return FALSE;
    const auto decision = decide(kinds);
    if (decision != PermissionDecision::Ask) {
      decision == PermissionDecision::Allow ? webkit_permission_request_allow(request)
                                            : webkit_permission_request_deny(request);
      return TRUE;
    }
    // The shell's own question, over the window that asks: the site and what it asks for.
    GtkWidget* dialog = gtk_message_dialog_new(entry->window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", permission_question(*document, kinds).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), permission_question(*document, kinds).c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Don't allow", GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Allow", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    auto* pending = new PendingPrompt{WEBKIT_PERMISSION_REQUEST(g_object_ref(request)), *document, kinds,
                                      policy.remember};
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
          auto* prompt = static_cast<PendingPrompt*>(p);
          const bool allowed = response == GTK_RESPONSE_ACCEPT;
          allowed ? webkit_permission_request_allow(prompt->request) : webkit_permission_request_deny(prompt->request);
          // A prompt closed without an answer is asked again next time.
          if (allowed || response == GTK_RESPONSE_REJECT) {
            call_hook("permission-answer", "", prompt->remember, prompt->document, prompt->kinds, allowed);
          }
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        pending, +[](gpointer p, GClosure*) {
          auto* prompt = static_cast<PendingPrompt*>(p);
          g_object_unref(prompt->request);  // unanswered (the window went): the engine refuses it
          delete prompt;
        },
        GConnectFlags{});
    gtk_widget_show_all(dialog);
    return TRUE;
  } catch (...) {
    record_hook_failure("permission-policy", entry->label);
    webkit_permission_request_deny(request);
    return TRUE;
  }
}

// The engine asks once, before a page reads Notification.permission, which origins were
// answered already.
void GtkShellBackend::on_initialize_notification_permissions(WebKitWebContext* context, gpointer data) {
  auto* backend = static_cast<GtkShellBackend*>(data);
  if (!backend->permission_policy_.kept_answers) return;
  GList* allowed = nullptr;
  GList* refused = nullptr;
  try {
    for (const auto& [origin, allow] : backend->permission_policy_.kept_answers(PermissionKind::Notifications)) {
      WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(origin.c_str());
      if (o == nullptr) continue;
      if (allow) {
        allowed = g_list_prepend(allowed, o);
      } else {
        refused = g_list_prepend(refused, o);
      }
    }
  } catch (...) {
    record_hook_failure("kept-permission-answers", "");
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, refused);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(refused, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

// ---- downloads ----

struct GtkShellBackend::DownloadRow {
  GtkShellBackend* backend = nullptr;
  std::string label;  // the window's
  WebKitDownload* download = nullptr;  // a strong reference until it has ended
  GtkWidget* row = nullptr;
  GtkWidget* name = nullptr;
  GtkWidget* progress = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* open = nullptr;
  GtkWidget* folder = nullptr;
  std::filesystem::path file;
  bool failed = false;
  bool ended = false;
  // Stopped by the shell before its disk ran short: shown as failed, not as cancelled.
  bool stopped_short_of_space = false;
  bool destination_set = false;  // the engine was told `file` (and writes there)
  std::uint64_t received = 0;
  std::uint64_t received_at_last_check = 0;
};

std::filesystem::path GtkShellBackend::download_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const std::filesystem::path home = g_get_home_dir();
  // A Download folder set to the home folder itself means "not set" by the XDG rules.
  if (xdg != nullptr && xdg[0] == '/' && std::filesystem::path(xdg) != home) return xdg;
  return home / "Downloads";
}

namespace {

// How the engine says the document that started a request stands to the request's URL.
std::string fetch_site_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = request != nullptr ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* site = headers != nullptr ? soup_message_headers_get_one(headers, "Sec-Fetch-Site") : nullptr;
  // "none": no document started it (the shell loaded the URL itself), which is the page's own.
  if (site == nullptr || std::strcmp(site, "none") == 0) return "";
  return site;
}

}  // namespace

void GtkShellBackend::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* backend = static_cast<GtkShellBackend*>(data);
  WindowEntry* entry = nullptr;
  for (auto& [label, e] : backend->windows_) {
    if (e->view == webkit_download_get_web_view(download)) entry = e.get();
  }
  if (entry != nullptr) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    DownloadStart start{uri != nullptr ? uri : "", fetch_site_of(request), false};
    auto& gestured = entry->gestured_navigations;
    if (auto it = std::find(gestured.begin(), gestured.end(), start.url); it != gestured.end()) {
      start.user_gesture = true;
      gestured.erase(it);
    }
    // Refused before it has a destination: nothing is written, and no row shows. (Should the
    // engine still ask where it goes, it is told nowhere, not its own default folder.)
    auto refuse = [download] {
      g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload*, const char*, gpointer) {
                         return gboolean{TRUE};
                       }),
                       nullptr);
      webkit_download_cancel(download);
    };
    if (!may_start_download(start, entry->committed_url)) {
      refuse();
      if (entry->refusal_recorded != entry->page_lives.current()) {
        entry->refusal_recorded = entry->page_lives.current();
        log(Level::Warn, records::DOWNLOAD_WITHOUT_GESTURE_REFUSED, entry->label, start.url, entry->committed_url);
      }
      return;
    }
    if (entry->downloads_under_way >= MAX_DOWNLOADS_AT_ONCE) {
      refuse();
      if (entry->excess_recorded != entry->page_lives.current()) {
        entry->excess_recorded = entry->page_lives.current();
        log(Level::Warn, records::DOWNLOADS_AT_ONCE_REFUSED, entry->label, MAX_DOWNLOADS_AT_ONCE);
      }
      return;
    }
    ++entry->downloads_under_way;
  }
  auto* row = new DownloadRow{};
  row->backend = backend;
  row->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  if (entry != nullptr) {
    row->label = entry->label;
    backend->add_download_row(*entry, *row);
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkShellBackend::on_download_destination), row);
  g_signal_connect(download, "notify::estimated-progress", G_CALLBACK(&GtkShellBackend::on_download_progress), row);
  g_signal_connect(download, "received-data", G_CALLBACK(&GtkShellBackend::on_download_data), row);
  g_signal_connect(download, "failed", G_CALLBACK(&GtkShellBackend::on_download_failed), row);
  g_signal_connect_data(download, "finished", G_CALLBACK(&GtkShellBackend::on_download_finished), row,
                        +[](gpointer p, GClosure*) {
                          auto* r = static_cast<DownloadRow*>(p);
                          if (r->row != nullptr) g_object_set_data(G_OBJECT(r->row), "quorvane-download", nullptr);
                          delete r;
                        },
                        GConnectFlags{});
}

bool GtkShellBackend::stop_download_short_of_space(DownloadRow& row, std::uint64_t bytes_to_come) {
  if (row.ended || row.stopped_short_of_space) return false;
  struct statvfs disk {};
  const auto folder = row.file.empty() ? download_folder() : row.file.parent_path();
  if (statvfs(folder.c_str(), &disk) != 0) return false;
  const std::uint64_t free_bytes = std::uint64_t{disk.f_bavail} * disk.f_frsize;
  const std::uint64_t margin = row.backend->options_.download_free_space_margin;
  if (leaves_free_margin(free_bytes, bytes_to_come, margin)) return false;
  row.stopped_short_of_space = true;
  log(Level::Warn, records::DOWNLOAD_STOPPED_SHORT_OF_SPACE, path_to_utf8(row.file), margin >> 20);
  // Last: the download's end (and the row's with it) may come before this returns.
  webkit_download_cancel(row.download);
  return true;
}

// Each megabyte or so: the disk is looked at again.
void GtkShellBackend::on_download_data(WebKitDownload*, guint64 length, gpointer data) {
  auto* row = static_cast<DownloadRow*>(data);
  row->received += length;
  if (row->received - row->received_at_last_check < (1u << 20) && row->received_at_last_check != 0) return;
  row->received_at_last_check = row->received;
  // What is still to come, where the response told its length; else this chunk's worth.
  WebKitURIResponse* response = webkit_download_get_response(row->download);
  const guint64 expected = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  stop_download_short_of_space(*row, expected > row->received ? expected - row->received : length);
}

void GtkShellBackend::add_download_row(WindowEntry& entry, DownloadRow& row) {
  row.row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_start(row.row, 8);
  gtk_widget_set_margin_end(row.row, 8);
  gtk_widget_set_margin_top(row.row, 4);
  gtk_widget_set_margin_bottom(row.row, 4);
  row.name = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(row.name), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(row.name), 0);
  row.progress = gtk_progress_bar_new();
  gtk_widget_set_valign(row.progress, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(row.progress, 160, -1);
  row.status = gtk_label_new("Downloading");
  row.open = gtk_button_new_with_label("Open");
  row.folder = gtk_button_new_with_label("Show in folder");
  GtkWidget* dismiss = gtk_button_new_with_label("Close");
  gtk_widget_set_sensitive(row.open, FALSE);
  gtk_widget_set_sensitive(row.folder, FALSE);
  gtk_box_pack_start(GTK_BOX(row.row), row.name, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row.row), row.progress, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row.row), row.status, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row.row), row.open, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row.row), row.folder, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row.row), dismiss, FALSE, FALSE, 0);
  // The buttons find the download through the row, which outlives it (or not: then nothing).
  g_object_set_data(G_OBJECT(row.row), "quorvane-download", &row);
  auto open = +[](GtkButton* button, gpointer folder) {
    GtkWidget* box = gtk_widget_get_parent(GTK_WIDGET(button));
    const char* path = static_cast<const char*>(g_object_get_data(G_OBJECT(box), "quorvane-file"));
    auto* backend = static_cast<GtkShellBackend*>(g_object_get_data(G_OBJECT(box), "quorvane-backend"));
    if (path == nullptr || backend == nullptr || !backend->download_opener_) return;
    std::filesystem::path target = path;
    if (folder != nullptr) target = target.parent_path();
    gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    if (uri == nullptr) return;
    (void)call_hook_or(Result<void>(), "download-opener", "", backend->download_opener_, std::string(uri));
    g_free(uri);
  };
  g_object_set_data(G_OBJECT(row.row), "quorvane-backend", this);
  // A row that goes (its window closed, or dismissed) while the download goes on: the download
  // no longer shows anywhere.
  g_signal_connect(row.row, "destroy", G_CALLBACK(+[](GtkWidget* box, gpointer) {
                     auto* r = static_cast<DownloadRow*>(g_object_get_data(G_OBJECT(box), "quorvane-download"));
                     if (r == nullptr) return;
                     r->row = r->name = r->progress = r->status = r->open = r->folder = nullptr;
                   }),
                   nullptr);
  g_signal_connect(row.open, "clicked", G_CALLBACK(open), nullptr);
  g_signal_connect(row.folder, "clicked", G_CALLBACK(open), GINT_TO_POINTER(1));
  g_signal_connect(dismiss, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer) {
                     GtkWidget* box = gtk_widget_get_parent(GTK_WIDGET(button));
                     auto* r = static_cast<DownloadRow*>(g_object_get_data(G_OBJECT(box), "quorvane-download"));
                     // Closing the row of a download under way stops the download.
                     if (r != nullptr && !r->ended) webkit_download_cancel(r->download);
                     GtkWidget* bar = gtk_widget_get_parent(box);
                     gtk_widget_destroy(box);
                     GList* rest = gtk_container_get_children(GTK_CONTAINER(bar));
                     if (rest == nullptr) gtk_widget_hide(gtk_widget_get_ancestor(bar, GTK_TYPE_SCROLLED_WINDOW));
                     g_list_free(rest);
                   }),
                   nullptr);
  // The newest row on top, where the area shows it without scrolling.
  gtk_box_pack_start(GTK_BOX(entry.downloads), row.row, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(entry.downloads), row.row, 0);
  gtk_widget_show_all(row.row);
  gtk_widget_show(entry.downloads);
  gtk_widget_show(entry.download_area);
}

gboolean GtkShellBackend::on_download_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto* row = static_cast<DownloadRow*>(data);
  try {
    const auto folder = download_folder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const auto& in_flight = row->backend->download_files_;
    row->file = unused_download_path(folder, safe_download_name(suggested != nullptr ? suggested : ""),
                                     [&](const std::filesystem::path& p) {
                                       std::error_code e;
                                       return in_flight.count(p) != 0 || std::filesystem::exists(p, e) ||
                                              std::filesystem::is_symlink(p, e);
                                     });
    row->backend->download_files_.insert(row->file);
    if (row->name != nullptr) gtk_label_set_text(GTK_LABEL(row->name), path_to_utf8(row->file.filename()).c_str());
    // Too large for the disk from the start: stopped before anything is written.
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 length = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
    if (stop_download_short_of_space(*row, length)) return TRUE;
    gchar* uri = g_filename_to_uri(row->file.c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(download, FALSE);
    if (uri != nullptr) webkit_download_set_destination(download, uri);
    row->destination_set = uri != nullptr;
    g_free(uri);
    if (row->name != nullptr) {
      g_object_set_data_full(G_OBJECT(row->row), "quorvane-file", g_strdup(row->file.c_str()), g_free);
    }
  } catch (...) {
    webkit_download_cancel(download);
  }
  return TRUE;
}

void GtkShellBackend::on_download_progress(WebKitDownload* download, GParamSpec*, gpointer data) {
  auto* row = static_cast<DownloadRow*>(data);
  if (row->progress == nullptr || row->ended) return;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(row->progress), webkit_download_get_estimated_progress(download));
}

void GtkShellBackend::on_download_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* row = static_cast<DownloadRow*>(data);
  row->failed = true;
  if (row->status == nullptr) return;
  const bool cancelled = !row->stopped_short_of_space && error != nullptr && error->domain == WEBKIT_DOWNLOAD_ERROR &&
                         error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER;
  gtk_label_set_text(GTK_LABEL(row->status), cancelled ? "Cancelled" : "Failed");
}

void GtkShellBackend::on_download_finished(WebKitDownload* download, gpointer data) {
  auto* row = static_cast<DownloadRow*>(data);
  row->ended = true;
  row->backend->download_files_.erase(row->file);
  if (auto it = row->backend->windows_.find(row->label); !row->label.empty() && it != row->backend->windows_.end()) {
    if (it->second->downloads_under_way > 0) --it->second->downloads_under_way;
  }
  // What a download stopped short of space had written goes: the space is what it was
  // stopped for. (The name was free when it was chosen, so whatever is there is its own.)
  if (row->stopped_short_of_space && row->destination_set) {
    std::error_code error;
    std::filesystem::remove(row->file, error);
    std::filesystem::remove(row->file.string() + ".wkdownload", error);
  }
  if (row->status != nullptr && !row->failed) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(row->progress), 1.0);
    gtk_label_set_text(GTK_LABEL(row->status), "Done");
    gtk_widget_set_sensitive(row->open, TRUE);
    gtk_widget_set_sensitive(row->folder, TRUE);
  }
  // The download's last signal: its row (and closure data) let go of it.
  g_signal_handlers_disconnect_by_data(download, row);
  g_object_unref(download);
}

}  // namespace quorvane::platform::gtk
