// The web-view application shell: an application builder with services, private URI schemes,
// a setup hook and a command handler; build-and-run with an event loop that ends when the
// last window closes. A backend (GTK/WebKitGTK now, others later) implements ShellBackend;
// everything above it is toolkit-neutral.
//
//   AppBuilder builder(make_default_backend());
//   builder.add_service(std::make_unique<LogService>(...))
//          .register_uri_scheme("quorprint", serve_print_document)
//          .set_setup_hook(setup_main_window)
//          .set_command_handler(dispatch_command);
//   auto app = builder.build(options, context);   // services initialised in order
//   if (!app) fatal(...);
//   app->run();                                   // until the last window closes
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/async.h"
#include "platform/downloads/download_limits.h"
#include "platform/embedded.h"
#include "platform/permissions/page_permissions.h"
#include "platform/result.h"
#include "platform/shell/bridge.h"
#include "platform/shell/scheme.h"
#include "platform/shell/window.h"
#include "platform/shell/window_geometry.h"
#include "platform/shell/window_placement.h"

namespace quorvane::platform {

// Base of the program's application context (its configuration), reachable from the handle.
struct AppContextBase {
  virtual ~AppContextBase() = default;
};

// 30 s: far past a slow page's pause (the runtime's first report comes after some seconds of
// no answer), short enough that a desk is not left with a frozen page for long.
inline constexpr std::chrono::milliseconds PAGE_UNRESPONSIVE_LIMIT{30000};

struct BackendOptions {
  std::string app_id;
  std::string app_name;
  std::string app_version;
  // The package this build makes: an installed copy finds its own files (Linux: the web
  // engine's part of the shell) under <prefix>/lib/<package_name>/.
  std::string package_name;
  // Development builds: accept any TLS certificate presented by a loopback host.
  bool trust_loopback_certificates = false;
  // Tests: the engine offers made-up camera and microphone devices (a machine without any
  // would have every request for them refused before it is asked).
  bool stand_in_capture_devices = false;
  // What a download leaves free on its disk at least (it stops, failed, before that). Tests
  // raise it.
  std::uint64_t download_free_space_margin = DOWNLOAD_FREE_SPACE_MARGIN;
  // The folder downloads are saved into; empty: the user's Download folder. Tests give their own.
  std::filesystem::path download_folder;
  // Development builds: the engine's developer tools can be opened.
  bool developer_tools = false;
  // How long a page may go without answering before its process counts as ended (Windows: the
  // runtime reports a hung page again and again but never ends its process). Tests shorten it.
  std::chrono::milliseconds page_unresponsive_limit{PAGE_UNRESPONSIVE_LIMIT};
  // PNG images for the default window icon, any sizes.
  std::vector<EmbeddedFile> window_icon_images;
  // The origins whose documents may ask the application's own schemes for resources with an
  // Origin header (fetch, POST, module scripts, fonts): the site's and the schemes' own. Windows
  // hands them to the runtime, which refuses every other origin such requests.
  std::vector<std::string> own_scheme_allowed_origins;
};

enum class WindowAction { Minimize, Focus, ToggleMaximize };

// What a page may learn about its own window. Sizes and positions in physical pixels.
struct WindowState {
  std::string title;
  bool maximized = false;
  bool minimized = false;
  bool focused = false;
  bool visible = false;
  int inner_width = 0, inner_height = 0, outer_width = 0, outer_height = 0;
  int inner_x = 0, inner_y = 0, outer_x = 0, outer_y = 0;
  double scale_factor = 1;
};

// What ShellBackend::claim_instance found.
enum class InstanceClaim {
  Only,         // this process holds the application id: it runs the application
  AnotherRuns,  // another copy holds it and has been told of this start: this process ends
};

// What a toolkit must provide. Methods marked "UI thread" are only called there. Every operation
// is pure: a backend that leaves one out does not build, and one that cannot do something says so
// in its own implementation.
class ShellBackend : public std::enable_shared_from_this<ShellBackend> {
 public:
  virtual ~ShellBackend() = default;

