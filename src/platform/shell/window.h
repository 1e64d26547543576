// Web-view windows: the settings a window is created with, its hooks, and a handle through
// which any thread can act on it.
//
//   WindowSettings s;
//   s.label = "main";
//   s.content = WindowContent::external("https://example.com/club");
//   s.title = "Quorvane";
//   s.inner_size = {1440, 900};
//   auto window = app.create_window(std::move(s));   // UI thread only
//   window->close();                                 // any thread
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/result.h"
#include "platform/url/url.h"

namespace quorvane::platform {

class ShellBackend;

// Logical (device-independent) pixels.
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// What a window first loads: a web URL, or a URL of one of the application's own schemes.
struct WindowContent {
  enum class Kind { External, OwnScheme };
  Kind kind = Kind::External;
  std::string url;

  static WindowContent external(std::string url) { return {Kind::External, std::move(url)}; }
  static WindowContent own_scheme(std::string url) { return {Kind::OwnScheme, std::move(url)}; }
};

// The browser environment of a window that asked for a new window; a window created in it
// can be handed back to the opener as the target of its request. Opaque outside the backend.
struct NativeOpener;
using OpenerEnvironment = std::shared_ptr<NativeOpener>;

// The native web view of one window, lent to a one-shot action on the UI thread.
// Opaque outside the backend; the print adapter is made from it.
struct NativeWebView;

class WindowHandle;

struct NewWindowRequest {
  Url url;
  std::optional<LogicalSize> size;
  std::optional<LogicalPosition> position;
  OpenerEnvironment opener;
};

struct NewWindowDeny {};
using NewWindowAnswer = std::variant<NewWindowDeny, WindowHandle>;

struct PageLoadEvent {
  // Committed: the load's document has replaced the window's previous one (`url` is the URL it
  // committed with, after any redirect); it comes between Started and Finished.
  enum class Kind { Started, Committed, Finished };
  Kind kind = Kind::Finished;
  std::string url;
  // A Finished load that failed (see PageLoadFailure): nothing of the page was shown.
  bool failed = false;
};

// A page of the window could not be loaded: why, as far as the window's engine can tell.
struct PageLoadFailure {
  enum class Kind {
    NoNetwork,              // the network is down or unreachable
    NameNotFound,           // the host name did not resolve
    NotAnswering,           // refused, reset or timed out
    CertificateNotTrusted,  // the server's certificate did not pass the check
    Other,
  };
  Kind kind = Kind::Other;
  std::string url;     // the page that failed
  std::string detail;  // the engine's own words, for the log
  // Whether the desktop says a network is available.
  bool network_available = true;
};

// The window features of a new-window request (window.open's feature string).
struct RequestedFeatures {
  std::optional<LogicalSize> size;
  std::optional<LogicalPosition> position;
};

// The engine process that ran a window's page ended (a crash, the system killing it when memory
// ran out): the window shows nothing until a page is loaded again.
struct WebProcessEnded {
  std::string reason;  // in words: "crashed", "exceeded its memory limit", ...
  std::string url;     // the window's last committed page (empty when it had none)
  // The engine ended it for the memory it took.
  bool exceeded_memory_limit = false;
};

using NewWindowHook = std::function<NewWindowAnswer(const NewWindowRequest&)>;
using TitleHook = std::function<void(const WindowHandle&, const std::string& title)>;
using PageLoadHook = std::function<void(const WindowHandle&, const PageLoadEvent&)>;
using WebProcessHook = std::function<void(const WindowHandle&, const WebProcessEnded&)>;
using LoadFailedHook = std::function<void(const WindowHandle&, const PageLoadFailure&)>;
// A window that keeps its first document refused a navigation of its page to `url`.
using NavigationRefusedHook = std::function<void(const WindowHandle&, const std::string& url)>;
// The person at the window asked for its page again (F5, Ctrl+R): true when the hook took care
// of it, false to have the page reloaded as usual.
using ReloadHook = std::function<bool(const WindowHandle&)>;
// Runs on the UI thread with the window's web view, or with the reason it is not there.
using NativeWebViewAction = std::function<void(Result<NativeWebView*>)>;

// What the program (or, through it, a page) is told of a window's life. Every backend keeps a
// window's hooks as this one type and calls them through call_hook (window_hooks.h), which
// records what escapes a hook instead of dropping it.
struct WindowHooks {
  NewWindowHook on_new_window;
  TitleHook on_title_changed;
  PageLoadHook on_page_load;
  WebProcessHook on_web_process_ended;
  // A load of the window's page failed (not one the window cancelled itself). When set, the
  // engine shows no error page of its own.
  LoadFailedHook on_load_failed;
  ReloadHook on_reload_requested;
  NavigationRefusedHook on_navigation_refused;
};

struct WindowSettings : WindowHooks {
  std::string label;
  WindowContent content;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  std::optional<LogicalPosition> position;
  bool centred = false;
  // Shrinks the window at creation to fit the monitor's work area less this margin.
  std::optional<LogicalSize> keep_inside_margin;
  bool decorations = true;
  bool visible = true;
  // Shown as far as its page can tell, but never where anyone sees it (a print window): never
  // activated, never brought onto a screen. A backend whose engine renders a window's page
  // without showing it does not show the window; one that must show it shows it at its
  // position, which the caller puts outside every screen.
  bool out_of_sight = false;
  bool skip_taskbar = false;
  bool always_below = false;
  OpenerEnvironment opener;
  // Windows of one non-empty group share one web engine process of their own (windows that
  // load their own content); empty: a process of the window's own.
  std::string engine_group;
  // The window shows one document only (a print window): once its first document has
  // committed, every navigation of its main frame (a refresh, a script or form sending it
  // elsewhere, a reload) is refused and reported to on_navigation_refused; moves within the
  // document (a fragment) stay. Redirects of the first load are not refused.
  bool keeps_first_document = false;
  // A window made for an opener's request, on an engine that tells the request's window
  // features only once the window is about to be shown: called then, before it is first
  // shown, to settle the geometry (size, position, centring, fitting) from those features.
  std::function<void(WindowSettings& geometry, const RequestedFeatures& features)> on_requested_features;
};

// A window named by its label. Copyable and usable from any thread: operations are carried
// to the UI thread, and fail once the window or the event loop is gone.
class WindowHandle {
 public:
  WindowHandle() = default;
  WindowHandle(std::string label, std::weak_ptr<ShellBackend> backend)
      : label_(std::move(label)), backend_(std::move(backend)) {}

  const std::string& label() const { return label_; }

  // The ordinary close request, as a window manager would make it.
  Result<void> close() const;
  Result<void> set_title(std::string title) const;
  Result<void> load(std::string url) const;
  // Runs `action` once on the UI thread with the window's native web view. When the
  // request cannot be delivered, the error is returned and `action` is not run.
  Result<void> run_with_webview(NativeWebViewAction action) const;

 private:
  std::string label_;
  std::weak_ptr<ShellBackend> backend_;
};

}  // namespace quorvane::platform
