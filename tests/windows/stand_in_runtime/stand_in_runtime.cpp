// A stand-in WebView2 runtime for the Windows tests: the client DLL the loader looks for
// (EmbeddedBrowserWebView.dll in <folder>\EBWebView\x64), exporting the call that creates an
// environment. It records what it is asked (JSON lines, to the file named by
// QUORVANE_STAND_IN_RECORD) and answers through the caller's message loop, as the runtime does:
// completions and events come later, on the UI thread, never inside the call. StandInReport
// tells which of its objects are still alive and which rules a caller broke.
#include <windows.h>

#include <cwchar>
#include <string>

#include "books.h"
#include "objects.h"

namespace {

using namespace quorvane::stand_in;
using Handler = quorvane::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using namespace quorvane::webview2;

std::string take(LPWSTR text) {
  std::string out = utf8(text);
  CoTaskMemFree(text);
  return out;
}

// The schemes the caller registers through the options (ICoreWebView2EnvironmentOptions4), as
// the runtime reads them: every string and array it is given is freed, every object released.
// A runtime older than 110.0.1587.40 (SDK 1.0.1587.40, which introduced the interface) never
// asks for them: the registration is ignored without a word.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environmentoptions4
nlohmann::json schemes_of(IUnknown* options) {
  nlohmann::json schemes = nlohmann::json::array();
#ifdef QUORVANE_STAND_IN_WITHOUT_CUSTOM_SCHEMES
  (void)options;
  return schemes;
#endif
  ICoreWebView2EnvironmentOptions4* with_schemes = nullptr;
  if (options == nullptr ||
      FAILED(options->QueryInterface(__uuidof(ICoreWebView2EnvironmentOptions4), reinterpret_cast<void**>(&with_schemes)))) {
    return schemes;
  }
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
  if (SUCCEEDED(with_schemes->GetCustomSchemeRegistrations(&count, &registrations))) {
    for (UINT32 i = 0; i < count; ++i) {
      ICoreWebView2CustomSchemeRegistration* registration = registrations[i];
      LPWSTR name = nullptr;
      BOOL secure = FALSE, authority = FALSE;
      UINT32 origin_count = 0;
      LPWSTR* origins = nullptr;
      registration->get_SchemeName(&name);
      registration->get_TreatAsSecure(&secure);
      registration->get_HasAuthorityComponent(&authority);
      registration->GetAllowedOrigins(&origin_count, &origins);
      nlohmann::json allowed = nlohmann::json::array();
      for (UINT32 j = 0; j < origin_count; ++j) allowed.push_back(take(origins[j]));
      CoTaskMemFree(origins);
      schemes.push_back({{"name", take(name)}, {"treatAsSecure", secure != FALSE}, {"hasAuthority", authority != FALSE},
                         {"allowedOrigins", allowed}});
      registration->Release();
    }
    CoTaskMemFree(registrations);
  }
  with_schemes->Release();
  return schemes;
}

// A text of the caller's options (ICoreWebView2EnvironmentOptions), "" without options: the
// runtime version its declarations were made for, the arguments it adds to the browser's.
std::string option_text(IUnknown* options, HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  ICoreWebView2EnvironmentOptions* base = nullptr;
  if (options == nullptr ||
      FAILED(options->QueryInterface(__uuidof(ICoreWebView2EnvironmentOptions), reinterpret_cast<void**>(&base)))) {
    return "";
  }
  LPWSTR text = nullptr;
  (base->*get)(&text);
  base->Release();
  return take(text);
}

// Whether this creation fails: the first QUORVANE_STAND_IN_ENVIRONMENT_FAILURES of the process
// do, each completing with E_FAIL, "Edge runtime unable to start" (the error table of
// CreateCoreWebView2EnvironmentWithOptions on the reference's Globals page), as a runtime that
// cannot start its browser process this once.
bool creation_fails() {
  static int created = 0;
  wchar_t text[16] = L"";
  const DWORD n = GetEnvironmentVariableW(L"QUORVANE_STAND_IN_ENVIRONMENT_FAILURES", text, 16);
  const int failures = n > 0 && n < 16 ? static_cast<int>(std::wcstol(text, nullptr, 10)) : 0;
  return created++ < failures;
}

}  // namespace

HRESULT quorvane::webview2::stubs::unexpected_call(const char* interface_name, int slot, const char* method) {
  violation(std::string("unexpected call of ") + interface_name + "::" + method + " (slot " + std::to_string(slot) + ")");
  return E_NOTIMPL;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options, Handler* handler) {
  record({{"call", "CreateWebViewEnvironmentWithOptionsInternal"},
          {"checkRunningInstance", check_running_instance},
          {"runtimeType", runtime_type},
          {"userDataFolder", utf8(user_data_folder)},
          {"options", options != nullptr},
          {"targetCompatibleBrowserVersion",
           option_text(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion)},
          {"additionalBrowserArguments", option_text(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments)},
          {"schemes", schemes_of(options)},
          {"runtimeFolder", utf8(own_runtime_folder().c_str())},
          {"thread", GetCurrentThreadId()}});
  remember_schemes(schemes_of(options));
  if (handler == nullptr) return E_POINTER;
  // The thread that asks for the environment is the UI thread every later call must come from.
  set_ui_thread(GetCurrentThreadId());
  handler->AddRef();
  const bool fails = creation_fails();
  post([handler, fails] {
    if (fails) {
      record({{"event", "EnvironmentCreationFailed"}});
      handler->Invoke(E_FAIL, nullptr);
      handler->Release();
      return;
    }
    quorvane::webview2::ICoreWebView2Environment* environment = nullptr;
    const HRESULT created = create_environment(&environment);
    handler->Invoke(created, environment);
    if (environment != nullptr) environment->Release();
    handler->Release();
  });
  return S_OK;
}

// {"live": [...], "violations": [...]} as JSON; valid until the next call on this thread.
extern "C" __declspec(dllexport) const char* StandInReport() {
  thread_local std::string text;
  text = report().dump();
  return text.c_str();
}
