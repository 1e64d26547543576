// The Windows shell backend: Win32 windows, each with a WebView2 controller, on one STA UI thread
// with the message loop. Shared by the backend's files, one per role:
//   win32_shell.cpp     start, the loop, tasks and timers from other threads, the session;
//   win32_windows.cpp   the native windows: creation, DPI, sizes and places, states, closing;
//   win32_web_view.cpp  the environment, each window's controller, navigation and titles, the
//                       bridge (web messages);
//   win32_schemes.cpp   the application's own schemes (resource requests answered in process).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/downloads/download_decision.h"
#include "platform/downloads/download_names.h"
#include "platform/shell/monitor_scaling.h"
#include "platform/shell/page_lives.h"
#include "platform/shell/shell.h"
#include "platform/shell/window_hooks.h"
#include "platform/win32/webview2/com.h"
#include "platform/win32/webview2/runtime_discovery.h"
#include "webview2_interfaces.h"

namespace quorvane::platform {

// A window's web view as the print adapter gets it.
struct NativeWebView {
  HWND window = nullptr;
  quorvane::webview2::ICoreWebView2Controller* controller = nullptr;  // null until created
  quorvane::webview2::ICoreWebView2* view = nullptr;
  quorvane::webview2::ICoreWebView2Environment* environment = nullptr;
};

// A window's request for a new window, held open (its deferral) until a window made for it
// hands its web view back, or the request is refused.
struct NativeOpener {
  webview2::ComPtr<quorvane::webview2::ICoreWebView2NewWindowRequestedEventArgs> request;
  webview2::ComPtr<quorvane::webview2::ICoreWebView2Deferral> deferral;
  webview2::ComPtr<quorvane::webview2::ICoreWebView2Environment> environment;
};

namespace win32 {

using webview2::ComPtr;

// Ends the prints of `view` that wait behind the one under way (its window is closing): their
// callers hear that the window was closed before it printed.
void end_prints_of(quorvane::webview2::ICoreWebView2* view);
// Fails every print of `view`, the one under way included, at once with `reason` (its page's
// process has ended: the runtime may never answer them).
void fail_prints_of(quorvane::webview2::ICoreWebView2* view, const std::string& reason);
// Whether a print of any web view is under way or waits for one.
bool prints_under_way();

class Win32ShellBackend final : public ShellBackend {
 public:
  Win32ShellBackend();
  ~Win32ShellBackend() override;

  Result<InstanceClaim> claim_instance(const std::string& app_id, std::function<void()> on_started_again) override;
  Result<void> reach_running_copy(const std::string& app_id, std::chrono::milliseconds deadline) override;
  void release_instance() override;
  Result<void> start(const BackendOptions& options) override;
  Result<void> register_uri_scheme(const std::string& scheme, SchemeHandler handler) override;
  std::optional<std::string> window_icon_problem() const override { return icon_problem_; }
  // The runtime's own version is known once a window has found it; the record says which
  // engine the build uses.
  std::string description() const override { return "Win32 with WebView2"; }
  void set_page_call_handler(PageCallHandler handler) override { page_call_handler_ = std::move(handler); }
  void add_page_script(const std::string& script) override { page_scripts_.push_back(script); }
  bool send_channel_message(const std::string& label, std::uint64_t page_life, std::uint64_t channel,
                            const nlohmann::json& message) override;
  Result<void> open_with_default_handler(const std::string& url) override;
  void run_event_loop() override;
  void set_session_end_handler(std::function<void()> handler) override { session_end_ = std::move(handler); }
  bool post_to_ui(std::function<void()> task) override;
  void post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  bool on_ui_thread() const override { return GetCurrentThreadId() == ui_thread_; }

  Result<void> create_window(WindowSettings settings) override;
  bool has_window(const std::string& label) const override { return windows_.contains(label); }
  Result<void> close_window(const std::string& label) override;
  Result<void> set_window_title(const std::string& label, const std::string& title) override;
  void with_native_webview(const std::string& label, const NativeWebViewAction& action) override;
  void set_permission_policy(PermissionPolicy policy) override { permission_policy_ = std::move(policy); }
  // The runtime shows and opens its downloads itself, in its own downloads box (the shell
  // places them; win32_downloads.cpp): there is no row of ours that could open a file.
  void set_download_opener(FileOpener) override {}
  // The runtime starts and keeps its browser and renderer processes itself; it has no call
  // that keeps one ready for windows still to come.
  void keep_engine_group_ready(const std::string&) override {}
  // No network-change notice is taken here: the desk page's own retry timer brings the site
  // back once the network returns.
  void add_network_observer(std::function<bool()>) override {}
  Result<void> window_action(const std::string& label, WindowAction action) override;
  Result<WindowState> window_state(const std::string& label) override;
  Result<void> load_url(const std::string& label, const std::string& url) override;
  Result<void> launch_detached(const std::string& program, const std::vector<std::string>& arguments) override;
  void exit_process(int code) override;
  void add_window_observer(WindowObserver observer) override { observers_.push_back(std::move(observer)); }
  Result<WindowGeometry> window_geometry(const std::string& label) override;
  Result<void> set_window_geometry(const std::string& label, const WindowGeometry& geometry,
                                   std::uint32_t properties) override;
  std::vector<MonitorArea> monitors() override;

