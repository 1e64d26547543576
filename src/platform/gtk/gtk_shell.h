// The GTK 3 + WebKitGTK shell backend, shared by its files, one per role:
//   gtk_shell.cpp     start, the main loop, tasks and timers, the session's end, the icon;
//   gtk_windows.cpp   the windows: creation, geometry and states, closing (also while printing),
//                     the print engine group's kept process;
//   gtk_web_view.cpp  navigation, titles, new-window requests, load failures, the engine's end,
//                     and the bridge (page calls and answers, channel messages);
//   gtk_schemes.cpp   the application's own schemes;
//   gtk_downloads.cpp downloads: the shell's decision carried out, each in a row of its window;
//   gtk_print.cpp     the print adapter.
#pragma once

#include <array>
#include <chrono>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/downloads/download_decision.h"
#include "platform/downloads/download_names.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/print/print.h"
#include "platform/shell/page_lives.h"
#include "platform/shell/shell.h"
#include "platform/shell/window_hooks.h"

namespace quorvane::platform::gtk {

// A task for the main loop (g_idle_add_full / g_timeout_add_full with these two).
struct IdleTask {
  std::function<void()> task;
};
// The time of the user's action in a startup-notification id ("…_TIME<ms>"), or GDK_CURRENT_TIME.
guint32 startup_time(const std::string& startup_id);

// Runs the task; UI-thread work never lets an error escape into the toolkit.
gboolean run_idle_task(gpointer data);
void delete_idle_task(gpointer data);

class GtkShellBackend final : public ShellBackend {
 public:
  ~GtkShellBackend() override;
  Result<InstanceClaim> claim_instance(const std::string& app_id, std::function<void()> on_started_again) override;
  Result<void> reach_running_copy(const std::string& app_id, std::chrono::milliseconds deadline) override;
  void release_instance() override;
  Result<void> start(const BackendOptions& options) override;
  Result<void> register_uri_scheme(const std::string& scheme, SchemeHandler handler) override;
  std::optional<std::string> window_icon_problem() const override { return icon_problem_; }
  std::string description() const override;

  void set_page_call_handler(PageCallHandler handler) override { page_call_handler_ = std::move(handler); }

  void add_page_script(const std::string& script) override;
  bool send_channel_message(const std::string& label, std::uint64_t page_life, std::uint64_t channel,
                            const nlohmann::json& message) override;
  Result<void> open_with_default_handler(const std::string& url) override;
  Result<void> load_url(const std::string& label, const std::string& url) override;
  Result<void> launch_detached(const std::string& program, const std::vector<std::string>& arguments) override;
  void exit_process(int code) override;
  Result<void> window_action(const std::string& label, WindowAction action) override;
  Result<WindowState> window_state(const std::string& label) override;
  void add_window_observer(WindowObserver observer) override { observers_.push_back(std::move(observer)); }

  Result<WindowGeometry> window_geometry(const std::string& label) override;
  Result<void> set_window_geometry(const std::string& label, const WindowGeometry& g,
                                   std::uint32_t properties) override;
  std::vector<MonitorArea> monitors() override;
  void set_session_end_handler(std::function<void()> handler) override { session_end_ = std::move(handler); }

  void run_event_loop() override;
  bool post_to_ui(std::function<void()> task) override;
  void post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }

  void add_network_observer(std::function<bool()> on_network_back) override;
  void keep_engine_group_ready(const std::string& group) override;
  Result<void> create_window(WindowSettings settings) override;
  bool has_window(const std::string& label) const override { return windows_.count(label) != 0; }

  Result<void> close_window(const std::string& label) override;
  Result<void> set_window_title(const std::string& label, const std::string& title) override;
  void with_native_webview(const std::string& label, const NativeWebViewAction& action) override;
  void set_permission_policy(PermissionPolicy policy) override { permission_policy_ = std::move(policy); }
  void set_download_opener(FileOpener opener) override { download_opener_ = std::move(opener); }

