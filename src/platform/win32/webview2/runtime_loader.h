// The WebView2 runtime on this machine: found as its own loader finds it (runtime_discovery.h,
// from this machine's environment, registry and files), and asked for an environment through
// its client DLL's export. There is no SDK loader DLL: this is ours.
#pragma once

#include <windows.h>

#include <string>

#include "platform/result.h"
#include "platform/win32/webview2/runtime_discovery.h"
#include "webview2_interfaces.h"

namespace quorvane::platform::webview2 {

// Discovery's questions, answered by this machine (the registry in its 32-bit view).
RuntimeFacts machine_facts();

// Starts creating an environment with `user_data_folder` and `options` (an
// ICoreWebView2EnvironmentOptions, or null); `handler` hears of it through the message loop. Fails at once when the client DLL cannot be loaded, lacks the export, or
// refuses the request (its HRESULT's text).
Result<void> create_environment(const RuntimeLocation& runtime, const std::wstring& user_data_folder,
                                IUnknown* options,
                                quorvane::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace quorvane::platform::webview2
