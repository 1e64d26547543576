#include "objects.h"

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <vector>

#include "pages.h"
#include "printers.h"
#include "platform/win32_text/win32_text.h"

namespace quorvane::stand_in {

namespace {

template <class T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

template <class T>
void release(T* object) {
  if (object != nullptr) object->Release();
}

// A reference of our own to a caller's object, given back when this goes.
template <class T>
Owned<T> hold(T* object) {
  if (object != nullptr) object->AddRef();
  return Owned<T>(object, release<T>);
}

nlohmann::json& schemes_registered() {
  static nlohmann::json schemes = nlohmann::json::array();
  return schemes;
}

// A request of a registered scheme's resource that carries an Origin header is answered only
// for the origins its registration allows, its own pages' included: the others are refused
// before any handler hears of them (ICoreWebView2CustomSchemeRegistration, SetAllowedOrigins).
//   https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2customschemeregistration
bool origin_refused(const std::string& uri, const std::optional<std::string>& origin) {
  if (!origin) return false;  // a navigation or an image: no Origin header
  for (const auto& scheme : schemes_registered()) {
    const std::string prefix = scheme.value("name", "") + ":";
    if (uri.rfind(prefix, 0) != 0) continue;
    for (const auto& allowed : scheme.value("allowedOrigins", nlohmann::json::array())) {
      if (allowed == *origin) return false;
    }
    return true;
  }
  return false;
}

bool is_data_url(const std::string& uri) {
  return uri.size() >= 5 && std::equal(uri.begin(), uri.begin() + 5, "data:", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Event handlers added to an object, by token.
template <class Handler>
class Handlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = ++next_;
    handlers_.emplace(token->value, hold(handler));
    return S_OK;
  }
  template <class... Arguments>
  void fire(Arguments... arguments) {
    // A handler may add or remove handlers: the ones present now hear of it.
    std::vector<Handler*> now;
    for (const auto& [token, handler] : handlers_) now.push_back(handler.get());
    for (Handler* handler : now) handler->Invoke(arguments...);
  }
  void clear() { handlers_.clear(); }

 private:
  __int64 next_ = 0;
  std::map<__int64, Owned<Handler>> handlers_;
};

class WebView;

// Where the runtime's updater records an installed runtime of the Stable channel (per user).
constexpr const wchar_t* STABLE_CLIENT_STATE =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// An environment's browser process: the web views it hosts (not closed), and what its
// environment is told when it ends or a newer runtime is installed. By environment.
struct BrowserProcess {
  std::vector<WebView*> views;
  std::function<void(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND)> exited;
  std::function<void()> newer_runtime;
};
std::map<const void*, BrowserProcess>& browser_processes() {
  static std::map<const void*, BrowserProcess> processes;
  return processes;
}

// The browser process of `environment` has let go of everything, its user data folder included:
// BrowserProcessExited ("when all associated WebViews are closed", or a failure), through the
// loop: https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment5
void browser_process_exited(const void* environment, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
  post([environment, kind] {
    auto it = browser_processes().find(environment);
    if (it == browser_processes().end() || !it->second.exited) return;
    record({{"event", "BrowserProcessExited"}, {"kind", kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED ? "failed" : "normal"}});
    it->second.exited(kind);
  });
}

void view_gone(const void* environment, WebView* view) {
  auto it = browser_processes().find(environment);
  if (it == browser_processes().end()) return;
  auto& views = it->second.views;
  const auto found = std::find(views.begin(), views.end(), view);
  if (found == views.end()) return;
  views.erase(found);
  if (views.empty()) browser_process_exited(environment, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
}

// The web view content's own window, a child of the controller's parent, which has the keyboard
// focus while the page has it. Made with the controller's creation: a parent destroyed before the
// creation completes destroys it too, which ends the creation with E_ABORT inside DestroyWindow
// ("The creation will fail with E_ABORT if parentWindow is destroyed before the creation is
// finished. If this is caused by a call to DestroyWindow, the creation completed handler will be
// invoked before DestroyWindow returns", CreateCoreWebView2Controller):
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment
struct Creation {
  Owned<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler{
      nullptr, release<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>};
  bool done = false;
};
std::map<HWND, std::shared_ptr<Creation>>& creations() {
  static std::map<HWND, std::shared_ptr<Creation>> by_window;
  return by_window;
}

LRESULT CALLBACK content_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    auto node = creations().extract(window);
    if (!node.empty() && !node.mapped()->done) {
      node.mapped()->done = true;
      record({{"event", "ControllerCreationAborted"}});
      node.mapped()->handler->Invoke(E_ABORT, nullptr);
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_content_window(HWND parent) {
  static const ATOM window_class = [] {
    WNDCLASSW description{};
    description.lpfnWndProc = content_window;
    description.hInstance = this_module();
    description.lpszClassName = L"QuorvaneStandInContent";
    return RegisterClassW(&description);
  }();
  return CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(window_class)), L"",
                         WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr, this_module(), nullptr);
}

// The HRESULT the next controller creation of this process fails with, if any: the list in
// QUORVANE_STAND_IN_CONTROLLER_FAILURES (comma-separated, by name or number), one per creation.
// The names are the failures the reference documents for CreateCoreWebView2Controller:
// ERROR_INVALID_STATE (the user data folder in use with other options), E_UNEXPECTED (no rights
// to the user data folder), E_FAIL for any other.
std::optional<HRESULT> next_creation_failure() {
  static std::size_t created = 0;
  wchar_t text[512] = {};
  const DWORD n = GetEnvironmentVariableW(L"QUORVANE_STAND_IN_CONTROLLER_FAILURES", text, 512);
  if (n == 0 || n >= 512) return std::nullopt;
  std::vector<std::string> names;
  std::string all = utf8(text);
  for (std::size_t start = 0; start <= all.size();) {
    const std::size_t comma = std::min(all.find(',', start), all.size());
    names.push_back(all.substr(start, comma - start));
    start = comma + 1;
  }
  const std::size_t index = created++;
  if (index >= names.size()) return std::nullopt;
  const std::string& name = names[index];
  if (name == "ERROR_INVALID_STATE") return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  if (name == "E_UNEXPECTED") return E_UNEXPECTED;
  if (name == "E_FAIL") return E_FAIL;
  return static_cast<HRESULT>(std::stoul(name, nullptr, 0));
}

bool variable_set(const wchar_t* name) {
  wchar_t text[8] = {};
  const DWORD n = GetEnvironmentVariableW(name, text, 8);
  return n > 0 && n < 8 && std::wstring(text) != L"0";
}

class Settings final : public Object<ICoreWebView2Settings6, stubs::ICoreWebView2Settings6Stub<>> {
 public:
  Settings() : Object("ICoreWebView2Settings") {}
  bool answers(REFIID iid) const override {
    for (const GUID& each : {__uuidof(ICoreWebView2Settings), __uuidof(ICoreWebView2Settings2),
                             __uuidof(ICoreWebView2Settings3), __uuidof(ICoreWebView2Settings4),
                             __uuidof(ICoreWebView2Settings5), __uuidof(ICoreWebView2Settings6)}) {
      if (iid == each) return true;
    }
    return false;
  }
  // The browser's own keys are on unless turned off:
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2settings3
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
    browser_keys = value != FALSE;
    return put("AreBrowserAcceleratorKeysEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) override { return put("IsGeneralAutofillEnabled", value); }
  HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL value) override {
    return put("IsPasswordAutosaveEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL value) override { return put("IsSwipeNavigationEnabled", value); }
  bool browser_keys = true;
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) override { return put("IsScriptEnabled", value); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override { return put("IsWebMessageEnabled", value); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL value) override {
    return put("AreDefaultScriptDialogsEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return put("IsStatusBarEnabled", value); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
    dev_tools = value != FALSE;
    return put("AreDevToolsEnabled", value);
  }
  // On unless turned off; off, the context menu has no developer entry either ("whether the
  // user is able to use the context menu or keyboard shortcuts to open the DevTools window":
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2settings).
  bool dev_tools = true;
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
    return put("AreDefaultContextMenusEnabled", value);
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override { return put("AreHostObjectsAllowed", value); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override { return put("IsZoomControlEnabled", value); }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) override {
    return put("IsBuiltInErrorPageEnabled", value);
  }

 private:
  HRESULT put(const char* name, BOOL value) {
    on_ui_thread("ICoreWebView2Settings::put");
    record({{"call", std::string("Settings.") + name}, {"value", value != FALSE}});
    return S_OK;
  }
};

class NavigationStarting final
    : public Object<ICoreWebView2NavigationStartingEventArgs, stubs::ICoreWebView2NavigationStartingEventArgsStub<>> {
 public:
  // `user_initiated`: "initiated through a user gesture as opposed to programmatic navigation by
  // page script. Navigations initiated via WebView2 APIs are considered as user initiated."
  //   https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2navigationstartingeventargs
  NavigationStarting(std::wstring uri, UINT64 id, bool user_initiated)
      : Object("ICoreWebView2NavigationStartingEventArgs"), uri_(std::move(uri)), id_(id), user_initiated_(user_initiated) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return *uri = task_string(uri_), S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    return *value = user_initiated_ ? TRUE : FALSE, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return *value = FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override { return cancelled = cancel != FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return *id = id_, S_OK; }
  bool cancelled = false;

 private:
  std::wstring uri_;
  UINT64 id_;
  bool user_initiated_;
};

// How a navigation ended. IsSuccess is false for an HTTP error answer (4xx, 5xx) as for a
// network failure; HttpStatusCode (ICoreWebView2NavigationCompletedEventArgs2, runtime
// 1.0.1245.22) tells them apart, 0 when no answer came:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2navigationcompletedeventargs2
// https://learn.microsoft.com/dotnet/api/microsoft.web.webview2.core.corewebview2navigationcompletedeventargs
class NavigationCompleted final
    : public Object<ICoreWebView2NavigationCompletedEventArgs2, stubs::ICoreWebView2NavigationCompletedEventArgs2Stub<>> {
 public:
  NavigationCompleted(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status, UINT64 id)
      : Object("ICoreWebView2NavigationCompletedEventArgs"), success_(success), status_(status), http_status_(http_status),
        id_(id) {}
  bool answers(REFIID iid) const override {
    return iid == __uuidof(ICoreWebView2NavigationCompletedEventArgs) ||
           (iid == __uuidof(ICoreWebView2NavigationCompletedEventArgs2) &&
            !runtime_lacks("ICoreWebView2NavigationCompletedEventArgs2"));
  }
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override { return *value = success_ ? TRUE : FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    return *status = status_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return *id = id_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* status) override { return *status = http_status_, S_OK; }

 private:
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  int http_status_;
  UINT64 id_;
};

// Where the runtime saves a download its host does not place: the profile's default download
// folder (ICoreWebView2Profile, DefaultDownloadFolderPath: the user's Downloads folder), here
// the folder QUORVANE_STAND_IN_DOWNLOADS names, so a test sees what lands there.
//   https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2profile
std::wstring default_download_folder() {
  wchar_t text[1024] = {};
  const DWORD n = GetEnvironmentVariableW(L"QUORVANE_STAND_IN_DOWNLOADS", text, 1024);
  if (n > 0 && n < 1024) return text;
  return own_runtime_folder() + L"\\Downloads";
}

// A download under way: its URI, its size, and its state as the host reads and hears of it
// (StateChanged, BytesReceivedChanged):
//   https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2downloadoperation
class DownloadOperation final
    : public Object<ICoreWebView2DownloadOperation, stubs::ICoreWebView2DownloadOperationStub<>> {
 public:
  DownloadOperation(std::wstring uri, INT64 total)
      : Object("ICoreWebView2DownloadOperation"), uri_(std::move(uri)), total_(total) {}
  HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return bytes_changed_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                             EventRegistrationToken* token) override {
    return state_changed_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return *uri = task_string(uri_), S_OK; }
  // -1 when the size is not known.
  HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* total) override { return *total = total_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* received) override { return *received = received_, S_OK; }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override { return *path = task_string(path_), S_OK; }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override { return *state = state_, S_OK; }
  // "Cancels the download": it ends interrupted, the person's cancel.
  HRESULT STDMETHODCALLTYPE Cancel() override {
    if (state_ != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
    record({{"event", "DownloadCancelled"}, {"uri", utf8(uri_.c_str())}, {"by", "Cancel"}});
    end(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
    return S_OK;
  }

  void received(INT64 bytes) {
    received_ = bytes;
    bytes_changed_.fire(static_cast<ICoreWebView2DownloadOperation*>(this), static_cast<IUnknown*>(nullptr));
  }
  void end(COREWEBVIEW2_DOWNLOAD_STATE state) {
    state_ = state;
    state_changed_.fire(static_cast<ICoreWebView2DownloadOperation*>(this), static_cast<IUnknown*>(nullptr));
  }
  bool in_progress() const { return state_ == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS; }
  std::wstring path_;

 private:
  std::wstring uri_;
  INT64 total_;
  INT64 received_ = 0;
  COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  Handlers<ICoreWebView2BytesReceivedChangedEventHandler> bytes_changed_;
  Handlers<ICoreWebView2StateChangedEventHandler> state_changed_;
};

// A download starting. The host may cancel it (no dialog, the download ends interrupted) and
// place it (ResultFilePath: "an absolute path, including the file name"; an existing file there
// is overwritten, a missing folder made).
// ResultFilePath starts as the default download folder with the name the site suggests.
//   https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2downloadstartingeventargs
//   https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/winrt/microsoft_web_webview2_core/corewebview2downloadstartingeventargs
class DownloadStarting final
    : public Object<ICoreWebView2DownloadStartingEventArgs, stubs::ICoreWebView2DownloadStartingEventArgsStub<>> {
 public:
  DownloadStarting(DownloadOperation* operation, std::wstring suggested_path)
      : Object("ICoreWebView2DownloadStartingEventArgs"), operation_(hold(operation)), path_(std::move(suggested_path)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
    if (operation == nullptr) return E_POINTER;
    operation_->AddRef();
    *operation = operation_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return *cancel = cancelled ? TRUE : FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override { return cancelled = cancel != FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override { return *path = task_string(path_), S_OK; }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    if (path == nullptr) return E_INVALIDARG;
    path_ = path;
    return S_OK;
  }
  bool cancelled = false;
  const std::wstring& path() const { return path_; }

 private:
  Owned<DownloadOperation> operation_;
  std::wstring path_;
};

class ContentLoading final
    : public Object<ICoreWebView2ContentLoadingEventArgs, stubs::ICoreWebView2ContentLoadingEventArgsStub<>> {
 public:
  explicit ContentLoading(UINT64 id, bool error_page = false)
      : Object("ICoreWebView2ContentLoadingEventArgs"), id_(id), error_page_(error_page) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override { return *value = error_page_ ? TRUE : FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return *id = id_, S_OK; }

 private:
  UINT64 id_;
  bool error_page_;
};

class WebMessage final
    : public Object<ICoreWebView2WebMessageReceivedEventArgs, stubs::ICoreWebView2WebMessageReceivedEventArgsStub<>> {
 public:
  WebMessage(std::wstring source, nlohmann::json message)
      : Object("ICoreWebView2WebMessageReceivedEventArgs"), source_(std::move(source)), message_(std::move(message)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return *source = task_string(source_), S_OK; }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    return *json = task_string(platform::win32::wide(message_.dump())), S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (!message_.is_string()) return *text = nullptr, E_INVALIDARG;
    return *text = task_string(platform::win32::wide(message_.get<std::string>())), S_OK;
  }

 private:
  std::wstring source_;
  nlohmann::json message_;
};

class ResourceRequest final
    : public Object<ICoreWebView2WebResourceRequest, stubs::ICoreWebView2WebResourceRequestStub<>> {
 public:
  explicit ResourceRequest(std::wstring uri) : Object("ICoreWebView2WebResourceRequest"), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return *uri = task_string(uri_), S_OK; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return *method = task_string(L"GET"), S_OK; }

 private:
  std::wstring uri_;
};

// A response the caller made with the environment; what it holds is read when it is handed in.
class ResourceResponse final
    : public Object<ICoreWebView2WebResourceResponse, stubs::ICoreWebView2WebResourceResponseStub<>> {
 public:
  ResourceResponse(IStream* content, int status, std::wstring reason, std::wstring headers)
      : Object("ICoreWebView2WebResourceResponse"),
        content_(hold(content)),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override { return *status = status_, S_OK; }

  nlohmann::json described() const {
    std::string body;
    if (content_) {
      LARGE_INTEGER start{};
      content_->Seek(start, STREAM_SEEK_SET, nullptr);
      char buffer[4096];
      ULONG read = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof(buffer), &read)) && read > 0) body.append(buffer, read);
    }
    nlohmann::json out = {{"status", status_}, {"reason", utf8(reason_.c_str())}, {"headers", utf8(headers_.c_str())}};
    // Text as it is; anything else (an image) by its length only.
    if (utf8(headers_.c_str()).find("Content-Type: text/") != std::string::npos) {
      out["body"] = body;
    } else {
      out["length"] = body.size();
    }
    return out;
  }

