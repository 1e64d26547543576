// Each window's WebView2: the environment they share, the controller made in the window, the
// scripts every document gets before the page's own, navigation and titles, and the bridge —
// page calls arriving as web messages, answered with web messages.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>

#include "texts/log_records.h"
#include "platform/bridge/page_relay.h"
#include "platform/folders/folders.h"
#include "platform/logging/logging.h"
#include "platform/process/fatal.h"
#include "platform/shell/reload_keys.h"
#include "platform/win32/webview2/environment_options.h"
#include "platform/win32/webview2/runtime_loader.h"
#include "platform/win32/win32_shell.h"
#include "platform/win32_text/win32_text.h"

namespace quorvane::platform::win32 {

namespace {

using namespace quorvane::webview2;
using webview2::make_callback;

// The relay of a window's documents: it lives in the page's own world (WebView2 has no other for
// scripts added this way), so the token is kept in its closure, and the channel it posts through
// is taken before any page script runs. Frames get nothing: their messages would not reach the
// shell anyway. It says hello once it has the channel: a document whose hello never comes has
// no chrome.webview (see RELAY_HELLO_WAIT).
constexpr const char* RELAY_TEMPLATE = R"JS(if (window === window.top) (() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const token = "@TOKEN@";
  const post = webview.postMessage.bind(webview);
  post({ quorvane: 'hello' });
  const send = (name, detail) => document.dispatchEvent(new CustomEvent(name, { detail: JSON.stringify(detail) }));
  webview.addEventListener('message', (event) => {
    const m = event.data;
    if (m === null || typeof m !== 'object') return;
    if (m.quorvane === 'answer') send('quorvane:answer', { id: m.id, ok: m.ok, value: m.value });
    else if (m.quorvane === 'channel') send('quorvane:channel', { channel: m.channel, message: m.message });
  });
  document.addEventListener('quorvane:invoke', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    event.preventDefault();
    post({ token, id: call.id, key: call.key, args: call.args });
  });
})();)JS";

// The application's page scripts are for top documents only, as on every engine.
std::string top_document_only(const std::string& script) { return "if (window === window.top) {\n" + script + "\n}"; }

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PageLoadFailure::Kind failure_kind(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID: return PageLoadFailure::Kind::CertificateNotTrusted;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED: return PageLoadFailure::Kind::NameNotFound;
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED: return PageLoadFailure::Kind::NoNetwork;
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT: return PageLoadFailure::Kind::NotAnswering;
    default: return PageLoadFailure::Kind::Other;
  }
}

// The statuses that say the site could not be reached at all (no answer came): the only
// failed navigations that are an outage. The rest (a cancelled or replaced navigation, a
// redirect the runtime refused, credentials asked for, "unknown") leave the page as it is.
bool is_network_failure(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED: return true;
    default: return false;
  }
}

// How long a failed navigation waits for the runtime to say it was a download instead (its
// DownloadStarting comes after NavigationCompleted).
constexpr std::chrono::milliseconds DOWNLOAD_NOTICE_WAIT{500};

// The relay's hello, as the runtime hands it over (WebMessageAsJson of the object it posts).
constexpr std::string_view RELAY_HELLO = R"({"quorvane":"hello"})";
// How long after its navigation has completed a document's relay may take to say hello. The
// relay runs before the page's own scripts, at the document's creation, so its hello comes
// before the navigation completes; one that has not come by then never will: the document has
// no chrome.webview (pop-ups and group policies, MicrosoftEdge/WebView2Feedback#1144, #2967,
// #1890, a runtime regression #5396, #5449), and every call of its page is refused.
constexpr std::chrono::milliseconds RELAY_HELLO_WAIT{3000};

// How often a window's web view is asked for before the window is given up, each time from a
// new environment (the ICoreWebView2Environment reference, CreateCoreWebView2Controller: "The app
// should retry CreateCoreWebView2Controller upon failure, unless the error code is
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE). When the app retries ... it is recommended that the
// app restarts from creating a new WebView2 Environment"):
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment
constexpr int WEB_VIEW_ATTEMPTS = 3;
// The longest wait between two asks for an environment that keeps failing.
constexpr std::chrono::seconds LONGEST_ENVIRONMENT_WAIT{30};
// How long a switch to a newer runtime waits for the old browser process to let go of the
// user data folder (BrowserProcessExited) before it asks for the new environment anyway.
constexpr std::chrono::seconds OLD_BROWSER_EXIT_WAIT{10};
// How often a switch to a newer runtime looks again for a moment without a print.
constexpr std::chrono::seconds RUNTIME_SWITCH_RETRY{1};

// A page as a record names it: without its query and fragment (they may carry what a person
// typed or a session's key), and a data: document by its scheme alone (it is the document).
std::string page_for_record(const std::string& url) {
  if (url.rfind("data:", 0) == 0) return "data:…";
  return url.substr(0, url.find_first_of("?#"));
}

// The kinds of a permission request; none for the runtime's kinds without a name here
// (autoplay, sensors, several downloads, ...), which stay the runtime's own to handle.
std::vector<PermissionKind> permission_kinds(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS: return {PermissionKind::Notifications};
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION: return {PermissionKind::Geolocation};
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA: return {PermissionKind::Camera};
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE: return {PermissionKind::Microphone};
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ: return {PermissionKind::ClipboardRead};
    default: return {};
  }
}

}  // namespace

std::string Win32ShellBackend::relay_script(const std::string& token) const {
  std::string script = RELAY_TEMPLATE;
  script.replace(script.find("@TOKEN@"), 7, token);
  return script;
}

// Asked with the first window: the schemes are all registered by then, and they are part of
// the environment's options. Asked again (a browser process that ended, a web view that could
// not be made, a newer runtime), it comes from the runtime found anew: the one found at start
// may have been updated away ("If a WebView2 Runtime update happens, the version associated with
// a WebView2 Environment may have been removed", the reference above), and its client DLL is
// loaded from where the runtime is now.
Result<void> Win32ShellBackend::ensure_environment() {
  if (environment_state_ != EnvironmentState::NotAsked) return {};
  if (find_runtime_again_) {
    auto runtime = webview2::find_runtime(webview2::machine_facts());
    // No runtime at all any more: nothing can show a page again.
    if (!runtime) fatal_error("Failed to setup app: " + runtime.error());
    runtime_ = *runtime;
  }
  std::vector<webview2::OwnScheme> schemes;
  // Pages of the application's own schemes are secure contexts, as https pages are.
  for (const auto& name : own_schemes_) schemes.push_back({name, true, options_.own_scheme_allowed_origins});
  auto options = webview2::make_environment_options(std::move(schemes), runtime_->additional_browser_arguments);
  std::weak_ptr<ShellBackend> weak = weak_from_this();
  auto handler = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [weak](HRESULT result, ICoreWebView2Environment* environment) {
        if (auto self = weak.lock()) static_cast<Win32ShellBackend*>(self.get())->on_environment(result, environment);
        return S_OK;
      });
  // The machine's user data folder (environment or group policy) replaces the application's.
  const std::wstring user_data = runtime_->user_data_folder ? wide(*runtime_->user_data_folder)
                                                            : (local_data_dir(options_.app_id) / "WebView2").wstring();
  auto asked = webview2::create_environment(*runtime_, user_data, options.get(), handler.get());
  if (!asked) return asked;
  environment_state_ = EnvironmentState::Creating;
  return {};
}