 private:
  struct WindowEntry {
    Win32ShellBackend* backend = nullptr;
    std::string label;
    HWND window = nullptr;
    WindowHooks hooks;
    // Logical pixels; the window's DPI turns them into physical ones.
    std::optional<LogicalSize> min_inner_size;
    bool visible = true;
    // How the window is first shown (a saved state may ask for it maximised).
    int show_command = SW_SHOWNORMAL;
    bool shown = false;
    // The URL the web view loads once it is ready (its first page, or a later load_url).
    std::string pending_url;
    // Names the window to its relay (see page_relay.h); only the shell and the relay know it.
    std::string token;
    // The URL of the window's last committed document; at first the URL it was created for.
    std::string committed_url;
    // A new one with each document and each time the page's process ends; whether it hangs.
    PageLives page_lives;
    // See WindowSettings::keeps_first_document; whether that document has committed.
    bool keeps_first_document = false;
    bool first_document_committed = false;
    // The page life whose relay said hello last, and the last one said to have none.
    std::uint64_t relay_heard_in_page = 0;
    std::uint64_t relay_missing_told = 0;
    bool load_failed = false;
    // The page's process has ended and the runtime's own error page is due; the navigation that
    // shows it (by id), which is not the window's.
    bool error_page_due = false;
    std::optional<std::uint64_t> error_page_navigation;
    // Grows with each navigation that starts; a failure reported later belongs to the one then.
    std::uint64_t navigations = 0;
    // The runtime tells of downloads (ICoreWebView2_4), and one started since the last
    // navigation did.
    bool hears_downloads = false;
    bool download_started = false;
    // The window's downloads under way and refusals recorded, and the last few navigations the
    // person started (a download one of them becomes is one they asked for).
    WindowDownloads window_downloads;
    // A report of moves and resizes is on its way (one per burst).
    bool change_posted = false;
    // The shell is moving or sizing the window itself (place_frame), and the frame and DPI it
    // last planned.
    bool placing = false;
    std::optional<ScaledFrame> placed;
    bool web_view_asked = false;
    // How often its web view has failed to be made since it last was, and whether it was given
    // up (made again only with a newer runtime).
    int web_view_attempts = 0;
    bool web_view_given_up = false;
    // Being destroyed (WM_DESTROY came).
    bool closing = false;
    // Shown out of sight (a print window).
    bool out_of_sight = false;
    // The environment its web view is made in.
    ComPtr<quorvane::webview2::ICoreWebView2Environment> environment;
    ComPtr<quorvane::webview2::ICoreWebView2Controller> controller;
    ComPtr<quorvane::webview2::ICoreWebView2> view;
    NativeWebView native;
    // Scripts added to the web view whose completion has not come yet; it navigates after.
    int scripts_waiting = 0;
    // The runtime's id of the window's relay script (replaced when the token changes).
    std::wstring relay_script_id;
    // The request this window was made for: its web view goes to the opener, which loads the
    // requested page in it, instead of navigating itself.
    OpenerEnvironment opener;
  };

  // win32_shell.cpp
  void run_posted_tasks();
  void run_timer(UINT_PTR id);
  void end_session();
  WindowHandle handle_for(const WindowEntry& entry) { return WindowHandle(entry.label, weak_from_this()); }
  void notify(WindowEvent event, const std::string& label);
  static LRESULT CALLBACK task_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // win32_windows.cpp
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_window_message(WindowEntry& entry, UINT message, WPARAM wparam, LPARAM lparam);
  void on_window_destroyed(WindowEntry& entry);
  void resize_web_view(WindowEntry& entry);
  void place_frame(WindowEntry& entry, const ScreenRect& frame, unsigned dpi, UINT flags);
  void focus_web_view(WindowEntry& entry);
  static std::vector<MonitorArea> logical_monitors();
  WindowEntry* entry_of(const std::string& label);

