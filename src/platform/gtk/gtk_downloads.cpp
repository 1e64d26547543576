// Downloads: the shell's decision (platform/downloads) carried out with WebKit's downloads, each
// shown in a row of the window that started it, drawn from the row's model.
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/downloads/download_decision.h"
#include "platform/downloads/download_names.h"
#include "platform/downloads/download_row.h"
#include "platform/files/files.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/logging/logging.h"
#include "texts/log_records.h"

namespace quorvane::platform::gtk {

struct GtkShellBackend::DownloadRow {
  GtkShellBackend* backend = nullptr;
  std::string label;  // the window's
  WebKitDownload* download = nullptr;  // a strong reference until it has ended
  DownloadRowModel model;
  DownloadSpaceWatch space;
  GtkWidget* row = nullptr;
  GtkWidget* name = nullptr;
  GtkWidget* progress = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* open = nullptr;
  GtkWidget* folder = nullptr;
  std::filesystem::path file;
  bool ended = false;            // the engine's last signal came
  bool destination_set = false;  // the engine was told `file` (and writes there)
};

std::filesystem::path GtkShellBackend::download_folder() const {
  if (!options_.download_folder.empty()) return options_.download_folder;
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

// What the row's model says, on the screen; the row's widgets decide nothing themselves.
void GtkShellBackend::show_download_row(DownloadRow& row) {
  if (row.row == nullptr) return;
  const auto& model = row.model;
  gtk_label_set_text(GTK_LABEL(row.name), model.name().c_str());
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(row.progress), model.progress());
  gtk_label_set_text(GTK_LABEL(row.status), std::string(model.status_text()).c_str());
  gtk_widget_set_sensitive(row.open, model.offers(DownloadAction::Open));
  gtk_widget_set_sensitive(row.folder, model.offers(DownloadAction::ShowInFolder));
}

namespace {

// A download that is not to start: it is told nowhere, should the engine still ask where it
// goes (not its own default folder), and cancelled before anything is written.
void cancel_unplaced(WebKitDownload* download) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload*, const char*, gpointer) {
                     return gboolean{TRUE};
                   }),
                   nullptr);
  webkit_download_cancel(download);
}

}  // namespace

void GtkShellBackend::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* backend = static_cast<GtkShellBackend*>(data);
  WindowEntry* entry = nullptr;
  bool admitted = false;
  std::unique_ptr<DownloadRow> row;
  try {
    for (auto& [label, e] : backend->windows_) {
      if (e->view == webkit_download_get_web_view(download)) entry = e.get();
    }
    if (entry != nullptr) {
      WebKitURIRequest* request = webkit_download_get_request(download);
      const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
      StartingDownload starting{{uri != nullptr ? uri : "", fetch_site_of(request), false},
                                entry->committed_url,
                                entry->label,
                                entry->page_lives.current()};
      if (auto refused = entry->window_downloads.admit(starting)) {
        // Refused before it has a destination: nothing is written, and no row shows.
        cancel_unplaced(download);
        if (refused->record) {
          write_refusal_record(refused->reason, starting, [](auto format, auto&&... args) {
            log(Level::Warn, format, std::forward<decltype(args)>(args)...);
          });
        }
        return;
      }
      admitted = true;
    }
    row = std::make_unique<DownloadRow>();
    row->backend = backend;
    row->space = DownloadSpaceWatch(backend->options_.download_free_space_margin);
    if (entry != nullptr) {
      row->label = entry->label;
      backend->add_download_row(*entry, *row);
    }
  } catch (...) {
    const std::string_view label = entry != nullptr ? std::string_view(entry->label) : std::string_view();
    if (row != nullptr && row->row != nullptr) {
      // The row's widgets show nothing of a download that does not go on.
      g_object_set_data(G_OBJECT(row->row), "quorvane-download", nullptr);
      gtk_widget_destroy(row->row);
    }
    if (admitted) entry->window_downloads.ended();
    cancel_unplaced(download);
    record_hook_failure("download-started", label);
    return;
  }
  // From here the row belongs to the download: its "finished" lets go of it.
  DownloadRow* placed = row.release();
  placed->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkShellBackend::on_download_destination), placed);
  g_signal_connect(download, "notify::estimated-progress", G_CALLBACK(&GtkShellBackend::on_download_progress),
                   placed);
  g_signal_connect(download, "received-data", G_CALLBACK(&GtkShellBackend::on_download_data), placed);
  g_signal_connect(download, "failed", G_CALLBACK(&GtkShellBackend::on_download_failed), placed);
  g_signal_connect_data(download, "finished", G_CALLBACK(&GtkShellBackend::on_download_finished), placed,
                        +[](gpointer p, GClosure*) {
                          auto* r = static_cast<DownloadRow*>(p);
                          if (r->row != nullptr) g_object_set_data(G_OBJECT(r->row), "quorvane-download", nullptr);
                          delete r;
                        },
                        GConnectFlags{});
}