// A new environment for the windows that wait for a web view, unless one is on its way or in
// already (`failed` names the one that failed them, which is not asked again).
void Win32ShellBackend::renew_environment(ICoreWebView2Environment* failed) {
  if (environment_state_ == EnvironmentState::Creating) return;
  if (environment_state_ == EnvironmentState::Ready && environment_.get() != failed) {
    make_waiting_web_views();
    return;
  }
  environment_ = {};
  environment_state_ = EnvironmentState::NotAsked;
  find_runtime_again_ = true;
  if (auto asked = ensure_environment(); !asked) ask_environment_later(asked.error());
}

// An environment that cannot be made while the shell runs is asked for again after a wait that
// grows with each failure; only a machine without any runtime ends the application.
void Win32ShellBackend::ask_environment_later(const std::string& why) {
  environment_state_ = EnvironmentState::Creating;  // nothing else asks meanwhile
  const auto wait = std::min<std::chrono::seconds>(
      LONGEST_ENVIRONMENT_WAIT, std::chrono::seconds(1LL << std::min(environment_failures_, 5)));
  ++environment_failures_;
  log(Level::Warn, records::ENVIRONMENT_ASKED_LATER, why, wait.count());
  std::weak_ptr<ShellBackend> weak = weak_from_this();
  post_to_ui_after(wait, [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto* backend = static_cast<Win32ShellBackend*>(self.get());
    backend->environment_state_ = EnvironmentState::NotAsked;
    backend->find_runtime_again_ = true;
    if (auto asked = backend->ensure_environment(); !asked) backend->ask_environment_later(asked.error());
  });
}

void Win32ShellBackend::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    const std::string why = "the WebView2 Runtime cannot create its environment: " + error_text(static_cast<DWORD>(result));
    // An environment whose creation fails is asked for once more at once, as the runtime's own
    // loader does, then again after a wait, each time from the runtime found anew.
    environment_state_ = EnvironmentState::NotAsked;
    find_runtime_again_ = true;
    if (environment_failures_ == 0) {
      ++environment_failures_;
      log(Level::Warn, records::ENVIRONMENT_ASKED_AGAIN, why);
      if (auto asked = ensure_environment(); !asked) ask_environment_later(asked.error());
      return;
    }
    ask_environment_later(why);
    return;
  }
  environment_failures_ = 0;
  environment_ = ComPtr<ICoreWebView2Environment>::copy(environment);
  environment_state_ = EnvironmentState::Ready;
  // A newer runtime installed meanwhile is switched to (see switch_runtime_when_idle).
  std::weak_ptr<ShellBackend> weak = weak_from_this();
  EventRegistrationToken token{};
  environment->add_NewBrowserVersionAvailable(
      make_callback<ICoreWebView2NewBrowserVersionAvailableEventHandler>(
          [weak, announced_by = environment](ICoreWebView2Environment*, IUnknown*) {
            auto self = weak.lock();
            if (!self) return S_OK;
            auto* backend = static_cast<Win32ShellBackend*>(self.get());
            // Only the environment the windows are made in now: an older one's word is old.
            if (backend->environment_.get() != announced_by || backend->runtime_switch_due_) return S_OK;
            log(Level::Info, records::NEWER_RUNTIME_INSTALLED);
            backend->runtime_switch_due_ = true;
            backend->switch_runtime_when_idle();
            return S_OK;
          })
          .get(),
      &token);
  make_waiting_web_views();
}

void Win32ShellBackend::make_waiting_web_views() {
  std::vector<std::string> waiting;
  for (auto& [label, entry] : windows_) {
    if (!entry->web_view_asked) waiting.push_back(label);
  }
  // (Making one may close another window: each is found again.)
  for (const auto& label : waiting) {
    if (WindowEntry* entry = entry_of(label); entry != nullptr && !entry->web_view_asked) create_web_view(*entry);
  }
}

void Win32ShellBackend::create_web_view(WindowEntry& entry) {
  entry.web_view_asked = true;
  std::weak_ptr<ShellBackend> weak = weak_from_this();
  auto handler = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [weak, label = entry.label](HRESULT result, ICoreWebView2Controller* controller) {
        if (auto self = weak.lock()) {
          static_cast<Win32ShellBackend*>(self.get())->on_controller(label, result, controller);
        } else if (controller != nullptr) {
          controller->Close();
        }
        return S_OK;
      });
  // A window made for an opener's request has its web view made in the opener's environment.
  entry.environment = entry.opener && entry.opener->environment ? entry.opener->environment : environment_;
  const HRESULT asked = entry.environment->CreateCoreWebView2Controller(entry.window, handler.get());
  if (FAILED(asked)) web_view_failed(entry, asked);
}

// A window whose web view cannot be made shows nothing: one made for an opener's request is
// closed again and the request refused; any other stays, empty, as the error record says.
void Win32ShellBackend::give_up_web_view(WindowEntry& entry) {
  if (!entry.opener) return;
  (void)answer_opener(*std::exchange(entry.opener, nullptr), nullptr);
  (void)close_window(entry.label);
}

// The window's web view could not be made (`result`). A window closed meanwhile has no use for
// one: the runtime ends its creation with E_ABORT ("if parentWindow is destroyed before the
// creation is finished", the reference above), which is no failure. Otherwise it is made again
// from a new environment, a few times, but not for ERROR_INVALID_STATE (another process uses the
// user data folder with other options: a new environment would meet the same), nor for a window
// made for an opener's request (whose environment is the opener's, and whose request waits).
void Win32ShellBackend::web_view_failed(WindowEntry& entry, HRESULT result) {
  if (result == E_ABORT && (entry.closing || !IsWindow(entry.window))) {
    log(Level::Debug, records::WEB_VIEW_ABANDONED, entry.label);
    return;
  }
  const std::string why = error_text(static_cast<DWORD>(result));
  const bool may_retry = result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && !entry.opener && !entry.closing &&
                         ++entry.web_view_attempts < WEB_VIEW_ATTEMPTS;
  if (!may_retry) {
    log(Level::Error, records::WEB_VIEW_NOT_MADE, entry.label, why);
    entry.web_view_given_up = true;
    give_up_web_view(entry);
    return;
  }
  log(Level::Warn, records::WEB_VIEW_MADE_AGAIN, entry.label, why);
  ComPtr<ICoreWebView2Environment> failed = std::move(entry.environment);
  entry.environment = {};
  entry.web_view_asked = false;
  renew_environment(failed.get());
}