  // win32_web_view.cpp
  Result<void> ensure_environment();
  void on_environment(HRESULT result, quorvane::webview2::ICoreWebView2Environment* environment);
  void create_web_view(WindowEntry& entry);
  void give_up_web_view(WindowEntry& entry);
  void web_view_failed(WindowEntry& entry, HRESULT result);
  void drop_web_view(WindowEntry& entry);
  void renew_environment(quorvane::webview2::ICoreWebView2Environment* failed);
  void ask_environment_later(const std::string& why);
  void make_waiting_web_views();
  void switch_runtime_when_idle();
  void on_controller(const std::string& label, HRESULT result, quorvane::webview2::ICoreWebView2Controller* controller);
  void add_view_handlers(WindowEntry& entry);
  void add_reload_keys(WindowEntry& entry);
  void add_scripts_then_navigate(WindowEntry& entry);
  void on_navigation_completed(WindowEntry& entry, const std::string& url, bool success,
                               quorvane::webview2::COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status);
  void finish_load(WindowEntry& entry, const std::string& url, std::optional<PageLoadFailure> failure);
  void expect_relay_hello(WindowEntry& entry, const std::string& url);
  void navigate(WindowEntry& entry, const std::string& url);
  void on_web_message(WindowEntry& entry, quorvane::webview2::ICoreWebView2* sender,
                      quorvane::webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
  void post_to_page(WindowEntry& entry, const nlohmann::json& message);
  void on_new_window_requested(WindowEntry& entry, quorvane::webview2::ICoreWebView2NewWindowRequestedEventArgs* args);
  void scripts_added(WindowEntry& entry);
  void add_script(WindowEntry& entry, const std::string& script, bool relay);
  void on_process_failed(WindowEntry& entry, quorvane::webview2::COREWEBVIEW2_PROCESS_FAILED_KIND kind, std::string why);
  WebProcessEnded page_gone(WindowEntry& entry, std::string why, const std::string& reason);
  void tell_page_gone(WindowEntry& entry, const WebProcessEnded& ended);
  // `handed_over_then` runs once the web view is the request's, before the request goes on.
  static bool answer_opener(NativeOpener& opener, quorvane::webview2::ICoreWebView2* new_window,
                            const std::function<void()>& handed_over_then = {});
  std::string relay_script(const std::string& token) const;

  // win32_downloads.cpp: downloads go where the shell's decision says.
  // The Download folder the options name, else the user's (the Downloads known folder).
  std::filesystem::path download_folder() const;
  void on_download_starting(WindowEntry& entry, quorvane::webview2::ICoreWebView2DownloadStartingEventArgs* args);
  void ask_where_to_save(WindowEntry& entry, quorvane::webview2::ICoreWebView2DownloadStartingEventArgs* args,
                         const ComPtr<quorvane::webview2::ICoreWebView2DownloadOperation>& operation,
                         const std::filesystem::path& proposed);
  void place_download(WindowEntry& entry, quorvane::webview2::ICoreWebView2DownloadStartingEventArgs* args,
                      const ComPtr<quorvane::webview2::ICoreWebView2DownloadOperation>& operation,
                      const std::filesystem::path& file);
  // Destinations of downloads under way (their file may not be there yet).
  DownloadFilesUnderWay download_files_;

  // win32_schemes.cpp
  void add_scheme_filters(WindowEntry& entry);
  void on_resource_requested(quorvane::webview2::ICoreWebView2WebResourceRequestedEventArgs* args);

  BackendOptions options_;
  DWORD ui_thread_ = 0;
  bool com_initialised_ = false;
  std::optional<std::string> icon_problem_;
  std::optional<webview2::RuntimeLocation> runtime_;
  PageCallHandler page_call_handler_;
  // The runtime puts its own question to the person; the policy says which documents it may.
  PermissionPolicy permission_policy_;
  std::vector<std::string> page_scripts_;
  std::map<std::string, SchemeHandler, std::less<>> schemes_;
  std::set<std::string, std::less<>> own_schemes_;
  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows_;
  std::vector<WindowObserver> observers_;
  std::function<void()> session_end_;

  // The environment every window's web view is made in, asked for with the first window.
  enum class EnvironmentState { NotAsked, Creating, Ready };
  EnvironmentState environment_state_ = EnvironmentState::NotAsked;
  // How often in a row the environment failed to be made.
  int environment_failures_ = 0;
  // The next environment comes from the runtime found anew (the machine's may have changed).
  bool find_runtime_again_ = false;
  // A newer runtime was announced and is switched to at the next moment without a print.
  bool runtime_switch_due_ = false;
  bool runtime_switch_retry_posted_ = false;
  // Page calls not answered yet, of every window (counted from any thread).
  std::shared_ptr<std::atomic<std::size_t>> calls_under_way_ = std::make_shared<std::atomic<std::size_t>>(0);
  ComPtr<quorvane::webview2::ICoreWebView2Environment> environment_;

  // Work for the UI thread from any thread: a queue, and a message to the task window that
  // says it is not empty.
  HWND task_window_ = nullptr;
  // The named mutex of the session that says this copy runs (claim_instance); a later start
  // finds the task window by its class and title (the application id) and posts it
  // STARTED_AGAIN, which runs on_started_again_.
  HANDLE instance_mutex_ = nullptr;
  std::function<void()> on_started_again_;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  bool loop_ended_ = false;  // under tasks_mutex_
  bool loop_running_ = false;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR next_timer_ = 1;
};

}  // namespace win32
}  // namespace quorvane::platform