  // One running copy per desktop session: claims `app_id` for this process, before the
  // toolkit is brought up and before anything of the application (its log, its window state)
  // is opened. When another copy holds it, that copy is told of this start and AnotherRuns
  // comes back. In the copy that holds it, `on_started_again` runs on the UI thread for each
  // later start. An error: uniqueness cannot be had here (no session to ask); the caller runs
  // as the only copy. Called at most once, on the thread that runs the event loop.
  virtual Result<InstanceClaim> claim_instance(const std::string& app_id, std::function<void()> on_started_again) = 0;
  // Another copy holds this user's files (it keeps their lock) and so runs: tells it of this
  // start, as claim_instance does when it answers AnotherRuns, waiting at most `deadline` for
  // that copy to take the message. An error: the copy could not be reached in time (it hangs,
  // it is stopped, or it runs where this start cannot reach it); nothing was shown. Called
  // instead of claim_instance, before the toolkit is brought up.
  virtual Result<void> reach_running_copy(const std::string& app_id, std::chrono::milliseconds deadline) = 0;
  // Gives the application id up before this process ends, so that a copy it starts (the new
  // version after an update) is the only one at once, not a later start of this one (UI thread).
  virtual void release_instance() = 0;
  // Brings the toolkit up; an error fails the application build.
  virtual Result<void> start(const BackendOptions& options) = 0;
  virtual Result<void> register_uri_scheme(const std::string& scheme, SchemeHandler handler) = 0;
  // Why the default window icon could not be made from BackendOptions::window_icon_images, or
  // nothing when it was. Known once start() has returned.
  virtual std::optional<std::string> window_icon_problem() const = 0;
  // The toolkit and web engine this backend runs on, with their versions where known
  // ("GTK 3.24.38 with WebKitGTK 2.50.6"): the start-up record names it.
  virtual std::string description() const = 0;
  // Every page call of every application window goes here (UI thread); the handler answers
  // through the resolver, now or later, from any thread.
  using PageCallHandler = std::function<void(PageCall call, CommandResolver resolver)>;
  virtual void set_page_call_handler(PageCallHandler handler) = 0;
  // A script run in the top document of every window before the page's own scripts.
  virtual void add_page_script(const std::string& script) = 0;
  // Hands a message to a channel of the page in its `page_life` (PageCall::page_life); false
  // when the window, that life of its page, or the loop is gone. Any thread.
  virtual bool send_channel_message(const std::string& label, std::uint64_t page_life, std::uint64_t channel,
                                    const nlohmann::json& message) = 0;
  // Hands a URL, unchanged and as one argument, to the desktop's default handler for its scheme.
  virtual Result<void> open_with_default_handler(const std::string& url) = 0;
  // Runs the event loop until the last window has closed. UI thread.
  virtual void run_event_loop() = 0;
  // What ends the application when the desktop session ends it (SIGTERM at logout or shutdown,
  // SIGHUP, SIGINT, the display connection lost): the backend calls it on the UI thread, as a
  // normal exit, instead of letting the process die. Set before the loop runs.
  virtual void set_session_end_handler(std::function<void()> handler) = 0;
  // Queues `task` for the UI thread; false when the event loop is gone.
  virtual bool post_to_ui(std::function<void()> task) = 0;
  // Runs `task` on the UI thread once `delay` has passed (UI thread).
  virtual void post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual bool on_ui_thread() const = 0;
  // `on_network_back` is called on the UI thread each time the desktop reports a network
  // available again, as long as it returns true (UI thread).
  // A backend that cannot hear of the network keeps no observer (the callers retry on their own
  // timers too); it says so in its implementation.
  virtual void add_network_observer(std::function<bool()> on_network_back) = 0;
  // Keeps an engine process of windows of `group` (WindowSettings::engine_group) started and
  // ready from now on, so that the group's next window does not wait for one to start; a
  // process the group's windows used is replaced by a fresh one once they are gone (UI thread).
  // Engines whose processes are not the program's to keep say so in their implementation.
  virtual void keep_engine_group_ready(const std::string& group) = 0;

  // What the program says to a page's permission requests (notifications, the camera, ...);
  // without a policy every request is refused. Set before the first window (UI thread).
  virtual void set_permission_policy(PermissionPolicy policy) = 0;
  // How the window that shows a download opens its file or folder (a file: URL) when asked to
  // (UI thread).
  using FileOpener = std::function<Result<void>(const std::string& file_url)>;
  virtual void set_download_opener(FileOpener opener) = 0;

  // Window operations, UI thread. Errors carry the toolkit's display text.
  // create_window is only given labels no open window has (AppHandle checks).
  virtual Result<void> create_window(WindowSettings settings) = 0;
  virtual bool has_window(const std::string& label) const = 0;
  virtual Result<void> close_window(const std::string& label) = 0;
  virtual Result<void> set_window_title(const std::string& label, const std::string& title) = 0;
  virtual void with_native_webview(const std::string& label, const NativeWebViewAction& action) = 0;
  virtual Result<void> window_action(const std::string& label, WindowAction action) = 0;
  virtual Result<WindowState> window_state(const std::string& label) = 0;

  // Loads `url` in the window (UI thread).
  virtual Result<void> load_url(const std::string& label, const std::string& url) = 0;
  // Starts a program (an installer) detached from this process, with its arguments passed
  // as they are (no shell between). Any thread.
  virtual Result<void> launch_detached(const std::string& program, const std::vector<std::string>& arguments) = 0;
  // Ends the process at once with `code` (a test double may only record it and return).
  virtual void exit_process(int code) = 0;