void Win32ShellBackend::on_controller(const std::string& label, HRESULT result, ICoreWebView2Controller* controller) {
  WindowEntry* entry = entry_of(label);
  if (entry == nullptr) {
    // Closed while its web view was being made.
    if (controller != nullptr) controller->Close();
    return;
  }
  if (FAILED(result) || controller == nullptr) {
    web_view_failed(*entry, FAILED(result) ? result : E_POINTER);
    return;
  }
  entry->web_view_attempts = 0;
  entry->controller = ComPtr<ICoreWebView2Controller>::copy(controller);
  if (FAILED(controller->get_CoreWebView2(entry->view.put())) || !entry->view) {
    log(Level::Error, records::WEB_VIEW_WITHOUT_CONTENT, label);
    give_up_web_view(*entry);
    return;
  }
  entry->native.controller = entry->controller.get();
  entry->native.view = entry->view.get();
  entry->native.environment = entry->environment.get();

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(entry->view->get_Settings(settings.put())) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    // Pages reach the shell through the bridge only.
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    // A failed load shows what the window's hook shows instead (see WindowSettings).
    if (entry->hooks.on_load_failed) settings->put_IsBuiltInErrorPageEnabled(FALSE);
    // As WebKitGTK has them by default: no developer tools but in development builds, none of
    // the browser's own keys (find, print dialog, save, history, back and forward; reloads
    // come through the window's reload hook, see add_reload_keys), no swipe navigation, no
    // autofill or password saving. Each setting where the runtime has it.
    settings->put_AreDevToolsEnabled(options_.developer_tools ? TRUE : FALSE);
    auto with_settings = ComPtr<ICoreWebView2Settings>::copy(settings.get());
    if (auto keys = with_settings.query<ICoreWebView2Settings3>()) keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    if (auto autofill = with_settings.query<ICoreWebView2Settings4>()) {
      autofill->put_IsGeneralAutofillEnabled(FALSE);
      autofill->put_IsPasswordAutosaveEnabled(FALSE);
    }
    if (auto swipe = with_settings.query<ICoreWebView2Settings6>()) swipe->put_IsSwipeNavigationEnabled(FALSE);
  }
  resize_web_view(*entry);
  controller->put_IsVisible(TRUE);
  // The window was shown and activated before its web view existed (and a web view made again
  // is a new one): the keyboard goes to the page now, not at the first click in it.
  // ("Accelerator keys ... while the WebView is focused", ICoreWebView2Controller; the keyboard
  // reaching the page only after a click: MicrosoftEdge/WebView2Feedback#1541, #5157.)
  focus_web_view(*entry);
  add_reload_keys(*entry);
  add_view_handlers(*entry);
  // A web view made for an opener's request gets its resource filters once it is handed over
  // (see scripts_added): the runtime ignores those added before.
  if (!entry->opener) add_scheme_filters(*entry);
  add_scripts_then_navigate(*entry);
}

// The window's web view is gone (its browser process ended, or a newer runtime replaces it):
// let go of it, and load the window's page again in the next one.
void Win32ShellBackend::drop_web_view(WindowEntry& entry) {
  if (entry.controller) entry.controller->Close();
  entry.controller = {};
  entry.view = {};
  entry.environment = {};
  entry.native.controller = nullptr;
  entry.native.view = nullptr;
  entry.native.environment = nullptr;
  entry.relay_script_id.clear();
  entry.scripts_waiting = 0;
  entry.web_view_asked = false;
  if (entry.pending_url.empty() && entry.committed_url.rfind("about:", 0) != 0) entry.pending_url = entry.committed_url;
}

// A newer runtime was installed (NewBrowserVersionAvailable: "To use the newer version of the
// browser you must create a new environment and WebView"; one browser process at a time uses a
// user data folder, so every web view of the old one closes first, and the new environment is
// asked for once the old browser process has let go of the folder, BrowserProcessExited):
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment5
// Done at a moment no print is under way or coming (no print window, no print queued, no page
// call unanswered, no web view being made), so that the switch never takes a receipt with it; until then, looked at
// again every RUNTIME_SWITCH_RETRY.
void Win32ShellBackend::switch_runtime_when_idle() {
  if (!runtime_switch_due_ || runtime_switch_retry_posted_) return;
  bool busy = environment_state_ != EnvironmentState::Ready || prints_under_way() || *calls_under_way_ > 0;
  for (const auto& [label, entry] : windows_) {
    busy = busy || entry->out_of_sight || (entry->web_view_asked && !entry->controller && !entry->web_view_given_up) ||
           entry->scripts_waiting > 0;
  }
  std::weak_ptr<ShellBackend> weak = weak_from_this();
  if (busy) {
    runtime_switch_retry_posted_ = true;
    post_to_ui_after(RUNTIME_SWITCH_RETRY, [weak] {
      auto self = weak.lock();
      if (!self) return;
      auto* backend = static_cast<Win32ShellBackend*>(self.get());
      backend->runtime_switch_retry_posted_ = false;
      backend->switch_runtime_when_idle();
    });
    return;
  }
  runtime_switch_due_ = false;
  // The old environment is kept until it has told of its browser process's end (its handler
  // lives with it), or the wait is over.
  struct Waiting {
    ComPtr<ICoreWebView2Environment> old;
    bool asked = false;
  };
  auto waiting = std::make_shared<Waiting>();
  waiting->old = std::move(environment_);
  environment_ = {};
  environment_state_ = EnvironmentState::Creating;  // asked for once the old one has let go
  // Whichever comes first: the old browser process's end, or the wait's.
  auto ask = [weak, waiting] {
    auto self = weak.lock();
    if (waiting->asked) return;
    waiting->asked = true;
    auto old = std::move(waiting->old);  // let go of last, after this
    if (!self) return;
    auto* backend = static_cast<Win32ShellBackend*>(self.get());
    backend->environment_state_ = EnvironmentState::NotAsked;
    backend->find_runtime_again_ = true;
    if (auto made = backend->ensure_environment(); !made) {
      backend->ask_environment_later(made.error());
    } else if (backend->runtime_) {
      log(Level::Info, records::WEB_VIEWS_MADE_AGAIN, backend->runtime_->folder);
    }
  };
  if (auto with_exit = ComPtr<ICoreWebView2Environment>::copy(waiting->old.get()).query<ICoreWebView2Environment5>()) {
    EventRegistrationToken token{};
    with_exit->add_BrowserProcessExited(make_callback<ICoreWebView2BrowserProcessExitedEventHandler>(
                                            [ask](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
                                              ask();
                                              return S_OK;
                                            })
                                            .get(),
                                        &token);
    post_to_ui_after(OLD_BROWSER_EXIT_WAIT, ask);
  } else {
    post_to_ui(ask);
  }
  std::vector<std::string> labels;
  for (const auto& [label, entry] : windows_) labels.push_back(label);
  for (const auto& label : labels) {
    WindowEntry* entry = entry_of(label);
    if (entry == nullptr) continue;
    // A window whose web view could not be made gets another chance with the newer runtime.
    if (std::exchange(entry->web_view_given_up, false)) {
      entry->web_view_attempts = 0;
      drop_web_view(*entry);
      continue;
    }
    if (!entry->controller) continue;
    // The new web view loads the page again: the window's hook is not told.
    (void)page_gone(*entry, "was replaced by a newer runtime", "the WebView2 Runtime was replaced by a newer one");
    drop_web_view(*entry);
  }
}