bool GtkShellBackend::stop_download_short_of_space(DownloadRow& row, std::uint64_t bytes_to_come) {
  if (row.ended || !row.model.under_way()) return false;
  const auto folder = row.file.empty() ? row.backend->download_folder() : row.file.parent_path();
  if (!row.space.runs_short_on(folder, bytes_to_come)) return false;
  row.model.stopped_short_of_space();
  show_download_row(row);
  log(Level::Warn, records::DOWNLOAD_STOPPED_SHORT_OF_SPACE, path_to_utf8(row.file), row.space.margin() >> 20);
  // Last: the download's end (and the row's with it) may come before this returns.
  webkit_download_cancel(row.download);
  return true;
}

void GtkShellBackend::on_download_data(WebKitDownload*, guint64 length, gpointer data) {
  auto* row = static_cast<DownloadRow*>(data);
  WebKitURIResponse* response = webkit_download_get_response(row->download);
  const guint64 expected = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  if (const auto to_come = row->space.received(length, expected)) stop_download_short_of_space(*row, *to_come);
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
  row.status = gtk_label_new("");
  row.open = gtk_button_new_with_label(std::string(DOWNLOAD_OPEN_LABEL).c_str());
  row.folder = gtk_button_new_with_label(std::string(DOWNLOAD_SHOW_IN_FOLDER_LABEL).c_str());
  GtkWidget* dismiss = gtk_button_new_with_label(std::string(DOWNLOAD_DISMISS_LABEL).c_str());
  gtk_box_pack_start(GTK_BOX(row.row), row.name, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row.row), row.progress, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row.row), row.status, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row.row), row.open, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row.row), row.folder, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row.row), dismiss, FALSE, FALSE, 0);
  show_download_row(row);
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
                     if (r != nullptr && !r->ended && r->model.dismissing_cancels()) {
                       webkit_download_cancel(r->download);
                     }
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

