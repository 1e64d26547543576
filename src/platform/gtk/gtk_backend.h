// The GTK 3 + WebKitGTK backend of the shell. Only files in this folder include toolkit headers.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell.h"

namespace quorvane::platform {

struct NativeWebView {
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;
};

struct NativeOpener {
  WebKitWebView* view = nullptr;  // a strong reference
  ~NativeOpener() {
    if (view != nullptr) g_object_unref(view);
  }
};

}  // namespace quorvane::platform