  // For the window-state service, UI thread. Tells `observer` about every window's life.
  virtual void add_window_observer(WindowObserver observer) = 0;
  virtual Result<WindowGeometry> window_geometry(const std::string& label) = 0;
  // Applies the properties of `geometry` that `properties` names (StateFlags bits); a window
  // that is not shown yet opens that way.
  virtual Result<void> set_window_geometry(const std::string& label, const WindowGeometry& geometry,
                                           std::uint32_t properties) = 0;
  // The connected monitors, in physical pixels.
  virtual std::vector<MonitorArea> monitors() = 0;
};

// The default backend of this platform.
std::shared_ptr<ShellBackend> make_default_backend();

// Shared by every handle; lives as long as the application.
struct AppState;

// The application as handlers see it. Cheap to copy; usable from any thread unless noted.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  template <class Context>
  const Context& context() const {
    return static_cast<const Context&>(context_base());
  }
  // UI thread.
  Result<WindowHandle> create_window(WindowSettings settings) const;
  WindowHandle window(const std::string& label) const;
  // Queues `task` for the UI thread; false when the event loop is gone.
  bool run_on_ui_thread(std::function<void()> task) const;
  // Runs `task` on the UI thread after `delay` (UI thread).
  void run_on_ui_thread_after(std::chrono::milliseconds delay, std::function<void()> task) const;
  Runtime& runtime() const;
  const std::string& app_id() const;
  const BackendOptions& options() const;
  ShellBackend& backend() const;
  // Adds a script to the top document of every window, before the page's own scripts.
  void add_page_script(const std::string& script) const;
  // Ends the application at once (UI thread): the services' exit hooks run (unless they have
  // run already), then the process exits with `code`.
  void exit(int code) const;

  // "plugin:<service>|<command>" for every command of every registered service.
  std::vector<std::string> service_command_keys() const;

  // The registered service of type T, or nullptr.
  template <class T>
  T* service() const {
    for (auto* s : services()) {
      if (auto* typed = dynamic_cast<T*>(s)) return typed;
    }
    return nullptr;
  }

 private:
  const AppContextBase& context_base() const;
  std::vector<class Service*> services() const;
  std::shared_ptr<AppState> state_;
};

// The application handle of an invocation.
inline AppHandle app_of(const CommandInvocation& invocation) { return AppHandle(invocation.app); }

// A service (plugin) of the shell: initialised in registration order when the app is built.
class Service {
 public:
  virtual ~Service() = default;
  // The name under which pages address it ("plugin:" + name + "|" + command).
  virtual std::string name() const = 0;
  virtual Result<void> initialise(const AppHandle& app) = 0;
  // The commands the service serves to pages; the router hands it no other.
  virtual std::span<const std::string_view> commands() const { return {}; }
  // A page call "plugin:<name>|<command>" that passed the access check, for one of commands().
  // True when the service took it (it then answers the invocation itself).
  virtual bool handle_command(const std::string& command, CommandInvocation& invocation) {
    (void)command;
    (void)invocation;
    return false;
  }
  // Called on the UI thread, in registration order, once, when the application ends normally:
  // the event loop has ended, an exit was asked for, or the session ended it (never after a
  // fatal error).
  virtual void on_exit(const AppHandle& app) { (void)app; }
};

using SetupHook = std::function<Result<void>(const AppHandle&)>;

class App {
 public:
  explicit App(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  AppHandle handle() const { return AppHandle(state_); }
  // Runs the setup hook, then the event loop until the last window closes, then the
  // services' exit hooks. A setup hook error is fatal: "Failed to setup app: {}".
  void run();

 private:
  std::shared_ptr<AppState> state_;
};

class AppBuilder {
 public:
  explicit AppBuilder(std::shared_ptr<ShellBackend> backend);
  ~AppBuilder();

  AppBuilder& add_service(std::unique_ptr<Service> service);
  AppBuilder& register_uri_scheme(std::string scheme, SchemeHandler handler);
  AppBuilder& set_setup_hook(SetupHook hook);
  AppBuilder& set_command_handler(CommandHandler handler);
  AppBuilder& set_access_check(AccessCheck check);
  // What has been registered, in order: service names, and "scheme:NAME" for schemes.
  std::vector<std::string> registrations() const;

  // Starts the backend, then initialises the services and registers the schemes in the
  // order they were added. The first failure is returned.
  Result<App> build(BackendOptions options, std::shared_ptr<const AppContextBase> context);

 private:
  struct Registration;
  std::shared_ptr<ShellBackend> backend_;
  std::vector<Registration> registrations_;
  SetupHook setup_hook_;
  CommandHandler command_handler_;
  AccessCheck access_check_;
};

}  // namespace quorvane::platform
