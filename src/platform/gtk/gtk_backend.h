// The GTK 3 + WebKitGTK backend of the shell. Only files in this folder include toolkit headers.
#pragma once

#include <functional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell/shell.h"

namespace quorvane::platform {

struct NativeWebView {
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;
};

// WebKit runs the main loop inside a print call: a window destroyed then takes the web view
// from under the print and crashes the engine. A window whose view has prints waiting or under
// way is therefore hidden when asked to close and destroyed once they have ended.
bool has_prints(WebKitWebView* view);
// Runs `close` once `view` has no print waiting or under way (at once when it has none). A
// print that waits longer than a print's whole wait behind the others can no longer be
// answered: those still waiting then end ("the window was closed before it printed"), and
// `close` runs once the one under way has ended.
void close_after_prints(WebKitWebView* view, std::function<void()> close);

struct NativeOpener {
  WebKitWebView* view = nullptr;  // a strong reference
  ~NativeOpener() {
    if (view != nullptr) g_object_unref(view);
  }
};

}  // namespace quorvane::platform