 private:
  // The application id held on the session bus (claim_instance), and what a later start does.
  GApplication* instance_ = nullptr;
  std::function<void()> on_started_again_;
  // The launcher's startup-notification id of the later start being answered (empty: none): the
  // main window comes forward under it, which completes the launcher's notification and carries
  // the time of the click that the window manager's focus rule weighs.
  std::string pending_startup_id_;

  struct WindowEntry {
    GtkShellBackend* backend = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // Below the view: a row per download the window started, in an area of bounded height that
    // scrolls (hidden while there is none), so that no number of rows takes the page's place.
    GtkWidget* download_area = nullptr;
    GtkWidget* downloads = nullptr;
    // The window's downloads under way and refusals recorded, and what its page asked for by
    // the person's gesture (the last few navigations' URLs), which a download started by one of
    // them brings.
    WindowDownloads window_downloads;
    NativeWebView native;
    WindowHooks hooks;
    bool visible = true;
    // The URL of the window's last committed document; at first the URL it was created for.
    std::string committed_url;
    // A new one with each document and each time the page's engine process ends.
    PageLives page_lives;
    // The key last pressed and not released since: pressed again, it is held down and repeats
    // (GTK 3 tells no repeat of its own).
    std::optional<guint16> held_key;
    // Closed while printing: hidden, destroyed once the prints have ended.
    bool destroy_deferred = false;
    // See WindowSettings::engine_group.
    std::string engine_group;
    // See WindowSettings::keeps_first_document; whether that document has committed.
    bool keeps_first_document = false;
    bool first_document_committed = false;
    // The URL of the last navigation the window's policy was asked about (such windows only).
    std::string last_navigation_target;
    // The web process behind the view, as its web-process part reported it (0: not yet), and
    // whether the shell ended it for its memory (gtk_memory_guard.cpp).
    pid_t web_process_pid = 0;
    bool ended_for_memory = false;
    std::chrono::steady_clock::time_point ended_for_memory_at;
    // The load under way failed (its Finished event reports it); its certificate did not pass.
    bool load_failed = false;
    bool certificate_failed = false;
    // The label and geometry the window was created with, for settling it once the opener's
    // requested features are known.
    WindowSettings geometry;
    std::function<void(WindowSettings&, const RequestedFeatures&)> on_requested_features;
    // A pending report of moves, resizes and state changes (one per burst of events).
    guint changed_source = 0;
    // Shown on the screen (mapped by the window system, after the window manager framed and
    // placed it). Until then the window system may still tell where the frame is being made
    // (briefly the screen's corner), so the place it is going to is the one reported.
    bool on_screen = false;
    std::optional<std::pair<int, int>> known_position;  // logical pixels, the frame's top-left
  };

  void notify(WindowEvent event, const std::string& label);