 private:
  Owned<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

class ResourceRequested final
    : public Object<ICoreWebView2WebResourceRequestedEventArgs, stubs::ICoreWebView2WebResourceRequestedEventArgsStub<>> {
 public:
  explicit ResourceRequested(std::wstring uri)
      : Object("ICoreWebView2WebResourceRequestedEventArgs"), request_(new ResourceRequest(std::move(uri)), release<ResourceRequest>) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = hold(static_cast<ResourceResponse*>(response));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    return *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, S_OK;
  }
  const ResourceResponse* response() const { return response_.get(); }

 private:
  Owned<ResourceRequest> request_;
  Owned<ResourceResponse> response_{nullptr, release<ResourceResponse>};
};

class AcceleratorKey final
    : public Object<ICoreWebView2AcceleratorKeyPressedEventArgs, stubs::ICoreWebView2AcceleratorKeyPressedEventArgsStub<>> {
 public:
  // `repeated`: a key held down, whose press repeats (the key message's previous key state).
  AcceleratorKey(UINT key, bool repeated)
      : Object("ICoreWebView2AcceleratorKeyPressedEventArgs"), key_(key), repeated_(repeated) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    return *kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override { return *key = key_, S_OK; }
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/corewebview2_physical_key_status
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override {
    if (status == nullptr) return E_POINTER;
    *status = COREWEBVIEW2_PHYSICAL_KEY_STATUS{1, 0x3F, FALSE, FALSE, repeated_ ? TRUE : FALSE, FALSE};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override { return handled_ = handled != FALSE, S_OK; }
  bool handled() const { return handled_; }

 private:
  UINT key_;
  bool repeated_;
  bool handled_ = false;
};

// The runtime's default context menu, its entries known by their unlocalised names ("the
// English label of the menu item in lower camel case", "saveAs" for "Save as":
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2contextmenuitem),
// in a collection the handlers may take entries out of (ICoreWebView2ContextMenuItemCollection).
class ContextMenuItem final : public Object<ICoreWebView2ContextMenuItem, stubs::ICoreWebView2ContextMenuItemStub<>> {
 public:
  explicit ContextMenuItem(std::wstring name) : Object("ICoreWebView2ContextMenuItem"), name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override { return *name = task_string(name_), S_OK; }
  const std::wstring& name() const { return name_; }

 private:
  std::wstring name_;
};