void Win32ShellBackend::add_scripts_then_navigate(WindowEntry& entry) {
  // The first document must have every script: the navigation waits for the last completion.
  entry.scripts_waiting = static_cast<int>(page_scripts_.size()) + 1;
  for (const auto& script : page_scripts_) add_script(entry, top_document_only(script), false);
  add_script(entry, relay_script(entry.token), true);
}

void Win32ShellBackend::add_script(WindowEntry& entry, const std::string& script, bool relay) {
  std::weak_ptr<ShellBackend> weak = weak_from_this();
  // The completion finds its window and web view again (a web view made anew after its browser
  // process ended has scripts of its own), and a relay made for a token the window no longer
  // has (its page ended before the relay was in) is taken out again.
  auto done = make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [weak, label = entry.label, view = entry.view.get(), token = relay ? entry.token : std::string()](
          HRESULT result, LPCWSTR id) {
        auto self = weak.lock();
        if (!self) return S_OK;
        auto* backend = static_cast<Win32ShellBackend*>(self.get());
        WindowEntry* waiting = backend->entry_of(label);
        if (waiting == nullptr || waiting->view.get() != view) return S_OK;
        if (FAILED(result)) {
          log(Level::Error, records::PAGE_SCRIPT_NOT_ADDED, label, error_text(static_cast<DWORD>(result)));
        } else if (!token.empty() && id != nullptr) {
          if (token == waiting->token) {
            waiting->relay_script_id = id;
          } else {
            view->RemoveScriptToExecuteOnDocumentCreated(id);
          }
        }
        if (--waiting->scripts_waiting == 0) backend->scripts_added(*waiting);
        return S_OK;
      });
  const HRESULT added = entry.view->AddScriptToExecuteOnDocumentCreated(wide(script).c_str(), done.get());
  if (FAILED(added)) {
    log(Level::Error, records::PAGE_SCRIPT_NOT_ADDED, entry.label, error_text(static_cast<DWORD>(added)));
    if (--entry.scripts_waiting == 0) scripts_added(entry);
  }
}

// Every script is in: the window's first page may load. A window made for an opener's request
// goes to the opener, which loads the requested page in it.
void Win32ShellBackend::scripts_added(WindowEntry& entry) {
  if (entry.opener) {
    // The web view's resource handlers and filters take effect only when added after
    // put_NewWindow, and before the request's deferral lets its first page load:
    // https://learn.microsoft.com/en-us/dotnet/api/microsoft.web.webview2.core.corewebview2newwindowrequestedeventargs.newwindow
    // (and MicrosoftEdge/WebView2Feedback#2275, #3224).
    // Refused by the runtime (the opener's request has gone): the window would stay empty.
    if (!answer_opener(*std::exchange(entry.opener, nullptr), entry.view.get(), [&] { add_scheme_filters(entry); })) {
      (void)close_window(entry.label);
    }
    return;
  }
  if (!entry.pending_url.empty()) navigate(entry, std::exchange(entry.pending_url, std::string()));
}

// Ends an opener's request: with the web view of the window made for it, or (null) with no
// window at all; whether the web view was taken. The opener's page goes on only after this.
bool Win32ShellBackend::answer_opener(NativeOpener& opener, ICoreWebView2* new_window,
                                      const std::function<void()>& handed_over_then) {
  bool handed_over = false;
  if (opener.request) {
    handed_over = new_window != nullptr && SUCCEEDED(opener.request->put_NewWindow(new_window));
    if (!handed_over) opener.request->put_Handled(TRUE);
  }
  if (handed_over && handed_over_then) handed_over_then();
  if (opener.deferral) opener.deferral->Complete();
  opener.request = {};
  opener.deferral = {};
  opener.environment = {};
  return handed_over;
}

// A page asked for a new window (a link with a target, window.open). The window's handler
// decides; a window it makes for the request is made in this environment and handed back under
// the request's deferral (see scripts_added). Anything else opens nothing in the engine.
void Win32ShellBackend::on_new_window_requested(WindowEntry& entry, ICoreWebView2NewWindowRequestedEventArgs* args) {
  auto opener = std::make_shared<NativeOpener>();
  opener->request = ComPtr<ICoreWebView2NewWindowRequestedEventArgs>::copy(args);
  if (FAILED(args->GetDeferral(opener->deferral.put()))) opener->deferral = {};
  opener->environment = environment_;

  LPWSTR raw_uri = nullptr;
  args->get_Uri(&raw_uri);
  const std::string text = webview2::take_string(raw_uri);
  auto url = Url::parse(text.empty() ? "about:blank" : text);
  NewWindowAnswer answer = NewWindowDeny{};
  if (url && entry.hooks.on_new_window) {
    NewWindowRequest request;
    request.url = *url;
    ComPtr<ICoreWebView2WindowFeatures> features;
    if (SUCCEEDED(args->get_WindowFeatures(features.put())) && features) {
      BOOL has_size = FALSE, has_position = FALSE;
      UINT32 width = 0, height = 0, left = 0, top = 0;
      features->get_HasSize(&has_size);
      features->get_HasPosition(&has_position);
      if (has_size && SUCCEEDED(features->get_Width(&width)) && SUCCEEDED(features->get_Height(&height)) &&
          width > 0 && height > 0) {
        request.size = LogicalSize{static_cast<double>(width), static_cast<double>(height)};
      }
      // The runtime hands a negative left or top (a screen left of or above the primary one)
      // over as its unsigned 32-bit pattern: read back as the signed number it was.
      if (has_position && SUCCEEDED(features->get_Left(&left)) && SUCCEEDED(features->get_Top(&top))) {
        request.position = LogicalPosition{static_cast<double>(static_cast<INT32>(left)),
                                           static_cast<double>(static_cast<INT32>(top))};
      }
    }
    request.opener = opener;
    answer = call_hook_or(NewWindowAnswer(NewWindowDeny{}), "new-window", entry.label, entry.hooks.on_new_window, request);
  }
  // A window made for the request answers it once its web view is ready; until then the
  // request stays open.
  if (const auto* created = std::get_if<WindowHandle>(&answer)) {
    const WindowEntry* window = entry_of(created->label());
    if (window != nullptr && window->opener == opener) return;
  }
  (void)answer_opener(*opener, nullptr);
}

