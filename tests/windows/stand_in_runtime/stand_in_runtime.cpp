// A stand-in WebView2 runtime for the Windows tests: the client DLL the loader looks for
// (EmbeddedBrowserWebView.dll in <folder>\EBWebView\x64), exporting the call that creates an
// environment. It records what it is asked (JSON lines, to the file named by
// QUORVANE_STAND_IN_RECORD) and answers through the caller's message loop, as the runtime does:
// completions and events come later, on the UI thread, never inside the call. StandInReport
// tells which of its objects are still alive and which rules a caller broke.
#include <windows.h>

#include <string>

#include "books.h"
#include "objects.h"

namespace {

using namespace quorvane::stand_in;
using Handler = quorvane::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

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
          {"thread", GetCurrentThreadId()}});
  if (handler == nullptr) return E_POINTER;
  // The thread that asks for the environment is the UI thread every later call must come from.
  set_ui_thread(GetCurrentThreadId());
  handler->AddRef();
  post([handler] {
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