class ContextMenuItems final
    : public Object<ICoreWebView2ContextMenuItemCollection, stubs::ICoreWebView2ContextMenuItemCollectionStub<>> {
 public:
  explicit ContextMenuItems(const std::vector<std::wstring>& names) : Object("ICoreWebView2ContextMenuItemCollection") {
    for (const auto& name : names) items_.emplace_back(new ContextMenuItem(name), release<ContextMenuItem>);
  }
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override { return *count = static_cast<UINT32>(items_.size()), S_OK; }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** item) override {
    if (item == nullptr) return E_POINTER;
    if (index >= items_.size()) return *item = nullptr, E_INVALIDARG;
    items_[index]->AddRef();
    *item = items_[index].get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
    if (index >= items_.size()) return E_INVALIDARG;
    items_.erase(items_.begin() + index);
    return S_OK;
  }
  nlohmann::json names() const {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : items_) out.push_back(utf8(item->name().c_str()));
    return out;
  }

 private:
  std::vector<Owned<ContextMenuItem>> items_;
};

class ContextMenuRequested final : public Object<ICoreWebView2ContextMenuRequestedEventArgs,
                                                 stubs::ICoreWebView2ContextMenuRequestedEventArgsStub<>> {
 public:
  explicit ContextMenuRequested(ContextMenuItems* items)
      : Object("ICoreWebView2ContextMenuRequestedEventArgs"), items_(hold(items)) {}
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** items) override {
    if (items == nullptr) return E_POINTER;
    items_->AddRef();
    *items = items_.get();
    return S_OK;
  }

 private:
  Owned<ContextMenuItems> items_;
};

class ProcessFailed final
    : public Object<ICoreWebView2ProcessFailedEventArgs2, stubs::ICoreWebView2ProcessFailedEventArgs2Stub<>> {
 public:
  ProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason)
      : Object("ICoreWebView2ProcessFailedEventArgs"), kind_(kind), reason_(reason) {}
  bool answers(REFIID iid) const override {
    return iid == __uuidof(ICoreWebView2ProcessFailedEventArgs) || iid == __uuidof(ICoreWebView2ProcessFailedEventArgs2);
  }
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    return *kind = kind_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
    return *reason = reason_, S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason_;
};

// A permission request of the page or of one of its frames. Its state starts as Default (the
// runtime's own question) and is what the handlers leave it at ("State", "Uri: the origin of the
// web content that requests the permission":
// learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2permissionrequestedeventargs).
class PermissionRequested final : public Object<ICoreWebView2PermissionRequestedEventArgs,
                                                stubs::ICoreWebView2PermissionRequestedEventArgsStub<>> {
 public:
  // `uri` is the origin of the content asking, as the runtime names it ("the origin of the web
  // content", not its document): icorewebview2permissionrequestedeventargs, get_Uri.
  PermissionRequested(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind)
      : Object("ICoreWebView2PermissionRequestedEventArgs"), uri_(std::move(uri)), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return *uri = task_string(uri_), S_OK; }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    return *kind = kind_, S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override { return state_ = state, S_OK; }
  COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }

 private:
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

// window.open's features, as a page's action gives them ({"left", "top", "width", "height"}).
class WindowFeatures final : public Object<ICoreWebView2WindowFeatures, stubs::ICoreWebView2WindowFeaturesStub<>> {
 public:
  explicit WindowFeatures(nlohmann::json features) : Object("ICoreWebView2WindowFeatures"), features_(std::move(features)) {}
  HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* value) override {
    return *value = features_.contains("left") && features_.contains("top") ? TRUE : FALSE, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* value) override {
    return *value = features_.contains("width") && features_.contains("height") ? TRUE : FALSE, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Left(UINT32* value) override { return *value = number("left"), S_OK; }
  HRESULT STDMETHODCALLTYPE get_Top(UINT32* value) override { return *value = number("top"), S_OK; }
  HRESULT STDMETHODCALLTYPE get_Width(UINT32* value) override { return *value = number("width"), S_OK; }
  HRESULT STDMETHODCALLTYPE get_Height(UINT32* value) override { return *value = number("height"), S_OK; }

 private:
  // The features are unsigned: a negative left or top comes as its 32-bit pattern, as the
  // runtime gives it (the Win32 reference of ICoreWebView2WindowFeatures has UINT32 values).
  UINT32 number(const char* name) const { return static_cast<UINT32>(features_.value(name, 0LL)); }
  nlohmann::json features_;
};