void Win32ShellBackend::navigate(WindowEntry& entry, const std::string& url) {
  const HRESULT started = entry.view->Navigate(wide(url).c_str());
  if (FAILED(started)) log(Level::Warn, records::PAGE_NOT_LOADED, entry.label, url, error_text(static_cast<DWORD>(started)));
}

Result<void> Win32ShellBackend::load_url(const std::string& label, const std::string& url) {
  auto found = find_window(windows_, label);
  if (!found) return fail(found.error());
  WindowEntry* entry = *found;
  if (!entry->view || entry->scripts_waiting > 0) {
    entry->pending_url = url;  // loaded once the web view is ready
    return {};
  }
  navigate(*entry, url);
  return {};
}

// The reload keys (reload_keys.h), which the runtime would otherwise act on by itself, past the
// desk's page, go to the window's reload hook, else reload the page. Ctrl, Shift and Alt come
// from the UI thread's key state, a held key's repeat from PhysicalKeyStatus.WasKeyDown. The
// browser process waits for the handler, so the hook and the reload run after it, from the
// window's message loop, as the reference's sample defers its actions.
//   https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2acceleratorkeypressedeventargs
void Win32ShellBackend::add_reload_keys(WindowEntry& entry) {
  std::weak_ptr<ShellBackend> weak = weak_from_this();
  EventRegistrationToken token{};
  entry.controller->add_AcceleratorKeyPressed(
      make_callback<ICoreWebView2AcceleratorKeyPressedEventHandler>(
          [weak, label = entry.label](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
            UINT key = 0;
            args->get_KeyEventKind(&kind);
            args->get_VirtualKey(&key);
            if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) return S_OK;
            KeyPress press;
            press.key = key == VK_F5                ? ReloadKeyName::F5
                        : key == VK_BROWSER_REFRESH ? ReloadKeyName::Refresh
                        : key == 'R'                ? ReloadKeyName::R
                                                    : ReloadKeyName::Other;
            press.ctrl = GetKeyState(VK_CONTROL) < 0;
            press.shift = GetKeyState(VK_SHIFT) < 0;
            press.alt = GetKeyState(VK_MENU) < 0;
            COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
            press.repeat = SUCCEEDED(args->get_PhysicalKeyStatus(&status)) && status.WasKeyDown;
            if (!is_reload_key(press)) return S_OK;
            // Taken, repeat or not: the runtime never reloads past the hook.
            args->put_Handled(TRUE);
            if (!asks_for_reload(press)) return S_OK;
            auto self = weak.lock();
            if (!self) return S_OK;
            self->post_to_ui([weak, label] {
              auto backend_alive = weak.lock();
              if (!backend_alive) return;
              auto* backend = static_cast<Win32ShellBackend*>(backend_alive.get());
              WindowEntry* e = backend->entry_of(label);
              if (e == nullptr || !e->view) return;
              answer_reload_request(backend->handle_for(*e), e->hooks.on_reload_requested, [backend, label] {
                // (The hook may have closed the window.)
                if (WindowEntry* still = backend->entry_of(label); still != nullptr && still->view) still->view->Reload();
              });
            });
            return S_OK;
          })
          .get(),
      &token);
}