  // The window system sends a burst of events for one change (a configure, then the new
  // maximised state): report once they are all in, so the state read then is settled.
  static void schedule_changed(gpointer data);
  static gboolean on_window_changed(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_window_mapped(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_window_unmapped(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer data);

  // Hides the window now and destroys it once its view's prints have ended.
  static void defer_destroy(WindowEntry& entry);

  // The web process of an engine group outlives its last window for a while, so that prints
  // coming one after another do not each start a process: the last view is kept (out of its
  // window, on an empty page) and the group's next window is made related to it.
  void keep_engine_after(WindowEntry& entry);
  void release_kept_engine(const std::string& group);
  void release_caches_soon();
  // A view of a fresh process for `group`, kept out of any window on an empty page.
  void start_kept_engine(const std::string& group);
  // Keeps `view` (a strong reference, in no window) as `group`'s engine in place of any other.
  void keep_engine(const std::string& group, WebKitWebView* view);
  // The first view of a group or an unrelated window: the settings every related view shares.
  WebKitWebView* new_unrelated_view(bool of_engine_group);

  // A view whose web process the group's next window shares: an open window of the group, or
  // the view kept after its last one; nullptr: the group has no process now.
  WebKitWebView* engine_of_group(const std::string& group) const;

  // The session ends the application as a normal exit (window state saved): SIGTERM (logout,
  // shutdown), SIGHUP, SIGINT, and the display connection going away, after which GDK would
  // end the process on the spot.
  void watch_session_end();
  void end_session();
  WindowHandle handle_for(const WindowEntry& entry) {
    return WindowHandle(entry.label, weak_from_this());
  }

  // Sets the images that decode as the default window icon; says which did not.
  static std::optional<std::string> set_default_icon(const std::vector<EmbeddedFile>& images);

  // The monitors in GTK's own (logical) pixels, which window settings are given in.
  static std::vector<MonitorArea> logical_monitors();
  static void apply_geometry(GtkWindow* window, GtkWidget* view, const WindowSettings& s);

  // The engine is ready to show a window made for an opener: its requested geometry is known.
  static void on_ready_to_show(WebKitWebView* view, gpointer data);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data);

  // Hands a new-window request to the window's handler; the answer, or Deny when the URL
  // does not parse (the web-view layer refuses it) or the handler failed.
  static NewWindowAnswer ask_new_window_hook(WindowEntry& entry, WebKitNavigationAction* action,
                                             OpenerEnvironment opener);

  // A link click that asks for a new window: the middle button, or Alt/Meta/Super (Mod4) held (WebKit
  // would otherwise follow such a click in place). Ctrl- and Shift-clicks are the opener's
  // click script's.
  static bool asks_for_new_window(WebKitNavigationAction* action);

  // Links the engine would open in a new window, and clicks that ask for one, go to the
  // window's new-window handler; a window it creates loads the link itself, with no opener.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);

  // The engine process of the window's page ended. Whatever the dead page had asked gets no
  // further answer and no channel message; the next page gets a token of its own.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  // The process id a view's web-process part reported; engine groups' processes are watched.
  static bool on_process_message(WindowEntry& entry, WebKitUserMessage* message);
  // Runs while engine groups' windows exist: from the first one's creation to the last one's end.
  void watch_engine_group_memory();
  void stop_memory_guard_after_last_group_window();
  // One look at engine groups' processes; false once there is none left to watch.
  bool check_engine_group_memory();
  // Stops a navigation of a window that keeps its first document, and reports it.
  static void refuse_navigation(WindowEntry& entry, WebKitWebView* view);
  static void on_view_close(WebKitWebView*, gpointer data);
  static gboolean on_tls_error(WebKitWebView* view, const char* failing_uri, GTlsCertificate* certificate,
                               GTlsCertificateFlags, gpointer data);

  // A page of the window could not be loaded. Loads the window itself gave up on (a newer
  // navigation, a link handed elsewhere, a download) are not failures of the site.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError* error,
                                 gpointer data);