class Deferral final : public Object<ICoreWebView2Deferral, stubs::ICoreWebView2DeferralStub<>> {
 public:
  explicit Deferral(std::function<void()> completed) : Object("ICoreWebView2Deferral"), completed_(std::move(completed)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    on_ui_thread("ICoreWebView2Deferral::Complete");
    if (!completed_) {
      violation("a deferral was completed twice");
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    std::exchange(completed_, nullptr)();
    return S_OK;
  }
  ~Deferral() override {
    if (completed_) violation("a deferral was released without being completed");
  }

 private:
  std::function<void()> completed_;
};

// See WebView::handed_over.
void hand_over(ICoreWebView2* view);

// A request for a new window. It is answered when its handlers have returned, or, when one of
// them took its deferral, when that completes; the opener's page goes on after the answer.
class NewWindowRequested final
    : public Object<ICoreWebView2NewWindowRequestedEventArgs, stubs::ICoreWebView2NewWindowRequestedEventArgsStub<>> {
 public:
  NewWindowRequested(std::wstring uri, nlohmann::json features, std::function<void(NewWindowRequested&)> answered)
      : Object("ICoreWebView2NewWindowRequestedEventArgs"),
        uri_(std::move(uri)),
        features_(std::move(features)),
        answered_(std::move(answered)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return *uri = task_string(uri_), S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    if (answered_now()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    return handled_ = handled != FALSE, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return *value = FALSE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) override {
    if (features == nullptr) return E_POINTER;
    *features = new WindowFeatures(features_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    on_ui_thread("ICoreWebView2NewWindowRequestedEventArgs::GetDeferral");
    if (deferral == nullptr) return E_POINTER;
    if (answered_now()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    ++deferrals_;
    taken_ = true;
    AddRef();
    *deferral = new Deferral([this] {
      if (--deferrals_ == 0) answer();
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override {
    on_ui_thread("ICoreWebView2NewWindowRequestedEventArgs::put_NewWindow");
    if (answered_now()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    new_window_ = hold(view);
    if (view != nullptr) hand_over(view);
    return S_OK;
  }

  // The handlers have all returned.
  void handlers_returned() {
    handlers_returned_ = true;
    if (deferrals_ == 0) answer();
  }
  bool handled() const { return handled_; }
  bool deferred() const { return taken_; }
  ICoreWebView2* new_window() const { return new_window_.get(); }

 private:
  bool answered_now() {
    if (answered_) return false;
    violation("a new-window request was changed after it was answered");
    return true;
  }
  void answer() {
    if (!handlers_returned_ || !answered_) return;
    std::exchange(answered_, nullptr)(*this);
  }

  std::wstring uri_;
  nlohmann::json features_;
  std::function<void(NewWindowRequested&)> answered_;
  bool handled_ = false;
  int deferrals_ = 0;
  bool taken_ = false;
  bool handlers_returned_ = false;
  Owned<ICoreWebView2> new_window_{nullptr, release<ICoreWebView2>};
};

// Print settings with the runtime's defaults: Letter (8.5 x 11 in), portrait, margins 0.4 in,
// no backgrounds, no header and footer, scale 1.0, the printer's own media size
// (https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2printsettings:
// the header and footer are off by default, the scale factor is 1.0); what a caller sets is kept, and which properties it set. The scale, page ranges,
// printer name and the rest are never set by the shell: calling one is a violation (stubs).
class PrintSettingsObject final
    : public Object<ICoreWebView2PrintSettings2, stubs::ICoreWebView2PrintSettings2Stub<>> {
 public:
  PrintSettingsObject() : Object("ICoreWebView2PrintSettings") {}
  bool answers(REFIID iid) const override {
    return iid == __uuidof(ICoreWebView2PrintSettings) ||
           (iid == __uuidof(ICoreWebView2PrintSettings2) && !runtime_lacks("ICoreWebView2PrintSettings2"));
  }

  HRESULT STDMETHODCALLTYPE put_Orientation(COREWEBVIEW2_PRINT_ORIENTATION value) override {
    return set("orientation", value == COREWEBVIEW2_PRINT_ORIENTATION_LANDSCAPE ? "landscape" : "portrait");
  }
  HRESULT STDMETHODCALLTYPE put_PageWidth(double inches) override { return set("pageWidth", inches); }
  HRESULT STDMETHODCALLTYPE put_PageHeight(double inches) override { return set("pageHeight", inches); }
  HRESULT STDMETHODCALLTYPE put_MarginTop(double inches) override { return set("marginTop", inches); }
  HRESULT STDMETHODCALLTYPE put_MarginBottom(double inches) override { return set("marginBottom", inches); }
  HRESULT STDMETHODCALLTYPE put_MarginLeft(double inches) override { return set("marginLeft", inches); }
  HRESULT STDMETHODCALLTYPE put_MarginRight(double inches) override { return set("marginRight", inches); }
  HRESULT STDMETHODCALLTYPE put_ShouldPrintBackgrounds(BOOL on) override { return set("backgrounds", on != FALSE); }
  HRESULT STDMETHODCALLTYPE put_ShouldPrintHeaderAndFooter(BOOL on) override {
    return set("headerAndFooter", on != FALSE);
  }
  HRESULT STDMETHODCALLTYPE put_MediaSize(COREWEBVIEW2_PRINT_MEDIA_SIZE value) override {
    return set("mediaSize", value == COREWEBVIEW2_PRINT_MEDIA_SIZE_CUSTOM ? "custom" : "default");
  }

  // {"values": every property, "set": the ones the caller set, in order, "paper": the page as
  // it comes out of the printer, "printer": the printer's name}. The page width and height are
  // the sheet's (learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2printsettings:
  // "The page width in inches. The default width is 8.5 inches", "The page height in inches.
  // The default height is 11 inches"), used only with a custom media size, else the printer's
  // own paper (icorewebview2printsettings2, MediaSize; MicrosoftEdge/WebView2Feedback#3717).
  // The reference says nothing of landscape swapping them for the caller: the stand-in takes
  // the stricter reading, the print pipeline's own (a DEVMODE's orientation turns its sheet),
  // so landscape turns the sheet, and a sheet already wider than long comes out standing.
  //
  // On a printer of the machine (`printer`), a custom sheet the printer does not take comes out
  // on the printer's own paper (icorewebview2printsettings2, MediaSize: a media size the printer
  // does not support falls back to its default one), and so does the default media size
  // ("printersOwn"). Without a printer on the machine (most tests' prefix has none) the sheet is
  // described as asked.
  nlohmann::json described(const std::optional<PrinterTakes>& printer) const {
    nlohmann::json paper = "printer";
    const bool landscape = values_["orientation"] == "landscape";
    const auto turned = [&](double width, double height) {
      return nlohmann::json{{"widthMm", landscape ? height : width}, {"heightMm", landscape ? width : height}};
    };
    if (values_["mediaSize"] == "custom") {
      const double width = values_["pageWidth"].get<double>() * 25.4, height = values_["pageHeight"].get<double>() * 25.4;
      if (!printer) {
        paper = turned(width, height);
      } else if (auto taken = paper_taken(*printer, width, height)) {
        paper = turned(taken->width_mm, taken->height_mm);
        paper["paper"] = taken->id;
      }
    }
    if (printer && (paper == "printer") && printer->own_paper) {
      paper = turned(printer->own_paper->width_mm, printer->own_paper->height_mm);
      paper["paper"] = printer->own_paper->id;
      paper["printersOwn"] = true;
    }
    nlohmann::json out = {{"values", values_}, {"set", set_}, {"paper", paper}};
    if (printer) out["printer"] = printer->name;
    return out;
  }

 private:
  HRESULT set(const char* name, const nlohmann::json& value) {
    on_ui_thread("ICoreWebView2PrintSettings::put");
    values_[name] = value;
    set_.push_back(name);
    return S_OK;
  }
  nlohmann::json values_ = {{"orientation", "portrait"}, {"pageWidth", 8.5},      {"pageHeight", 11},
                            {"marginTop", 0.4},          {"marginBottom", 0.4},  {"marginLeft", 0.4},
                            {"marginRight", 0.4},        {"backgrounds", false}, {"headerAndFooter", false},
                            {"scaleFactor", 1.0},        {"mediaSize", "default"}};
  nlohmann::json set_ = nlohmann::json::array();
};

class WebView final : public Object<ICoreWebView2_22, stubs::ICoreWebView2_22Stub<>> {
 public:
  // `environment` names the environment it was made in.
  explicit WebView(const void* environment) : Object("ICoreWebView2"), environment_(environment), number_(++made_) {
    browser_processes()[environment_].views.push_back(this);
  }
  ~WebView() override { view_gone(environment_, this); }

  // The browser process ends (ended by the test, as the Task Manager would end it): every web
  // view of the environment hears of it (ProcessFailed, BROWSER_PROCESS_EXITED) and is closed
  // ("The WebView automatically moves to the Closed state. The app has to recreate a new WebView
  // to recover from this failure": COREWEBVIEW2_PROCESS_FAILED_KIND, ICoreWebView2 reference),
  // then the environment (BrowserProcessExited, failed).
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2processfailedeventargs
  static void end_browser_process(const void* environment) {
    auto it = browser_processes().find(environment);
    if (it == browser_processes().end()) return;
    std::vector<Owned<WebView>> views;
    for (WebView* view : it->second.views) views.push_back(hold(view));
    it->second.views.clear();
    record({{"event", "BrowserProcessEnded"}, {"webViews", views.size()}});
    for (auto& view : views) {
      auto args = Owned<ProcessFailed>(new ProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                                                         COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED),
                                       release<ProcessFailed>);
      view->process_failed_.fire(static_cast<ICoreWebView2*>(view.get()),
                                 static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
      view->close();
    }
    browser_process_exited(environment, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
  }

  // Whether the page has the keyboard: its content window has the focus.
  bool focused() const { return content != nullptr && GetFocus() == content; }

  // ICoreWebView2 up to ICoreWebView2_22; a runtime too old for one of them has none of the
  // later ones either, and one older than its print settings has none from ICoreWebView2_7 on.
  bool answers(REFIID iid) const override {
    if (iid == __uuidof(ICoreWebView2)) return true;
    struct Version {
      GUID iid;
      const char* name;
    };
    static const Version versions[] = {
        {__uuidof(ICoreWebView2_2), "ICoreWebView2_2"},   {__uuidof(ICoreWebView2_3), "ICoreWebView2_3"},
        {__uuidof(ICoreWebView2_4), "ICoreWebView2_4"},   {__uuidof(ICoreWebView2_5), "ICoreWebView2_5"},
        {__uuidof(ICoreWebView2_6), "ICoreWebView2_6"},   {__uuidof(ICoreWebView2_7), "ICoreWebView2_7"},
        {__uuidof(ICoreWebView2_8), "ICoreWebView2_8"},   {__uuidof(ICoreWebView2_9), "ICoreWebView2_9"},
        {__uuidof(ICoreWebView2_10), "ICoreWebView2_10"}, {__uuidof(ICoreWebView2_11), "ICoreWebView2_11"},
        {__uuidof(ICoreWebView2_12), "ICoreWebView2_12"}, {__uuidof(ICoreWebView2_13), "ICoreWebView2_13"},
        {__uuidof(ICoreWebView2_14), "ICoreWebView2_14"}, {__uuidof(ICoreWebView2_15), "ICoreWebView2_15"},
        {__uuidof(ICoreWebView2_16), "ICoreWebView2_16"}, {__uuidof(ICoreWebView2_17), "ICoreWebView2_17"},
        {__uuidof(ICoreWebView2_18), "ICoreWebView2_18"}, {__uuidof(ICoreWebView2_19), "ICoreWebView2_19"},
        {__uuidof(ICoreWebView2_20), "ICoreWebView2_20"}, {__uuidof(ICoreWebView2_21), "ICoreWebView2_21"},
        {__uuidof(ICoreWebView2_22), "ICoreWebView2_22"}};
    for (const Version& each : versions) {
      if (runtime_lacks(each.name)) return false;
      if (each.iid == __uuidof(ICoreWebView2_7) && runtime_before_print_settings()) return false;
      if (iid == each.iid) return true;
    }
    return false;
  }

  // Handed over to a new-window request (put_NewWindow): what affects the new contents'
  // requests — WebResourceRequested handlers and their filters — takes effect only when added
  // after this, so whatever was added before is gone:
  // https://learn.microsoft.com/en-us/dotnet/api/microsoft.web.webview2.core.corewebview2newwindowrequestedeventargs.newwindow
  // (MicrosoftEdge/WebView2Feedback#2275, #3224, #616).
  void handed_over() {
    record({{"event", "HandedOver"}, {"filtersDropped", filters_.size()}});
    filters_.clear();
    resource_requested_.clear();
  }

  // Prints the current document: the settings are recorded, and the completion comes through
  // the loop with the status this run asks for (QUORVANE_STAND_IN_PRINT_STATUS, 0 by default;
  // "printer": the default printer's).
  HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings* settings, ICoreWebView2PrintCompletedHandler* handler) override {
    if (!alive("Print")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (settings == nullptr || handler == nullptr) return E_INVALIDARG;
    record({{"call", "Print"}, {"document", utf8(source_.c_str())},
            {"settings", static_cast<PrintSettingsObject*>(settings)->described(printer_takes(""))}});
    wchar_t status_text[16] = {};
    const DWORD n = GetEnvironmentVariableW(L"QUORVANE_STAND_IN_PRINT_STATUS", status_text, 16);
    if (n > 0 && std::wstring(status_text) == L"never") {
      unanswered_prints_.push_back(hold(handler));
      return S_OK;
    }
    // Only one print at a time: one asked for while the runtime's own print dialog is open
    // completes at once, inside the call, with E_ABORT and "other error".
    // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_16
    if (print_ui_open_) {
      record({{"event", "PrintAborted"}});
      handler->Invoke(E_ABORT, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR);
      return S_OK;
    }
    // "invalid": settings the printer cannot take, answered as the reference says
    // (E_INVALIDARG with "other error" in the completion: icorewebview2_16, Print).
    if (n > 0 && std::wstring(status_text) == L"invalid") {
      auto held = std::shared_ptr<ICoreWebView2PrintCompletedHandler>(hold(handler).release(),
                                                                      release<ICoreWebView2PrintCompletedHandler>);
      post([held] { held->Invoke(E_INVALIDARG, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR); });
      return S_OK;
    }
    // "printer": as the runtime answers for the machine's default printer: unavailable when
    // there is none (the default printer's name matches no installed printer), else printed.
    // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_16
    const bool printer_decides = n > 0 && std::wstring(status_text) == L"printer";
    const int status = printer_decides ? (printer_takes("") ? 0 : 1)
                       : n > 0 && n < 16 ? std::stoi(std::wstring(status_text))
                                         : 0;
    auto held = std::shared_ptr<ICoreWebView2PrintCompletedHandler>(hold(handler).release(),
                                                                    release<ICoreWebView2PrintCompletedHandler>);
    post([held, status] { held->Invoke(S_OK, static_cast<COREWEBVIEW2_PRINT_STATUS>(status)); });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (!alive("get_Settings")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    settings_->AddRef();
    *settings = settings_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return *uri = task_string(source_), S_OK; }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override { return *title = task_string(title_), S_OK; }

  // A navigation as the page model has it: starting (which a handler may cancel), the scripts
  // added so far run in the new document, completed, and the document's title (its URL: the
  // stand-in's pages have none of their own).
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!alive("Navigate")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (uri == nullptr) return E_INVALIDARG;
    record({{"call", "Navigate"}, {"uri", utf8(uri)}, {"scriptsBefore", scripts_.size()}});
    load(uri, false, true);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Reload() override {
    if (!alive("Reload")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    record({{"call", "Reload"}, {"uri", utf8(source_.c_str())}, {"insideKeyHandler", in_key_handler_}});
    load(source_, false, true);
    return S_OK;
  }

  // The keys pressed in the page reach the controller's handlers (set by the controller).
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler>* accelerator_keys = nullptr;
  ICoreWebView2Controller* controller = nullptr;
  HWND content = nullptr;  // the content window, while the controller is open

  // Loads `target` as a navigation would (Navigate, or an opener's request for a new window).
  // The page file says how the site answers (see pages.h). A page of an own scheme is asked
  // of the web view's resource handlers, as a document request through its filters; one no
  // filter takes gets no answer and stays blank. The first page of a web view handed to an
  // opener raises no WebResourceRequested of its own (MicrosoftEdge/WebView2Feedback#5293):
  // `first_of_new_window`.
  void load(const std::wstring& target, bool first_of_new_window = false, bool user_initiated = false) {
    const UINT64 id = ++navigations_;
    hold(this).release();
    post([this, target, id, first_of_new_window, user_initiated] {
      Owned<WebView> self(this, release<WebView>);
      if (closed_) return;
      auto* sender = static_cast<ICoreWebView2*>(this);
      auto starting = Owned<NavigationStarting>(new NavigationStarting(target, id, user_initiated), release<NavigationStarting>);
      navigation_starting_.fire(sender, starting.get());
      // A handler that sets Cancel stops the navigation before anything of it is loaded: the
      // window keeps its document (https://learn.microsoft.com/en-us/microsoft-edge/webview2/
      // reference/win32/icorewebview2navigationstartingeventargs#put_cancel).
      if (starting->cancelled) {
        record({{"event", "NavigationCancelled"}, {"uri", utf8(target.c_str())}});
        return;
      }
      const std::string uri = utf8(target.c_str());
      const nlohmann::json answer = page_answer(uri);
      auto complete = [&](bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status) {
        record({{"event", "NavigationCompleted"}, {"uri", uri}, {"success", success},
                {"webErrorStatus", static_cast<int>(status)}, {"httpStatus", http_status}});
        auto completed = Owned<NavigationCompleted>(new NavigationCompleted(success, status, http_status, id),
                                                    release<NavigationCompleted>);
        navigation_completed_.fire(sender, completed.get());
      };
      if (answer.value("download", false)) {
        // A navigation that turns into a download: no document, the page stays; it ends as a
        // failure with no status and "connection aborted", and DownloadStarting comes after
        // (MicrosoftEdge/WebView2Feedback#5172, #4417, #2163).
        complete(false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, 0);
        hold(this).release();
        post([this, target, answer] {
          Owned<WebView> self(this, release<WebView>);
          if (closed_) return;
          start_download(target, answer);
        });
        return;
      }
      auto web_error = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(answer.value("webError", 0));
      const bool http = uri.rfind("http:", 0) == 0 || uri.rfind("https:", 0) == 0;
      const bool local = uri.rfind("about:", 0) == 0 || uri.rfind("data:", 0) == 0 || uri.rfind("blob:", 0) == 0;
      // Not an HTTP request: no status of its own (HttpStatusCode 0).
      int http_status = http ? answer.value("httpStatus", 200) : 0;
      bool answered = web_error == COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
      if (!http && !local) {
        answered = false;
        if (!first_of_new_window && filtered(target, false)) {
          auto args = Owned<ResourceRequested>(new ResourceRequested(target), release<ResourceRequested>);
          resource_requested_.fire(sender, args.get());
          nlohmann::json entry = {{"event", "ResourceResponse"}, {"uri", uri}, {"document", true}};
          if (args->response() != nullptr) {
            entry["response"] = args->response()->described();
            answered = true;
          }
          record(entry);
        } else {
          record({{"event", "ResourceNotFiltered"}, {"uri", uri}, {"document", true}});
        }
      }
      source_ = target;
      ++document_;
      calls_ = 0;
      auto loading = Owned<ContentLoading>(new ContentLoading(id), release<ContentLoading>);
      content_loading_.fire(sender, loading.get());
      for (const auto& [number, script] : scripts_) record({{"event", "ScriptRun"}, {"script", utf8(script.c_str())}});
      loads_of_page_ = ++loads_[target];
      // A page the runtime gives no chrome.webview (in some pop-ups and under a group policy:
      // MicrosoftEdge/WebView2Feedback#1144, #2967, #1890; a runtime regression, #5396, #5449,
      // "Fixed chrome.webview unavailability" in the 1.0.3719.77 release notes): a script of
      // the page cannot post anything. With it, the relay says hello as it runs.
      without_webview_ = answer.value("withoutWebView", false);
      if (!without_webview_ && relay_says_hello()) {
        auto hello = Owned<WebMessage>(new WebMessage(source_, {{"quorvane", "hello"}}), release<WebMessage>);
        web_message_.fire(sender, hello.get());
      }
      // No answer at all: the network's error (the engine's error page, or a blank one), which
      // does nothing of the site's.
      if (!answered) {
        complete(false, web_error, 0);
        return;
      }
      complete(http_status < 400, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, http_status);
      title_ = target;
      title_changed_.fire(sender, static_cast<IUnknown*>(nullptr));
      const nlohmann::json actions = page_actions(uri);
      if (actions.is_array()) act(actions, 0, document_);
    });
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!alive("AddScriptToExecuteOnDocumentCreated")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (script == nullptr) return E_INVALIDARG;
    const int number = ++scripts_added_;
    scripts_[number] = script;
    const std::wstring id = std::to_wstring(number);
    record({{"call", "AddScriptToExecuteOnDocumentCreated"}, {"length", scripts_[number].size()}});
    if (handler != nullptr) {
      auto held = hold(handler);
      post([held = std::shared_ptr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                held.release(), release<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>),
            id] { held->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    if (!alive("RemoveScriptToExecuteOnDocumentCreated")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (id == nullptr) return E_INVALIDARG;
    const bool removed = scripts_.erase(std::wcstol(id, nullptr, 10)) == 1;
    record({{"call", "RemoveScriptToExecuteOnDocumentCreated"}, {"id", utf8(id)}, {"removed", removed}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    on_ui_thread("add_ProcessFailed");
    return process_failed_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (!alive("PostWebMessageAsJson")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (json == nullptr) return E_INVALIDARG;
    auto message = nlohmann::json::parse(utf8(json), nullptr, false);
    if (message.is_discarded()) violation("PostWebMessageAsJson was given text that is not JSON");
    record({{"call", "PostWebMessageAsJson"}, {"message", message}});
    if (message.is_object() && message.value("quorvane", "") == "answer") ++answers_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    on_ui_thread("add_NavigationStarting");
    return navigation_starting_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    on_ui_thread("add_NavigationCompleted");
    return navigation_completed_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    on_ui_thread("add_DocumentTitleChanged");
    return title_changed_.add(handler, token);
  }

  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override {
    on_ui_thread("add_ContentLoading");
    return content_loading_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    on_ui_thread("add_WebMessageReceived");
    return web_message_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    on_ui_thread("add_WebResourceRequested");
    return resource_requested_.add(handler, token);
  }
  // The older filter takes the requests of the main frame and its same-origin frames only
  // (https://github.com/MicrosoftEdge/WebView2Announcements/issues/102); the one with request
  // source kinds (ICoreWebView2_22) takes those of the sources it names:
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_22
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (!alive("AddWebResourceRequestedFilter")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (uri == nullptr) return E_INVALIDARG;
    filters_.push_back({uri, false});
    record({{"call", "AddWebResourceRequestedFilter"}, {"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    if (!alive("AddWebResourceRequestedFilterWithRequestSourceKinds")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (uri == nullptr) return E_INVALIDARG;
    const bool documents = (kinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) != 0;
    if (documents) filters_.push_back({uri, true});
    record({{"call", "AddWebResourceRequestedFilter"}, {"uri", utf8(uri)}, {"context", static_cast<int>(context)},
            {"sourceKinds", static_cast<unsigned>(kinds)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                 EventRegistrationToken* token) override {
    on_ui_thread("add_DownloadStarting");
    return download_starting_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    on_ui_thread("add_ContextMenuRequested");
    return context_menu_requested_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    on_ui_thread("add_NewWindowRequested");
    return new_window_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    on_ui_thread("add_PermissionRequested");
    return permission_requested_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    on_ui_thread("add_WindowCloseRequested");
    return close_requested_.add(handler, token);
  }

  // The controller closed: handlers are let go, later calls fail as the runtime's do.
  void close() {
    closed_ = true;
    content = nullptr;
    view_gone(environment_, this);
    navigation_starting_.clear();
    content_loading_.clear();
    navigation_completed_.clear();
    title_changed_.clear();
    web_message_.clear();
    resource_requested_.clear();
    new_window_.clear();
    close_requested_.clear();
    permission_requested_.clear();
    process_failed_.clear();
    download_starting_.clear();
    downloads_under_way_.clear();
    context_menu_requested_.clear();
    unanswered_prints_.clear();
    accelerator_keys = nullptr;
    controller = nullptr;
  }

 private:
  // A newer runtime is installed in `folder` (as the runtime's updater records it, in this
  // user's EdgeUpdate client state of the Stable channel, 32-bit view), and every environment of
  // this copy hears of it (NewBrowserVersionAvailable: "when a newer version of the WebView2
  // Runtime is installed and available using WebView2"; only the running runtime's own updates
  // are announced). The runtime in `folder` announces nothing: it is the newer one.
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment
  static void announce_newer_runtime(const std::wstring& folder) {
    if (_wcsicmp(folder.c_str(), own_runtime_folder().c_str()) == 0) return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, STABLE_CLIENT_STATE, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                        &key, nullptr) == ERROR_SUCCESS) {
      RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(key);
    }
    record({{"event", "NewBrowserVersionAvailable"}, {"folder", utf8(folder.c_str())}});
    std::vector<std::function<void()>> told;
    for (auto& [environment, process] : browser_processes()) {
      if (process.newer_runtime) told.push_back(process.newer_runtime);
    }
    for (auto& tell : told) tell();
  }

  // A download of `uri` starts ({"suggestedName", "body", "endless"}: the name the site
  // suggests, what it sends, or that it never ends). The host hears of it and decides; then the
  // runtime writes it where ResultFilePath says, or, cancelled, writes nothing.
  void start_download(const std::wstring& uri, const nlohmann::json& how) {
    const std::string body = how.value("body", "");
    const bool endless = how.value("endless", false);
    auto operation = Owned<DownloadOperation>(
        new DownloadOperation(uri, endless ? -1 : static_cast<INT64>(body.size())), release<DownloadOperation>);
    const std::wstring proposed =
        default_download_folder() + L"\\" + platform::win32::wide(how.value("suggestedName", "download"));
    auto args = Owned<DownloadStarting>(new DownloadStarting(operation.get(), proposed), release<DownloadStarting>);
    record({{"event", "DownloadStarting"}, {"uri", utf8(uri.c_str())}});
    download_starting_.fire(static_cast<ICoreWebView2*>(this), args.get());
    if (args->cancelled) {
      record({{"event", "DownloadCancelled"}, {"uri", utf8(uri.c_str())}, {"by", "put_Cancel"}});
      operation->end(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
      return;
    }
    operation->path_ = args->path();
    const std::filesystem::path file(args->path());
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    record({{"event", "DownloadSaving"}, {"uri", utf8(uri.c_str())}, {"path", utf8(args->path().c_str())}});
    std::ofstream(file, std::ios::binary) << body;
    operation->received(static_cast<INT64>(body.size()));
    // One without end has written its first part and stays under way.
    if (endless) {
      if (operation->in_progress()) downloads_under_way_.push_back(std::move(operation));
      return;
    }
    if (operation->in_progress()) operation->end(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
  }

  bool alive(const char* method) {
    on_ui_thread(method);
    return !closed_;
  }

  // The page's actions, one per turn of the message loop, while its document is the current one.
  void act(const nlohmann::json& actions, std::size_t next, UINT64 document) {
    if (next >= actions.size()) return;
    hold(this).release();
    post([this, actions, next, document] {
      Owned<WebView> self(this, release<WebView>);
      if (closed_ || document != document_) return;
      // An action for while a print is under way waits for one.
      if (actions[next].value("whilePrinting", false) && unanswered_prints_.empty()) {
        act(actions, next, document);
        return;
      }
      // One for after the page has had so many answers waits for them.
      if (answers_ < actions[next].value("afterAnswers", 0u)) {
        act(actions, next, document);
        return;
      }
      hold(this).release();
      perform(actions[next], [this, actions, next, document] {
        Owned<WebView> self(this, release<WebView>);
        act(actions, next + 1, document);
      });
    });
  }

  // Performs one action; `then` goes on with the page (at once, but for a new-window request,
  // which waits for its answer).
  void perform(const nlohmann::json& action, std::function<void()> then) {
    auto* sender = static_cast<ICoreWebView2*>(this);
    // An action for one load of the page only (the first is 1).
    if ((action.contains("load") && action["load"] != loads_of_page_) ||
        (action.contains("webView") && action["webView"] != number_)) {
      then();
      return;
    }
    if (action.contains("call") && without_webview_) {
      // The relay has no channel to post through: the page's call is refused in the page.
      record({{"event", "PageCallNotPosted"}, {"key", action["call"].value("key", "")}});
    } else if (action.contains("call")) {
      const nlohmann::json& call = action["call"];
      nlohmann::json message = {{"token", relay_token()}, {"id", ++calls_}, {"key", call.value("key", "")},
                                {"args", call.value("args", nlohmann::json::object())}};
      record({{"event", "PageCall"}, {"id", calls_}, {"key", message["key"]}});
      auto args = Owned<WebMessage>(new WebMessage(source_, message), release<WebMessage>);
      web_message_.fire(sender, args.get());
    } else if (action.contains("message")) {
      const std::wstring source = platform::win32::wide(action.value("source", utf8(source_.c_str())));
      auto args = Owned<WebMessage>(new WebMessage(source, action["message"]), release<WebMessage>);
      web_message_.fire(sender, args.get());
    } else if (action.contains("request")) {
      const std::string uri = action["request"];
      // "origin": the request carries an Origin header (fetch, POST, a module script, a font).
      const std::optional<std::string> origin =
          action.contains("origin") ? std::optional<std::string>(action["origin"].get<std::string>()) : std::nullopt;
      if (origin_refused(uri, origin)) {
        record({{"event", "ResourceRefusedForOrigin"}, {"uri", uri}, {"origin", *origin}});
      } else if (filtered(platform::win32::wide(uri), action.value("fromOtherOrigin", false))) {
        auto args = Owned<ResourceRequested>(new ResourceRequested(platform::win32::wide(uri)), release<ResourceRequested>);
        resource_requested_.fire(sender, args.get());
        nlohmann::json entry = {{"event", "ResourceResponse"}, {"uri", uri}};
        if (args->response() != nullptr) entry["response"] = args->response()->described();
        record(entry);
      } else {
        record({{"event", "ResourceNotFiltered"}, {"uri", uri}});
      }
    } else if (action.contains("title")) {
      title_ = platform::win32::wide(action["title"].get<std::string>());
      title_changed_.fire(sender, static_cast<IUnknown*>(nullptr));
    } else if (action.contains("open")) {
      open(action, std::move(then));
      return;
    } else if (action.contains("permission")) {
      const std::string uri = action.value("source", utf8(source_.c_str()));
      const auto kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(action["permission"].get<int>());
      // The asking document's origin, serialised with its trailing slash; "null" for one without.
      std::string origin = "null";
      if (const auto authority = uri.find("://"); authority != std::string::npos) {
        origin = uri.substr(0, uri.find('/', authority + 3)) + "/";
      }
      auto args = Owned<PermissionRequested>(new PermissionRequested(platform::win32::wide(origin), kind),
                                             release<PermissionRequested>);
      permission_requested_.fire(sender, args.get());
      const auto state = args->state();
      record({{"event", "PermissionRequested"}, {"uri", uri}, {"kind", static_cast<int>(kind)},
              {"state", state == COREWEBVIEW2_PERMISSION_STATE_DENY    ? "deny"
                        : state == COREWEBVIEW2_PERMISSION_STATE_ALLOW ? "allow"
                                                                       : "default"}});
    } else if (action.contains("close")) {
      close_requested_.fire(sender, static_cast<IUnknown*>(nullptr));
    } else if (action.contains("printUI")) {
      // The runtime's own print dialog (Ctrl+P, a page's window.print()) opens or closes.
      print_ui_open_ = action["printUI"] == "open";
      record({{"event", "PrintUI"}, {"open", print_ui_open_}});
    } else if (action.contains("download")) {
      // A download the page starts without a navigation (a link with a download attribute, a
      // file it made itself): DownloadStarting alone.
      start_download(platform::win32::wide(action["download"].get<std::string>()), action);
    } else if (action.contains("navigate")) {
      // A link the page follows is page-initiated: to a data: URL it is refused (see open).
      const std::string target = action["navigate"];
      if (is_data_url(target)) {
        record({{"event", "TopFrameNavigationBlocked"}, {"uri", target}});
      } else {
        // "userInitiated": the person clicked the link.
        load(platform::win32::wide(target), false, action.value("userInitiated", false));
      }
    } else if (action.contains("key") && !focused()) {
      // Accelerator keys reach the host "when an accelerator key or key combo is pressed or
      // released while the WebView is focused" (AcceleratorKeyPressed, ICoreWebView2Controller):
      // one pressed while the focus is elsewhere is not the page's.
      // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2controller
      record({{"event", "KeyNotReceived"}, {"key", action["key"]}});
    } else if (action.contains("key")) {
      // A key pressed in the page, with Ctrl and Shift held when asked (as the UI thread's key
      // state).
      const std::string name = action["key"];
      const UINT key = name == "F5"               ? VK_F5
                       : name == "BrowserRefresh" ? VK_BROWSER_REFRESH
                                                  : static_cast<UINT>(std::toupper(static_cast<unsigned char>(name[0])));
      const bool ctrl = action.value("ctrl", false);
      BYTE keys[256] = {};
      GetKeyboardState(keys);
      const BYTE ctrl_before = keys[VK_CONTROL], shift_before = keys[VK_SHIFT];
      keys[VK_CONTROL] = ctrl ? 0x80 : 0;
      keys[VK_SHIFT] = action.value("shift", false) ? 0x80 : 0;
      SetKeyboardState(keys);
      // Held down: the first press, then `repeat` more as the key repeats.
      const int presses = 1 + action.value("repeat", 0);
      for (int press = 0; press < presses; ++press) {
        auto args = Owned<AcceleratorKey>(new AcceleratorKey(key, press > 0), release<AcceleratorKey>);
        // The browser process waits while the handlers run: what they ask of the web view there
        // is recorded (the reference's sample defers its actions out of the handler).
        in_key_handler_ = true;
        if (accelerator_keys != nullptr) accelerator_keys->fire(controller, static_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(args.get()));
        in_key_handler_ = false;
        record({{"event", "AcceleratorKeyPressed"}, {"key", name}, {"handled", args->handled()}, {"repeat", press > 0}});
        // A reload key nobody took is the runtime's own, while its browser keys are on: it
        // reloads by itself (the ICoreWebView2Settings3 page lists the reload keys among them).
        const bool reload_key = key == VK_F5 || key == VK_BROWSER_REFRESH || (key == 'R' && ctrl);
        if (reload_key && !args->handled() && settings_->browser_keys && !closed_) {
          record({{"event", "RuntimeReload"}, {"key", name}});
          load(source_);
        }
      }
      keys[VK_CONTROL] = ctrl_before;
      keys[VK_SHIFT] = shift_before;
      SetKeyboardState(keys);
    } else if (action.contains("contextMenu")) {
      // The person opens the context menu on the page, or on an image of it ("image"): the
      // menu's default entries go to the handlers, and what is left is shown.
      std::vector<std::wstring> names = {L"back", L"forward", L"reload", L"saveAs", L"print"};
      if (action["contextMenu"] == "image") {
        for (const wchar_t* name : {L"openImageInNewWindow", L"saveImageAs", L"copyImage", L"copyImageLocation"}) {
          names.push_back(name);
        }
      }
      if (settings_->dev_tools) names.push_back(L"inspect");
      auto items = Owned<ContextMenuItems>(new ContextMenuItems(names), release<ContextMenuItems>);
      auto args = Owned<ContextMenuRequested>(new ContextMenuRequested(items.get()), release<ContextMenuRequested>);
      context_menu_requested_.fire(sender, static_cast<ICoreWebView2ContextMenuRequestedEventArgs*>(args.get()));
      record({{"event", "ContextMenuShown"}, {"items", items->names()}});
    } else if (action.contains("hang")) {
      // The page stops answering: the runtime reports it (RENDER_PROCESS_UNRESPONSIVE, reason
      // "unresponsive") and goes on reporting it every set period for as long as it hangs
      // (learn.microsoft.com/dotnet/api/microsoft.web.webview2.core.corewebview2processfailedkind;
      // MicrosoftDocs/edge-developer#2666, "process-related events"); it never ends the process
      // itself. The page does nothing else until it answers again, after `hang` reports, unless
      // another document has replaced it (a reload).
      hang(action.value("hang", 1), action.value("every", 100), document_, std::move(then));
      return;
    } else if (action.value("crash", "") == "browser") {
      end_browser_process(environment_);
    } else if (action.contains("newRuntime")) {
      announce_newer_runtime(platform::win32::wide(action["newRuntime"].get<std::string>()));
    } else if (action.contains("uninstallRuntime")) {
      // The runtime is uninstalled while it runs: its client state is gone (the running copy
      // goes on until its browser process ends).
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, STABLE_CLIENT_STATE, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"EBWebView");
        RegCloseKey(key);
      }
      record({{"event", "RuntimeUninstalled"}});
    } else if (action.contains("type")) {
      // A scanner (or a person) types: the characters go to the window with the keyboard focus,
      // the page's field only when the web view has it.
      const std::string text = action["type"];
      HWND focus = GetFocus();
      const bool reached = focused();
      wchar_t focus_class[64] = {};
      if (focus != nullptr) GetClassNameW(focus, focus_class, 64);
      for (wchar_t c : platform::win32::wide(text)) {
        if (focus != nullptr) SendMessageW(focus, WM_CHAR, c, 0);
      }
      record({{"event", "Typed"}, {"text", text}, {"reachedPage", reached}, {"focus", utf8(focus_class)}});
    } else if (action.value("crash", "") == "frame") {
      // A frame's own process ends: the frame shows an error page, the top document goes on
      // (FRAME_RENDER_PROCESS_EXITED, "does not affect the top-level document", same page).
      record({{"event", "ProcessFailed"}, {"kind", "frame"}});
      auto args = Owned<ProcessFailed>(new ProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
                                                         COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED),
                                       release<ProcessFailed>);
      process_failed_.fire(sender, static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
    } else if (action.contains("crash")) {
      // The page's process ends: its document is gone (nothing of it acts any more).
      ++document_;
      record({{"event", "ProcessFailed"}, {"kind", "render"}});
      auto args = Owned<ProcessFailed>(new ProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                                         COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED),
                                       release<ProcessFailed>);
      process_failed_.fire(sender, static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
      // "A new render process is created automatically and navigated to an error page"
      // (RenderProcessExited: learn.microsoft.com/dotnet/api/microsoft.web.webview2.core.
      // corewebview2processfailedkind): an error-page document of the same URL
      // (ContentLoading's IsErrorPage), ending as a failed navigation. The reference names no web
      // error status for it; the page file's "errorPageStatus" (unknown by default) gives one.
      if (!closed_) {
        const UINT64 id = ++navigations_;
        ++document_;
        record({{"event", "ErrorPage"}, {"uri", utf8(source_.c_str())}});
        auto loading = Owned<ContentLoading>(new ContentLoading(id, true), release<ContentLoading>);
        content_loading_.fire(sender, loading.get());
        const auto status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(action.value("errorPageStatus", 0));
        auto completed = Owned<NavigationCompleted>(new NavigationCompleted(false, status, 0, id), release<NavigationCompleted>);
        navigation_completed_.fire(sender, completed.get());
      }
    }
    then();
  }

  // Reports the hung page `left` more times, one each `every_ms`, while `document` is the
  // view's; then the page goes on (`then`).
  void hang(int left, int every_ms, UINT64 document, std::function<void()> then, ULONGLONG next = 0) {
    hold(this).release();
    post([this, left, every_ms, document, then = std::move(then), next]() mutable {
      Owned<WebView> self(this, release<WebView>);
      if (closed_ || document != document_) return;
      if (left == 0) {
        then();
        return;
      }
      if (GetTickCount64() < next) {
        // Not yet: the loop turns meanwhile (the stand-in has no timers of its own).
        Sleep(1);
        hang(left, every_ms, document, std::move(then), next);
        return;
      }
      record({{"event", "ProcessFailed"}, {"kind", "unresponsive"}});
      auto args = Owned<ProcessFailed>(new ProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                                                         COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE),
                                       release<ProcessFailed>);
      process_failed_.fire(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
      hang(left - 1, every_ms, document, std::move(then), GetTickCount64() + static_cast<ULONGLONG>(every_ms));
    });
  }

  // window.open: the request goes to the handlers; a web view handed back loads the URL (and
  // must be a fresh one of this environment, with the scripts its owner wanted already in).
  void open(const nlohmann::json& action, std::function<void()> then) {
    const std::string uri = action["open"];
    hold(this).release();
    auto answered = [this, uri, then = std::move(then)](NewWindowRequested& request) {
      Owned<WebView> self(this, release<WebView>);
      nlohmann::json entry = {{"event", "NewWindowRequested"}, {"uri", uri}, {"handled", request.handled()},
                              {"deferred", request.deferred()}};
      if (auto* created = static_cast<WebView*>(request.new_window())) {
        entry["newWindow"] = {{"sameEnvironment", created->environment_ == environment_},
                              {"scripts", created->scripts_.size()},
                              {"fresh", created->navigations_ == 0 && !created->closed_}};
        if (created->navigations_ != 0) violation("a new window was handed over after it had navigated");
        if (!request.handled()) {
          // The opener's page starts the new window's first navigation: one to a data: URL is a
          // page-initiated top-level navigation to data:, which the engine refuses ("Not allowed
          // to navigate top frame to data URL", Chromium 60's removal of content-initiated
          // top-frame navigations to data URLs, as quoted in electron/electron#27329); the
          // window stays on about:blank (MicrosoftEdge/WebView2Feedback#1771: about:blank#blocked).
          std::string first = uri.empty() ? "about:blank" : uri;
          if (is_data_url(first)) {
            record({{"event", "TopFrameNavigationBlocked"}, {"uri", first}});
            first = "about:blank#blocked";
          }
          created->load(platform::win32::wide(first), true);
        }
      }
      record(entry);
      then();
    };
    auto request = Owned<NewWindowRequested>(
        new NewWindowRequested(platform::win32::wide(uri), action.value("features", nlohmann::json::object()),
                               std::move(answered)),
        release<NewWindowRequested>);
    new_window_.fire(static_cast<ICoreWebView2*>(this), request.get());
    request->handlers_returned();
  }

  // Whether a script of the web view is a relay that says hello when it has the channel.
  bool relay_says_hello() const {
    for (const auto& [number, script] : scripts_) {
      if (script.find(L"const token = \"") != std::wstring::npos && script.find(L"quorvane: 'hello'") != std::wstring::npos) {
        return true;
      }
    }
    return false;
  }

  // The token the window's relay carries, as its script names it.
  std::string relay_token() const {
    static const std::wregex declared(LR"re(const token = "([0-9a-f]+)")re");
    for (const auto& [number, script] : scripts_) {
      std::wsmatch match;
      if (std::regex_search(script, match, declared)) return utf8(match[1].str().c_str());
    }
    violation("a page called the bridge, but no script carries a relay token");
    return "";
  }

  // Whether a filter of the form "scheme:*" (or an exact URI) takes `uri`, requested by the
  // main frame (or a same-origin frame) or, `other_origin_frame`, by a frame of another origin.
  bool filtered(const std::wstring& uri, bool other_origin_frame) const {
    for (const auto& [filter, all_frames] : filters_) {
      if (other_origin_frame && !all_frames) continue;
      if (!filter.empty() && filter.back() == L'*' ? uri.rfind(filter.substr(0, filter.size() - 1), 0) == 0
                                                   : uri == filter) {
        return true;
      }
    }
    return false;
  }

  const void* environment_;
  // The how-manieth web view of this copy of the runtime (the "webView" of a page's actions).
  inline static int made_ = 0;
  int number_;
  Owned<Settings> settings_{new Settings, release<Settings>};
  std::map<int, std::wstring> scripts_;  // by id
  int scripts_added_ = 0;
  std::map<std::wstring, int> loads_;  // by URL
  int loads_of_page_ = 0;              // of the current document's URL, this one included
  bool without_webview_ = false;       // the current document has no chrome.webview
  std::vector<std::pair<std::wstring, bool>> filters_;  // the URI pattern, for frames of every origin
  UINT64 document_ = 0;
  std::uint64_t calls_ = 0;
  std::wstring source_ = L"about:blank";
  std::wstring title_;
  UINT64 navigations_ = 0;
  bool closed_ = false;
  bool print_ui_open_ = false;
  bool in_key_handler_ = false;
  std::size_t answers_ = 0;  // answers posted to the page, of every document
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  Handlers<ICoreWebView2DocumentTitleChangedEventHandler> title_changed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> close_requested_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_requested_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Handlers<ICoreWebView2DownloadStartingEventHandler> download_starting_;
  // Downloads that never end, held until the web view closes.
  std::vector<Owned<DownloadOperation>> downloads_under_way_;
  Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu_requested_;
  // Prints that never complete (QUORVANE_STAND_IN_PRINT_STATUS=never), let go with the view.
  std::vector<Owned<ICoreWebView2PrintCompletedHandler>> unanswered_prints_;
};

void hand_over(ICoreWebView2* view) { static_cast<WebView*>(view)->handed_over(); }

class Controller final : public Object<ICoreWebView2Controller, stubs::ICoreWebView2ControllerStub<>> {
 public:
  // `content`: the content window made with the creation (see Creation).
  Controller(HWND parent, const void* environment, HWND content)
      : Object("ICoreWebView2Controller"), parent_(parent), content_(content),
        view_(new WebView(environment), release<WebView>) {
    view_->accelerator_keys = &accelerator_keys_;
    view_->controller = this;
    view_->content = content_;
  }
  ~Controller() override {
    if (view_) {
      view_->accelerator_keys = nullptr;
      view_->controller = nullptr;
      view_->content = nullptr;
    }
    if (content_ != nullptr && IsWindow(content_)) DestroyWindow(content_);
  }

  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
    on_ui_thread("add_AcceleratorKeyPressed");
    return accelerator_keys_.add(handler, token);
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override { return *visible = visible_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    on_ui_thread("put_IsVisible");
    visible_ = visible;
    record({{"call", "put_IsVisible"}, {"visible", visible != FALSE}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override { return *bounds = bounds_, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    on_ui_thread("put_Bounds");
    bounds_ = bounds;
    if (content_ != nullptr && IsWindow(content_)) {
      MoveWindow(content_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, FALSE);
    }
    record({{"call", "put_Bounds"},
            {"bounds", {bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top}}});
    return S_OK;
  }
  // "Moves focus into WebView. WebView gets focus and focus is set to correspondent element in
  // the page hosted in the WebView" (ICoreWebView2Controller::MoveFocus): the content window
  // takes the keyboard focus. Nothing else gives it the focus (MicrosoftEdge/WebView2Feedback
  // #1541, #5157: no keyboard input until the content is clicked).
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2controller
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    on_ui_thread("MoveFocus");
    if (!view_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (content_ != nullptr && IsWindow(content_)) SetFocus(content_);
    record({{"call", "MoveFocus"}, {"reason", static_cast<int>(reason)}, {"focused", GetFocus() == content_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override { return *parent = parent_, S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    on_ui_thread("Close");
    record({{"call", "Close"}});
    accelerator_keys_.clear();
    if (view_) {
      view_->close();
      view_.reset();
    }
    if (content_ != nullptr && IsWindow(content_)) DestroyWindow(content_);
    content_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (!view_) return *view = nullptr, HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    view_->AddRef();
    *view = view_.get();
    return S_OK;
  }

 private:
  HWND parent_;
  HWND content_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_keys_;
  Owned<WebView> view_;
};

class BrowserProcessExitedArgs final : public Object<ICoreWebView2BrowserProcessExitedEventArgs,
                                                     stubs::ICoreWebView2BrowserProcessExitedEventArgsStub<>> {
 public:
  explicit BrowserProcessExitedArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind)
      : Object("ICoreWebView2BrowserProcessExitedEventArgs"), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    return *kind = kind_, S_OK;
  }

 private:
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind_;
};

class Environment final : public Object<ICoreWebView2Environment6, stubs::ICoreWebView2Environment6Stub<>> {
 public:
  Environment() : Object("ICoreWebView2Environment") {
    BrowserProcess& process = browser_processes()[this];
    process.exited = [this](COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
      auto args = Owned<BrowserProcessExitedArgs>(new BrowserProcessExitedArgs(kind), release<BrowserProcessExitedArgs>);
      browser_exited_.fire(static_cast<ICoreWebView2Environment*>(this),
                           static_cast<ICoreWebView2BrowserProcessExitedEventArgs*>(args.get()));
    };
    process.newer_runtime = [this] {
      newer_runtime_.fire(static_cast<ICoreWebView2Environment*>(this), static_cast<IUnknown*>(nullptr));
    };
  }
  ~Environment() override {
    // Its web views outlive it only as the caller's own references; they tell nobody any more.
    if (auto it = browser_processes().find(this); it != browser_processes().end()) {
      it->second.exited = nullptr;
      it->second.newer_runtime = nullptr;
      if (it->second.views.empty()) browser_processes().erase(it);
    }
  }

  // Up to ICoreWebView2Environment6; a runtime too old for one of them has none of the later
  // ones either.
  bool answers(REFIID iid) const override {
    if (iid == __uuidof(ICoreWebView2Environment)) return true;
    struct Version {
      GUID iid;
      const char* name;
    };
    static const Version versions[] = {{__uuidof(ICoreWebView2Environment2), "ICoreWebView2Environment2"},
                                       {__uuidof(ICoreWebView2Environment3), "ICoreWebView2Environment3"},
                                       {__uuidof(ICoreWebView2Environment4), "ICoreWebView2Environment4"},
                                       {__uuidof(ICoreWebView2Environment5), "ICoreWebView2Environment5"},
                                       {__uuidof(ICoreWebView2Environment6), "ICoreWebView2Environment6"}};
    for (const Version& each : versions) {
      if (runtime_lacks(each.name)) return false;
      if (each.iid == __uuidof(ICoreWebView2Environment6) && runtime_before_print_settings()) return false;
      if (iid == each.iid) return true;
    }
    return false;
  }

  HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings** settings) override {
    on_ui_thread("CreatePrintSettings");
    if (settings == nullptr) return E_POINTER;
    *settings = new PrintSettingsObject;
    return S_OK;
  }

  // A creation may fail (QUORVANE_STAND_IN_CONTROLLER_FAILURES, see next_creation_failure), and
  // the test may have the parent closed while it is under way
  // (QUORVANE_STAND_IN_CLOSE_DURING_CREATION: the parent's top-level window is asked to close,
  // and the creation waits for it to go, ending with E_ABORT; see Creation).
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    on_ui_thread("CreateCoreWebView2Controller");
    if (handler == nullptr) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    record({{"call", "CreateCoreWebView2Controller"}});
    HWND content = make_content_window(parent);
    auto creation = std::make_shared<Creation>();
    creation->handler = hold(handler);
    creations()[content] = creation;
    if (variable_set(L"QUORVANE_STAND_IN_CLOSE_DURING_CREATION")) {
      PostMessageW(GetAncestor(parent, GA_ROOT), WM_CLOSE, 0, 0);
      return S_OK;
    }
    const std::optional<HRESULT> failure = next_creation_failure();
    hold(this).release();
    post([this, creation, content, parent, failure] {
      Owned<Environment> self(this, release<Environment>);
      if (creation->done) return;
      creation->done = true;
      creations().erase(content);
      if (failure) {
        record({{"event", "ControllerCreationFailed"}, {"hresult", static_cast<std::uint32_t>(*failure)}});
        DestroyWindow(content);
        creation->handler->Invoke(*failure, nullptr);
        return;
      }
      auto controller = Owned<Controller>(new Controller(parent, static_cast<const void*>(this), content), release<Controller>);
      creation->handler->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                           EventRegistrationToken* token) override {
    on_ui_thread("add_NewBrowserVersionAvailable");
    return newer_runtime_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    on_ui_thread("add_BrowserProcessExited");
    return browser_exited_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    on_ui_thread("CreateWebResourceResponse");
    if (response == nullptr) return E_POINTER;
    *response = new ResourceResponse(content, status, reason != nullptr ? reason : L"", headers != nullptr ? headers : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return *version = task_string(L"120.0.2210.91"), S_OK;
  }

 private:
  Handlers<ICoreWebView2NewBrowserVersionAvailableEventHandler> newer_runtime_;
  Handlers<ICoreWebView2BrowserProcessExitedEventHandler> browser_exited_;
};

}  // namespace

void remember_schemes(const nlohmann::json& schemes) { schemes_registered() = schemes; }

bool runtime_lacks(const char* interface_name) {
  wchar_t list[512] = {};
  const DWORD n = GetEnvironmentVariableW(L"QUORVANE_STAND_IN_WITHOUT", list, 512);
  if (n == 0 || n >= 512) return false;
  const std::string names = "," + utf8(list) + ",";
  return names.find("," + std::string(interface_name) + ",") != std::string::npos;
}

// ICoreWebView2Environment6 (which makes print settings) and ICoreWebView2_7 came with the same
// runtime, 1.0.1020.30 (the "Introduced" of both reference pages): a runtime without either, or
// without an earlier version of either, has neither.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment6
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_7
bool runtime_before_print_settings() {
  for (const char* name : {"ICoreWebView2_2", "ICoreWebView2_3", "ICoreWebView2_4", "ICoreWebView2_5", "ICoreWebView2_6",
                           "ICoreWebView2_7", "ICoreWebView2Environment2", "ICoreWebView2Environment3",
                           "ICoreWebView2Environment4", "ICoreWebView2Environment5", "ICoreWebView2Environment6"}) {
    if (runtime_lacks(name)) return true;
  }
  return false;
}

HRESULT create_environment(ICoreWebView2Environment** out) {
  *out = new Environment;
  return S_OK;
}

// The folder of the runtime this copy of the DLL is (<folder>\EBWebView\x64\<dll>).
std::wstring own_runtime_folder() {
  wchar_t path[MAX_PATH * 4] = {};
  GetModuleFileNameW(this_module(), path, MAX_PATH * 4);
  std::wstring folder = path;
  for (int i = 0; i < 3 && folder.find_last_of(L"\\/") != std::wstring::npos; ++i) {
    folder.resize(folder.find_last_of(L"\\/"));
  }
  return folder;
}

LPWSTR task_string(const std::wstring& text) {
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

std::string utf8(const wchar_t* text) { return text != nullptr ? platform::win32::utf8(text) : std::string(); }

}  // namespace quorvane::stand_in