void Win32ShellBackend::add_view_handlers(WindowEntry& entry) {
  std::weak_ptr<ShellBackend> weak = weak_from_this();
  const std::string label = entry.label;
  // Each handler finds its window again by label: a late event of a closed window finds none.
  auto with_entry = [weak, label](auto&& action) {
    auto self = weak.lock();
    if (!self) return;
    auto* backend = static_cast<Win32ShellBackend*>(self.get());
    if (WindowEntry* found = backend->entry_of(label)) action(*backend, *found);
  };
  EventRegistrationToken token{};
  ICoreWebView2* view = entry.view.get();

  view->add_NavigationStarting(
      make_callback<ICoreWebView2NavigationStartingEventHandler>(
          [with_entry](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            const std::string url = webview2::take_string(uri);
            with_entry([&](Win32ShellBackend& backend, WindowEntry& e) {
              // A window that keeps its first document cancels every later navigation of it
              // (NavigationStarting is the main frame's, redirects included:
              // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#add_navigationstarting).
              if (e.keeps_first_document && e.first_document_committed) {
                args->put_Cancel(TRUE);
                if (e.hooks.on_navigation_refused) {
                  call_hook("navigation-refused", e.label, e.hooks.on_navigation_refused, backend.handle_for(e), url);
                }
                return;
              }
              // A download the person's navigation becomes is one they asked for.
              BOOL user_initiated = FALSE;
              args->get_IsUserInitiated(&user_initiated);
              if (user_initiated) e.window_downloads.gestured_navigation(url);
              e.load_failed = false;
              e.download_started = false;
              ++e.navigations;
              if (!e.hooks.on_page_load) return;
              call_hook("page-load", e.label, e.hooks.on_page_load, backend.handle_for(e),
                        PageLoadEvent{PageLoadEvent::Kind::Started, url, false});
            });
            return S_OK;
          })
          .get(),
      &token);

  // A new document: a new page life, whose calls are judged by its own URL.
  view->add_ContentLoading(make_callback<ICoreWebView2ContentLoadingEventHandler>(
                               [with_entry](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) {
                                 LPWSTR source = nullptr;
                                 sender->get_Source(&source);
                                 const std::string url = webview2::take_string(source);
                                 BOOL error_page = FALSE;
                                 UINT64 navigation = 0;
                                 args->get_IsErrorPage(&error_page);
                                 args->get_NavigationId(&navigation);
                                 with_entry([&](Win32ShellBackend& backend, WindowEntry& e) {
                                   // The runtime's error page after the page's process ended: the
                                   // recovery under way (see on_process_failed) is the window's.
                                   const bool due = std::exchange(e.error_page_due, false);
                                   if (error_page && due) {
                                     e.error_page_navigation = navigation;
                                     return;
                                   }
                                   e.committed_url = url;
                                   e.page_lives.document_committed();
                                   e.first_document_committed = true;
                                   if (e.hooks.on_page_load) {
                                     call_hook("page-load", e.label, e.hooks.on_page_load, backend.handle_for(e),
                                               PageLoadEvent{PageLoadEvent::Kind::Committed, url, false});
                                   }
                                 });
                                 return S_OK;
                               })
                               .get(),
                           &token);

  view->add_NavigationCompleted(
      make_callback<ICoreWebView2NavigationCompletedEventHandler>(
          [with_entry](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
            BOOL success = TRUE;
            args->get_IsSuccess(&success);
            COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
            args->get_WebErrorStatus(&status);
            // 0 when no answer came (or the runtime is too old to say).
            int http_status = 0;
            if (auto answered = ComPtr<ICoreWebView2NavigationCompletedEventArgs>::copy(args)
                                    .query<ICoreWebView2NavigationCompletedEventArgs2>()) {
              answered->get_HttpStatusCode(&http_status);
            }
            LPWSTR source = nullptr;
            sender->get_Source(&source);
            const std::string url = webview2::take_string(source);
            UINT64 navigation = 0;
            args->get_NavigationId(&navigation);
            with_entry([&](Win32ShellBackend& backend, WindowEntry& e) {
              if (e.error_page_navigation == navigation) {
                e.error_page_navigation.reset();
                return;
              }
              backend.on_navigation_completed(e, url, success != FALSE, status, http_status);
            });
            return S_OK;
          })
          .get(),
      &token);

  // A navigation that turns into a download ends as a failed one with no answer of its own
  // (see on_navigation_completed); this says which it was.
  if (auto with_downloads = ComPtr<ICoreWebView2>::copy(view).query<ICoreWebView2_4>()) {
    entry.hears_downloads = SUCCEEDED(with_downloads->add_DownloadStarting(
        make_callback<ICoreWebView2DownloadStartingEventHandler>(
            [with_entry](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
              with_entry([args](Win32ShellBackend& backend, WindowEntry& e) {
                e.download_started = true;
                backend.on_download_starting(e, args);
              });
              return S_OK;
            })
            .get(),
        &token));
  }

  view->add_DocumentTitleChanged(make_callback<ICoreWebView2DocumentTitleChangedEventHandler>(
                                     [with_entry](ICoreWebView2* sender, IUnknown*) {
                                       LPWSTR title = nullptr;
                                       sender->get_DocumentTitle(&title);
                                       const std::string text = webview2::take_string(title);
                                       with_entry([&](Win32ShellBackend& backend, WindowEntry& e) {
                                         if (!e.hooks.on_title_changed) return;
                                         call_hook("title", e.label, e.hooks.on_title_changed,
                                                   backend.handle_for(e), text);
                                       });
                                       return S_OK;
                                     })
                                     .get(),
                                 &token);

  view->add_WebMessageReceived(
      make_callback<ICoreWebView2WebMessageReceivedEventHandler>(
          [with_entry](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
            with_entry([&](Win32ShellBackend& backend, WindowEntry& e) { backend.on_web_message(e, sender, args); });
            return S_OK;
          })
          .get(),
      &token);

  // Permission requests, decided as on Linux (decide_permission) by the window's top document
  // (`get_Source`, which moves only when a new document commits) and the requester, which the
  // event names by its origin only, not its document (get_Uri: "the origin of the web content
  // that requests the permission"):
  //   https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2permissionrequestedeventargs
  // Allow and Deny are set on the request; Ask leaves its state at Default, so the runtime puts
  // its own question and keeps its own answers.
  view->add_PermissionRequested(make_callback<ICoreWebView2PermissionRequestedEventHandler>(
                                    [with_entry](ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) {
                                      LPWSTR raw_uri = nullptr;
                                      args->get_Uri(&raw_uri);
                                      const auto requester = Url::parse(webview2::take_string(raw_uri));
                                      LPWSTR raw_source = nullptr;
                                      if (sender != nullptr) sender->get_Source(&raw_source);
                                      const auto top = Url::parse(webview2::take_string(raw_source));
                                      COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
                                      args->get_PermissionKind(&kind);
                                      auto decision = PermissionDecision::Deny;
                                      with_entry([&](Win32ShellBackend& backend, WindowEntry& e) {
                                        if (!requester || !top) return;
                                        decision = call_hook_or(PermissionDecision::Deny, "permission-policy", e.label,
                                                                &decide_permission, backend.permission_policy_,
                                                                PermissionRequest{*top, *requester, permission_kinds(kind)});
                                      });
                                      if (decision == PermissionDecision::Allow) args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
                                      if (decision == PermissionDecision::Deny) args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                                      return S_OK;
                                    })
                                    .get(),
                                &token);

  // Links and scripts that ask for a new window (see on_new_window_requested).
  view->add_NewWindowRequested(make_callback<ICoreWebView2NewWindowRequestedEventHandler>(
                                   [with_entry](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                     bool asked = false;
                                     with_entry([&](Win32ShellBackend& backend, WindowEntry& e) {
                                       asked = true;
                                       backend.on_new_window_requested(e, args);
                                     });
                                     if (!asked) args->put_Handled(TRUE);
                                     return S_OK;
                                   })
                                   .get(),
                               &token);

  view->add_ProcessFailed(make_callback<ICoreWebView2ProcessFailedEventHandler>(
                              [with_entry](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
                                args->get_ProcessFailedKind(&kind);
                                COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
                                if (auto detailed = ComPtr<ICoreWebView2ProcessFailedEventArgs>::copy(args)
                                                        .query<ICoreWebView2ProcessFailedEventArgs2>()) {
                                  detailed->get_Reason(&reason);
                                }
                                // In the words the Linux engine's reasons have.
                                const std::string why = reason == COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED ? "crashed"
                                                        : reason == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY
                                                            ? "exceeded its memory limit"
                                                            : "was ended";
                                with_entry([&](Win32ShellBackend& backend, WindowEntry& e) {
                                  backend.on_process_failed(e, kind, why);
                                });
                                return S_OK;
                              })
                              .get(),
                          &token);

  // The runtime's own context menu as WebKitGTK's default one: no "save page" entry (WebKitGTK
  // has none; its link, image and media entries have the runtime's counterparts, which stay),
  // and the developer entry only in development builds (AreDevToolsEnabled takes it away too:
  // the ICoreWebView2Settings reference page). Entries are known by their unlocalised names, the
  // English label in lower camel case (the ICoreWebView2ContextMenuItem reference page: "Save
  // as" is "saveAs").
  if (auto menus = ComPtr<ICoreWebView2>::copy(view).query<ICoreWebView2_11>()) {
    menus->add_ContextMenuRequested(
        make_callback<ICoreWebView2ContextMenuRequestedEventHandler>(
            [developer = options_.developer_tools](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
              ComPtr<ICoreWebView2ContextMenuItemCollection> items;
              UINT32 count = 0;
              if (FAILED(args->get_MenuItems(items.put())) || !items || FAILED(items->get_Count(&count))) return S_OK;
              for (UINT32 i = count; i-- > 0;) {
                ComPtr<ICoreWebView2ContextMenuItem> item;
                LPWSTR raw_name = nullptr;
                if (FAILED(items->GetValueAtIndex(i, item.put())) || !item || FAILED(item->get_Name(&raw_name))) continue;
                const std::string name = webview2::take_string(raw_name);
                const bool tools = name == "inspect" || name == "inspectElement";
                if (name == "saveAs" || (tools && !developer)) items->RemoveValueAtIndex(i);
              }
              return S_OK;
            })
            .get(),
        &token);
  }

  // window.close() of the page closes its window, as the close button would.
  view->add_WindowCloseRequested(make_callback<ICoreWebView2WindowCloseRequestedEventHandler>(
                                     [with_entry](ICoreWebView2*, IUnknown*) {
                                       with_entry([](Win32ShellBackend& backend, WindowEntry& e) {
                                         (void)backend.close_window(e.label);
                                       });
                                       return S_OK;
                                     })
                                     .get(),
                                 &token);
}

