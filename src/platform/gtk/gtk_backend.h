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
// Runs `then` once `view` has no print waiting or under way (at once when it has none).
void after_prints(WebKitWebView* view, std::function<void()> then);
// Ends the prints of `view` that have not reached the printing system yet ("the window was
// closed before it printed"); the one under way goes on.
void end_waiting_prints(WebKitWebView* view);

struct NativeOpener {
  WebKitWebView* view = nullptr;  // a strong reference
  ~NativeOpener() {
    if (view != nullptr) g_object_unref(view);
  }
};

}  // namespace quorvane::platform