// The engine writes the download to `file`; the row says so. The engine writes over a file
// there only when the person chose it so (`overwrite`); a name the shell chose was free.
void GtkShellBackend::save_download_at(DownloadRow& row, const std::filesystem::path& file, bool overwrite) {
  row.file = file;
  download_files_.started(row.file);
  row.model.named(path_to_utf8(row.file.filename()));
  show_download_row(row);
  // Too large for the disk from the start: stopped before anything is written.
  WebKitURIResponse* response = webkit_download_get_response(row.download);
  const guint64 length = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  if (stop_download_short_of_space(row, length)) return;
  gchar* uri = g_filename_to_uri(row.file.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(row.download, overwrite ? TRUE : FALSE);
  if (uri != nullptr) webkit_download_set_destination(row.download, uri);
  row.destination_set = uri != nullptr;
  g_free(uri);
  if (row.row != nullptr) g_object_set_data_full(G_OBJECT(row.row), "quorvane-file", g_strdup(row.file.c_str()), g_free);
}

// The person picks the file, starting from the proposed one; the engine waits for the answer
// (a handler of decide-destination that returned TRUE may set the destination later).
void GtkShellBackend::ask_where_to_save(DownloadRow& row, const std::filesystem::path& proposed) {
  auto found = windows_.find(row.label);
  GtkWindow* parent = found != windows_.end() ? found->second->window : nullptr;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Save the download", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), proposed.parent_path().c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), path_to_utf8(proposed.filename()).c_str());
  // The answer finds the download by its own reference: the row may have gone by then.
  g_object_set_data_full(G_OBJECT(chooser), "quorvane-download", g_object_ref(row.download), g_object_unref);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* backend = static_cast<GtkShellBackend*>(data);
                     auto* download =
                         static_cast<WebKitDownload*>(g_object_get_data(G_OBJECT(dialog), "quorvane-download"));
                     auto* row = static_cast<DownloadRow*>(g_object_get_data(G_OBJECT(download), "quorvane-row"));
                     gchar* chosen = response == GTK_RESPONSE_ACCEPT
                                         ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                         : nullptr;
                     try {
                       if (row != nullptr && !row->ended && chosen != nullptr) {
                         // The dialog asked before a file there is written over.
                         backend->save_download_at(*row, chosen, true);
                       } else {
                         webkit_download_cancel(download);
                       }
                     } catch (...) {
                       webkit_download_cancel(download);
                       record_hook_failure("download-save-answer",
                                           row != nullptr ? std::string_view(row->label) : std::string_view());
                     }
                     g_free(chosen);
                     g_object_unref(dialog);
                   }),
                   this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

gboolean GtkShellBackend::on_download_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto* row = static_cast<DownloadRow*>(data);
  try {
    auto* backend = row->backend;
    const auto folder = backend->download_folder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const DownloadPlace place{folder, suggested != nullptr ? suggested : "", backend->download_files_.taken_check()};
    const auto destination = download_destination(place);
    if (const auto* save = std::get_if<SaveDownloadAt>(&destination)) {
      backend->save_download_at(*row, save->file, false);
    } else {
      g_object_set_data(G_OBJECT(download), "quorvane-row", row);
      backend->ask_where_to_save(*row, std::get<AskWhereToSaveDownload>(destination).proposed);
    }
  } catch (...) {
    webkit_download_cancel(download);
    record_hook_failure("download-destination", row->label);
  }
  return TRUE;
}

void GtkShellBackend::on_download_progress(WebKitDownload* download, GParamSpec*, gpointer data) {
  auto* row = static_cast<DownloadRow*>(data);
  if (row->ended) return;
  row->model.progressed(webkit_download_get_estimated_progress(download));
  show_download_row(*row);
}

void GtkShellBackend::on_download_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* row = static_cast<DownloadRow*>(data);
  row->model.failed(error != nullptr && error->domain == WEBKIT_DOWNLOAD_ERROR &&
                    error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  show_download_row(*row);
}

void GtkShellBackend::on_download_finished(WebKitDownload* download, gpointer data) {
  auto* row = static_cast<DownloadRow*>(data);
  row->ended = true;
  row->model.finished();
  auto* backend = row->backend;
  backend->download_files_.ended(row->file);
  if (auto it = backend->windows_.find(row->label); !row->label.empty() && it != backend->windows_.end()) {
    it->second->window_downloads.ended();
  }
  // What a download stopped short of space had written goes: the space is what it was
  // stopped for. (The name was free when it was chosen, so whatever is there is its own.)
  if (row->model.state() == DownloadRowState::StoppedShortOfSpace && row->destination_set) {
    std::error_code error;
    std::filesystem::remove(row->file, error);
    std::filesystem::remove(row->file.string() + ".wkdownload", error);
  }
  show_download_row(*row);
  // The download's last signal: its row (and closure data) let go of it.
  g_object_set_data(G_OBJECT(download), "quorvane-row", nullptr);
  g_signal_handlers_disconnect_by_data(download, row);
  g_object_unref(download);
}

}  // namespace quorvane::platform::gtk
