// A test double of the shell backend: no display, no web engine. Tests create windows through
// the real AppHandle, then fire page loads, title changes and new-window requests, and script
// what the native web view does when an action runs on the "UI thread".
//
// The UI thread is the test's own thread: tasks posted from other threads queue up until the
// test calls pump() or run_until().
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/shell/shell.h"
#include "support/scripted_print.h"

namespace quorvane::platform {

// What a NativeWebView is in tests: the window it belongs to and a script of native results.
struct NativeWebView {
  std::string label;
  // How this web view prints (see tests/support/scripted_print.h).
  std::shared_ptr<testing::PrintScript> print_script;
  // Set by a test to see or answer what an action does with the web view.
  std::function<void(NativeWebView&)> on_action;
};

}  // namespace quorvane::platform

namespace quorvane::testing {

class FakeBackend : public platform::ShellBackend {
 public:
  std::string description() const override { return "the test double"; }
  struct FakeWindow {
    platform::WindowSettings settings;
    std::string title;
    bool closed = false;
    platform::NativeWebView native;
    // What window_geometry() reports: at first the size and place the window was made with.
    platform::WindowGeometry geometry;
  };

  // ---- ShellBackend ----
  Result<platform::InstanceClaim> claim_instance(const std::string& app_id,
                                                 std::function<void()> on_started_again) override {
    events.push_back("claim " + app_id);
    started_again = std::move(on_started_again);
    return instance_claim;
  }
  void release_instance() override { events.push_back("release instance"); }
  Result<void> reach_running_copy(const std::string& app_id, std::chrono::milliseconds deadline) override {
    events.push_back("reach " + app_id);
    return reach_running ? reach_running(deadline) : fail(std::string("not reachable"));
  }
  Result<void> start(const platform::BackendOptions& options) override;
  Result<void> register_uri_scheme(const std::string& scheme, platform::SchemeHandler handler) override;
  std::optional<std::string> window_icon_problem() const override { return icon_problem; }
  void set_page_call_handler(PageCallHandler handler) override;
  void add_page_script(const std::string& script) override;
  bool send_channel_message(const std::string& label, std::uint64_t page_life, std::uint64_t channel,
                            const nlohmann::json& message) override;
  Result<void> load_url(const std::string& label, const std::string& url) override;
  Result<void> open_with_default_handler(const std::string& url) override;
  Result<void> window_action(const std::string& label, platform::WindowAction action) override;
  Result<platform::WindowState> window_state(const std::string& label) override;
  void run_event_loop() override;
  bool post_to_ui(std::function<void()> task) override;
  void post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  bool on_ui_thread() const override;
  void add_network_observer(std::function<bool()> on_network_back) override;
  void set_session_end_handler(std::function<void()> handler) override { session_end = std::move(handler); }
  void keep_engine_group_ready(const std::string& group) override { ready_engine_groups.push_back(group); }
  void set_permission_policy(platform::PermissionPolicy policy) override { permission_policy = std::move(policy); }
  void set_download_opener(FileOpener opener) override { download_opener = std::move(opener); }
  Result<void> create_window(platform::WindowSettings settings) override;
  bool has_window(const std::string& label) const override;
  Result<void> close_window(const std::string& label) override;
  Result<void> set_window_title(const std::string& label, const std::string& title) override;
  void with_native_webview(const std::string& label, const platform::NativeWebViewAction& action) override;
  void add_window_observer(platform::WindowObserver observer) override;
  Result<platform::WindowGeometry> window_geometry(const std::string& label) override;
  Result<void> set_window_geometry(const std::string& label, const platform::WindowGeometry& geometry,
                                   std::uint32_t properties) override;
  std::vector<platform::MonitorArea> monitors() override { return monitor_areas; }
  Result<void> launch_detached(const std::string& program, const std::vector<std::string>& arguments) override;
  void exit_process(int code) override { exit_codes.push_back(code); }