// A navigation ended. IsSuccess is false for far more than an outage: an HTTP error answer
// (the site's own 404 or 403 page, which stays, as on WebKitGTK), a page that called
// window.stop(), a navigation that became a download (no status, "connection aborted").
// An answer's status says the site answered; without one, only a network status is an
// outage, and not when a download of the navigation starts right after.
void Win32ShellBackend::on_navigation_completed(WindowEntry& entry, const std::string& url, bool success,
                                                COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status) {
  if (success || http_status != 0 || !is_network_failure(status)) {
    entry.load_failed = false;
    expect_relay_hello(entry, url);
    finish_load(entry, url, std::nullopt);
    return;
  }
  PageLoadFailure failure;
  failure.kind = failure_kind(status);
  failure.url = url;
  failure.detail = "web error status " + std::to_string(static_cast<int>(status));
  if (!entry.hears_downloads) {
    finish_load(entry, url, std::move(failure));
    return;
  }
  std::weak_ptr<ShellBackend> weak = weak_from_this();
  post_to_ui_after(DOWNLOAD_NOTICE_WAIT,
                   [weak, label = entry.label, navigation = entry.navigations, url, failure = std::move(failure)] {
                     auto self = weak.lock();
                     if (!self) return;
                     auto* backend = static_cast<Win32ShellBackend*>(self.get());
                     WindowEntry* e = backend->entry_of(label);
                     // A newer navigation has taken over, or this one was a download: the
                     // window's page is what it was.
                     if (e == nullptr || e->navigations != navigation || e->download_started) return;
                     backend->finish_load(*e, url, failure);
                   });
}

// The window's document has loaded: its relay's hello is due. One that never comes is said once
// for the document, so that a desk whose every call is refused can be told why.
void Win32ShellBackend::expect_relay_hello(WindowEntry& entry, const std::string& url) {
  if (entry.relay_heard_in_page == entry.page_lives.current()) return;
  std::weak_ptr<ShellBackend> weak = weak_from_this();
  post_to_ui_after(RELAY_HELLO_WAIT, [weak, label = entry.label, page_life = entry.page_lives.current(), url] {
    auto self = weak.lock();
    if (!self) return;
    WindowEntry* e = static_cast<Win32ShellBackend*>(self.get())->entry_of(label);
    if (e == nullptr || !e->page_lives.is_current(page_life) || e->relay_heard_in_page == page_life ||
        e->relay_missing_told == page_life) {
      return;
    }
    e->relay_missing_told = page_life;
    log(Level::Warn, records::PAGE_RELAY_MISSING, label, page_for_record(url));
  });
}

// Tells the window's hooks of a finished load: its failure first, when it failed.
void Win32ShellBackend::finish_load(WindowEntry& entry, const std::string& url, std::optional<PageLoadFailure> failure) {
  if (failure) {
    entry.load_failed = true;
    if (entry.hooks.on_load_failed) call_hook("load-failed", entry.label, entry.hooks.on_load_failed, handle_for(entry), *failure);
  }
  // (A window the hook closes goes through the loop: the entry is still here.)
  if (!entry.hooks.on_page_load) return;
  call_hook("page-load", entry.label, entry.hooks.on_page_load, handle_for(entry),
            PageLoadEvent{PageLoadEvent::Kind::Finished, url, entry.load_failed});
}

// A process of the runtime ended. The page's own (render) process: the window's page is gone,
// as when the Linux engine's web process ends. The browser process: every web view of the
// environment is gone; a new environment is made and each window gets a new web view, which
// loads the window's page again.
//
// A page that stops answering is reported again every few seconds for as long as it hangs
// (https://learn.microsoft.com/en-us/dotnet/api/microsoft.web.webview2.core.corewebview2processfailedkind,
// RenderProcessUnresponsive: "you must decide the threshold for your application to act upon
// it"): one record for each episode, which ends when the page is heard from again, and a page
// still not answering after the limit (BackendOptions::page_unresponsive_limit) is taken as
// one whose process ended. A frame's own process that ends (FRAME_RENDER_PROCESS_EXITED)
// concerns that frame alone: the runtime shows its error page in the frame, the window's page
// goes on.
void Win32ShellBackend::on_process_failed(WindowEntry& entry, COREWEBVIEW2_PROCESS_FAILED_KIND kind, std::string why) {
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    switch (entry.page_lives.page_not_answering(std::chrono::steady_clock::now(), options_.page_unresponsive_limit)) {
      case PageLives::Hang::Began:
        log(Level::Warn, records::PAGE_NOT_ANSWERING, entry.label);
        return;
      case PageLives::Hang::Continues:
        return;
      case PageLives::Hang::PastLimit:
        break;
    }
    why = "stopped answering";
    kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    log(Level::Warn, records::PAGE_PROCESS_ENDED, entry.label, why);
    // The runtime shows an error page of its own in a new process ("navigated to an error
    // page", RenderProcessExited in the reference above): no page of the site's, and no outage.
    entry.error_page_due = true;
    const WebProcessEnded ended = page_gone(entry, why, "the window's web process " + why);
    // The new token reaches the next document through a relay script of its own; a page loaded
    // again waits for it.
    if (!entry.relay_script_id.empty()) {
      entry.view->RemoveScriptToExecuteOnDocumentCreated(std::exchange(entry.relay_script_id, std::wstring()).c_str());
    }
    ++entry.scripts_waiting;
    add_script(entry, relay_script(entry.token), true);
    tell_page_gone(entry, ended);
    return;
  }
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    log(Level::Warn, records::WEB_VIEW_PROCESS_ENDED, entry.label, static_cast<int>(kind));
    return;
  }
  log(Level::Warn, records::BROWSER_PROCESS_ENDED, entry.label, why);
  // Every web view of the environment hears of it: the first one asks for the new environment
  // (from the runtime found anew), the others wait for it.
  ComPtr<ICoreWebView2Environment> ended = entry.environment;
  const WebProcessEnded gone = page_gone(entry, why, "the window's browser process " + why);
  drop_web_view(entry);
  tell_page_gone(entry, gone);
  renew_environment(ended.get());
}

