// The Windows shell backend (make_default_backend on Windows).
#pragma once

#include <memory>

#include "platform/print/print.h"
#include "platform/shell/shell.h"

namespace quorvane::platform::win32 {

std::shared_ptr<ShellBackend> make_win32_backend();
std::unique_ptr<PrintAdapter> make_win32_print_adapter(NativeWebView& web_view);

}  // namespace quorvane::platform::win32