  // The reload keys (reload_keys.h) go to the window's reload hook, else reload the page.
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data);
  static gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data);
  static void on_window_destroy(GtkWidget*, gpointer data);
  void install_bridge(const std::filesystem::path& folder);

  // gtk_page_requests.cpp: permission requests are asked of the person for the documents the
  // policy names and refused for the rest.
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data);
  static void on_initialize_notification_permissions(WebKitWebContext* context, gpointer data);
  // gtk_downloads.cpp: downloads go where the shell's decision says (the Download folder, under
  // a name no file has), each shown in a row of the window that started it.
  struct DownloadRow;
  // The Download folder the options name, else the user's (XDG), ~/Downloads where there is none.
  std::filesystem::path download_folder() const;
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);
  void add_download_row(WindowEntry& entry, DownloadRow& row);
  static void show_download_row(DownloadRow& row);
  void save_download_at(DownloadRow& row, const std::filesystem::path& file, bool overwrite);
  void ask_where_to_save(DownloadRow& row, const std::filesystem::path& proposed);
  static gboolean on_download_destination(WebKitDownload* download, const char* suggested, gpointer data);
  static void on_download_progress(WebKitDownload* download, GParamSpec*, gpointer data);
  static void on_download_failed(WebKitDownload* download, GError* error, gpointer data);
  static void on_download_finished(WebKitDownload* download, gpointer data);
  static void on_download_data(WebKitDownload* download, guint64 length, gpointer data);
  // Stops the download with a failed row when the rest of it (`bytes_to_come`) would leave its
  // disk less free space than the margin; true when it did (`row` may be gone then).
  static bool stop_download_short_of_space(DownloadRow& row, std::uint64_t bytes_to_come);
  PermissionPolicy permission_policy_;
  FileOpener download_opener_;
  // Destinations of downloads under way (their file may not be there yet).
  DownloadFilesUnderWay download_files_;
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data);
  BackendOptions options_;
  std::thread::id ui_thread_;
  WebKitWebContext* context_ = nullptr;
  // The context of engine groups' views (WindowSettings::engine_group): print documents, under a
  // memory limit of their own.
  WebKitWebContext* engine_group_context_ = nullptr;
  std::array<WebKitWebContext*, 2> contexts() const { return {context_, engine_group_context_}; }
  WebKitUserContentManager* content_manager_ = nullptr;
  PageCallHandler page_call_handler_;
  std::optional<std::string> icon_problem_;
  std::set<std::string, std::less<>> own_schemes_;
  std::map<std::string, std::unique_ptr<WindowEntry>> windows_;
  std::vector<WindowObserver> observers_;
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> loop_ended_{false};
  std::function<void()> session_end_;
  bool display_lost_ = false;
  struct KeptEngine {
    WebKitWebView* view = nullptr;  // a strong reference, in no window
    gulong terminated_handler = 0;
    guint timer = 0;
  };
  std::map<std::string, KeptEngine> kept_engines_;
  guint cache_release_source_ = 0;  // release_caches_soon() pending
  guint memory_guard_source_ = 0;   // watch_engine_group_memory() running
  // Groups whose process is kept ready (keep_engine_group_ready).
  std::set<std::string> ready_engine_groups_;
  std::vector<std::function<bool()>> network_observers_;
  // How long an engine group's process outlives its last window.
  static constexpr guint KEPT_ENGINE_MS = 10000;
  // How long after a window of the site has gone its engine caches are dropped (the closes of
  // a few windows at once are one release).
  static constexpr guint CACHE_RELEASE_DELAY_MS = 3000;
  static inline GtkShellBackend* session_watcher_ = nullptr;

 public:
  // The memory pressure bound of the shell's web processes (gtk_shell.cpp): a limit in MB and
  // the fractions of it where the engine starts giving memory back, checked this often.
  static constexpr guint WEB_PROCESS_MEMORY_LIMIT_MB = 400;
  static constexpr double CONSERVATIVE_THRESHOLD = 0.4;
  static constexpr double STRICT_THRESHOLD = 0.55;
  static constexpr double MEMORY_POLL_INTERVAL_S = 15;
  // Engine groups' processes: ended at the limit, which is checked every second (a runaway
  // document grows by hundreds of megabytes a second). A 16 MB document of long paragraphs
  // takes 1.3 GiB to print; one of two million short ones would take more than 4 GiB.
  static constexpr guint ENGINE_GROUP_MEMORY_LIMIT_MB = 2048;
  static constexpr double ENGINE_GROUP_KILL_THRESHOLD = 1.0;
  static constexpr double ENGINE_GROUP_POLL_INTERVAL_S = 1;
  // How often the shell itself looks at engine groups' processes (gtk_memory_guard.cpp).
  static constexpr guint MEMORY_GUARD_INTERVAL_MS = 200;
  // How long a process asked to end for its memory may take to go before the shell ends it.
  static constexpr std::chrono::milliseconds MEMORY_GUARD_GRACE{1000};
};

}  // namespace quorvane::platform::gtk
