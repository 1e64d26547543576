// A stand-in WebView2 runtime for the Windows tests: the client DLL the loader looks for
// (EmbeddedBrowserWebView.dll in <folder>\EBWebView\x64), exporting the call that creates an
// environment. It records how it was called (JSON, to the file named by
// QUORVANE_STAND_IN_RECORD) and answers through the caller's message loop, as the runtime does:
// the completion handler is invoked later, on the calling thread, never inside the call.
// It has no environment to give yet: the handler hears E_NOTIMPL.
#include <windows.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "webview2_interfaces.h"

namespace {

using Handler = quorvane::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
constexpr UINT COMPLETE_MESSAGE = WM_APP + 1;

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

void record(const nlohmann::json& entry) {
  wchar_t target[MAX_PATH * 4] = {};
  if (GetEnvironmentVariableW(L"QUORVANE_STAND_IN_RECORD", target, MAX_PATH * 4) == 0) return;
  std::ofstream(target, std::ios::binary | std::ios::app) << entry.dump() << "\n";
}

LRESULT CALLBACK completion_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == COMPLETE_MESSAGE) {
    auto* handler = reinterpret_cast<Handler*>(lparam);
    handler->Invoke(E_NOTIMPL, nullptr);
    handler->Release();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A message-only window of the calling thread: what is posted to it runs in that thread's loop.
HWND completion_target() {
  static const ATOM window_class = [] {
    WNDCLASSW description{};
    description.lpfnWndProc = completion_window;
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = L"QuorvaneStandInRuntime";
    return RegisterClassW(&description);
  }();
  thread_local HWND window = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(window_class)), L"",
                                             0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  return window;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options, Handler* handler) {
  record({{"call", "CreateWebViewEnvironmentWithOptionsInternal"},
          {"checkRunningInstance", check_running_instance},
          {"runtimeType", runtime_type},
          {"userDataFolder", utf8(user_data_folder)},
          {"options", options != nullptr},
          {"thread", GetCurrentThreadId()}});
  if (handler == nullptr) return E_POINTER;
  const HWND target = completion_target();
  if (target == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  handler->AddRef();
  if (!PostMessageW(target, COMPLETE_MESSAGE, 0, reinterpret_cast<LPARAM>(handler))) {
    handler->Release();
    return HRESULT_FROM_WIN32(GetLastError());
  }
  return S_OK;
}