  // ---- what tests use ----
  // Drops the hooks of windows marked closed (see fake_backend.cpp).
  void forget_hooks_of_closed_windows();
  // Runs queued UI tasks until none is left.
  void pump();
  // Runs queued UI tasks as they come until `done` holds or `timeout` passes; true if it held.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  void fire_page_load(const std::string& label, platform::PageLoadEvent::Kind kind, const std::string& url = "",
                      bool failed = false);
  void fire_load_failed(const std::string& label, const platform::PageLoadFailure& failure);
  // F5: true when the window's hook took it (else the page would be reloaded as usual).
  bool fire_reload_requested(const std::string& label);
  // The desktop reports the network back.
  void fire_network_back();
  // Timers set with post_to_ui_after, in order, as (delay, task); time never passes by itself:
  // run_timers() runs the ones set so far (as if their time had come) and removes them.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  void run_timers();
  void fire_title(const std::string& label, const std::string& title);
  platform::NewWindowAnswer fire_new_window(const std::string& label, platform::NewWindowRequest request);
  // Observers hear of `event` for `label` and nothing else happens (a close request that the
  // backend holds back, say).
  void fire_window_event(const std::string& label, platform::WindowEvent event) { notify(event, label); }
  // The window system changed a window: its geometry becomes `now` and observers hear of it.
  void change_window(const std::string& label, const platform::WindowGeometry& now);
  platform::SchemeResponse request_scheme(const std::string& scheme, const platform::SchemeRequest& request);

  // Windows ever created, by label (closed ones stay, marked closed).
  std::map<std::string, FakeWindow> windows;
  // Order of events the backend saw: "start", "scheme:NAME", ...
  std::vector<std::string> events;
  std::map<std::string, platform::SchemeHandler> schemes;
  PageCallHandler page_call_handler;
  std::vector<std::string> page_scripts;
  // Channel messages sent, as (label, channel, message).
  std::vector<std::tuple<std::string, std::uint64_t, nlohmann::json>> channel_messages;
  // URLs handed to the desktop; a set failure text makes the hand-over fail.
  std::vector<std::string> opened_urls;
  std::optional<std::string> refuse_open;
  std::vector<std::pair<std::string, platform::WindowAction>> window_actions;

  // Sends a page call as the bridge would, and returns the answer once it comes (pumping the
  // UI queue meanwhile): (ok, value).
  std::pair<bool, nlohmann::json> call(const std::string& key, nlohmann::json args, const std::string& window,
                                       const std::string& document_url, bool served_locally = false);
  platform::BackendOptions options;
  // When set, create_window fails with this text.
  std::optional<std::string> refuse_windows;
  std::optional<std::string> refuse_start;
  // What claim_instance answers, and the running copy's handler of a later start it was given.
  Result<platform::InstanceClaim> instance_claim = platform::InstanceClaim::Only;
  std::function<void()> started_again;
  // What reach_running_copy answers (when unset: the copy cannot be reached).
  std::function<Result<void>(std::chrono::milliseconds deadline)> reach_running;
  // What window_icon_problem() reports.
  std::optional<std::string> icon_problem;
  // What the application handed over: its session-end handler, the engine groups it keeps
  // ready, its permission policy and its download opener.
  std::function<void()> session_end;
  std::vector<std::string> ready_engine_groups;
  platform::PermissionPolicy permission_policy;
  FileOpener download_opener;
  // Called by with_native_webview for each action, if set.
  std::function<void(platform::NativeWebView&)> on_webview_action;
  bool loop_gone = false;
  // The print script every window's web view gets (shared, so tests can read what it saw).
  std::shared_ptr<PrintScript> print_script = std::make_shared<PrintScript>();
  // Called on the UI thread right after each window is created.
  std::function<void(const std::string& label)> on_window_created;
  // Labels of windows in the order they were created.
  std::vector<std::string> created_order;
  // What monitors() reports (physical pixels).
  std::vector<platform::MonitorArea> monitor_areas;
  // URLs loaded into windows by load_url, as (label, url).
  std::vector<std::pair<std::string, std::string>> loaded_urls;
  // The current life of each window's page (see PageCall::page_life); messages for another
  // life are dropped.
  std::map<std::string, std::uint64_t> page_lives;
  // The engine process of a window's page ended: its page begins a new life, then the
  // window's hook hears of it.
  void fire_web_process_ended(const std::string& label, const std::string& reason, const std::string& url,
                              bool exceeded_memory_limit = false);
  // A window that keeps its first document refused a navigation to `url`.
  void fire_navigation_refused(const std::string& label, const std::string& url);
  // Programs launched (program first, then its arguments), and exit codes asked for.
  std::vector<std::vector<std::string>> launches;
  std::optional<std::string> refuse_launch;
  std::vector<int> exit_codes;
  // set_window_geometry calls, as (label, geometry, properties).
  std::vector<std::tuple<std::string, platform::WindowGeometry, std::uint32_t>> geometry_changes;

 private:
  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> tasks_;
  std::thread::id ui_thread_ = std::this_thread::get_id();
  std::vector<platform::WindowObserver> observers_;
  std::vector<std::function<bool()>> network_observers_;
  void notify(platform::WindowEvent event, const std::string& label);
};

}  // namespace quorvane::testing