// The window's page has gone with its process (`why`, in words): what it had asked gets no further
// answer, its prints fail at once (`reason`), and the next document gets a token of its own. What
// the window's hook is to be told of it.
WebProcessEnded Win32ShellBackend::page_gone(WindowEntry& entry, std::string why, const std::string& reason) {
  WebProcessEnded ended = entry.page_lives.process_ended(std::move(why), entry.committed_url);
  entry.token = relay::new_window_token();
  if (entry.view) fail_prints_of(entry.view.get(), reason);
  return ended;
}

// The window's hook decides whether the page is loaded again.
void Win32ShellBackend::tell_page_gone(WindowEntry& entry, const WebProcessEnded& ended) {
  call_hook("web-process-ended", entry.label, entry.hooks.on_web_process_ended, handle_for(entry), ended);
}

// A page call. The caller's document is the one the runtime names (the shell's side of the
// exchange, never the page's word), and only the window's top document may call: a message
// from any other (a frame, an older document) is dropped. The call is judged by the message's
// own Source, the URL of the document that sent it, which a navigation that document starts
// never changes (the view's Source moves only when a new document commits, and not at all for a
// 204 or a download).
void Win32ShellBackend::on_web_message(WindowEntry& entry, ICoreWebView2* sender,
                                       ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw_source = nullptr;
  LPWSTR raw_json = nullptr;
  LPWSTR raw_top = nullptr;
  args->get_Source(&raw_source);
  args->get_WebMessageAsJson(&raw_json);
  sender->get_Source(&raw_top);
  const std::string source = webview2::take_string(raw_source);
  const std::string json = webview2::take_string(raw_json);
  const std::string top = webview2::take_string(raw_top);
  // The page is heard from: whatever hung it is over.
  entry.page_lives.page_answered();
  if (source != top) {
    log(Level::Debug, records::FOREIGN_MESSAGE_DROPPED, entry.label, source);
    return;
  }
  if (json == RELAY_HELLO) {
    entry.relay_heard_in_page = entry.page_lives.current();
    return;
  }
  auto relayed = relay::parse_relayed_call(json);
  // A call refused unread (nested too deeply) is still answered at its number.
  const std::uint64_t id = relayed ? relayed->id : relay::refused_call_id(json);
  if (id == 0) {
    log(Level::Debug, records::UNREADABLE_MESSAGE_DROPPED, entry.label);
    return;
  }
  const std::uint64_t page_life = entry.page_lives.current();
  std::weak_ptr<ShellBackend> weak = weak_from_this();
  // Counted while it has not been answered (or its resolver dropped): a print is such a call
  // until it has ended, and a switch of runtimes waits for it (switch_runtime_when_idle).
  struct CallUnderWay {
    explicit CallUnderWay(std::shared_ptr<std::atomic<std::size_t>> count) : count(std::move(count)) { ++*this->count; }
    ~CallUnderWay() { --*count; }
    CallUnderWay(const CallUnderWay&) = delete;
    CallUnderWay& operator=(const CallUnderWay&) = delete;
    std::shared_ptr<std::atomic<std::size_t>> count;
  };
  CommandResolver resolver([weak, label = entry.label, page_life, id,
                            under_way = std::make_shared<CallUnderWay>(calls_under_way_)](bool ok, nlohmann::json value) {
    auto backend = weak.lock();
    if (!backend) return;
    auto deliver = [weak, label, page_life, id, ok, value = std::move(value)] {
      auto alive = weak.lock();
      if (!alive) return;
      auto* self = static_cast<Win32ShellBackend*>(alive.get());
      WindowEntry* window = self->entry_of(label);
      // A page that has gone since (a new document) gets nothing.
      if (window == nullptr || !window->page_lives.is_current(page_life)) return;
      nlohmann::json message = relay::answer(ok, value);
      message["quorvane"] = "answer";
      message["id"] = id;
      self->post_to_page(*window, message);
    };
    if (backend->on_ui_thread()) {
      deliver();
    } else {
      backend->post_to_ui(std::move(deliver));
    }
  });
  if (!relayed) {
    resolver.reject(relayed.error());
    return;
  }
  if (relayed->token != entry.token || !page_call_handler_) {
    resolver.reject(relay::not_allowed(relayed->key));
    return;
  }
  PageCall call;
  call.key = std::move(relayed->key);
  call.args = std::move(relayed->args);
  call.window_label = entry.label;
  call.page_life = page_life;
  call.document_url = relay::caller_document_url(source, entry.committed_url);
  call.served_locally = relay::is_own_scheme_url(call.document_url, own_schemes_);
  page_call_handler_(std::move(call), resolver);
}

void Win32ShellBackend::post_to_page(WindowEntry& entry, const nlohmann::json& message) {
  if (!entry.view) return;
  entry.view->PostWebMessageAsJson(wide(json_text(message)).c_str());
}

bool Win32ShellBackend::send_channel_message(const std::string& label, std::uint64_t page_life, std::uint64_t channel,
                                             const nlohmann::json& message) {
  return post_to_ui([this, label, page_life, channel, message] {
    WindowEntry* entry = entry_of(label);
    if (entry == nullptr || !entry->page_lives.is_current(page_life)) return;
    post_to_page(*entry, {{"quorvane", "channel"}, {"channel", channel}, {"message", message}});
  });
}

}  // namespace quorvane::platform::win32
