// The program's backend on Windows. Linked into the executable only: the tests bring their
// own test double under the same names.
#include "platform/win32/win32_backend.h"

namespace quorvane::platform {

std::shared_ptr<ShellBackend> make_default_backend() { return win32::make_win32_backend(); }

std::unique_ptr<PrintAdapter> make_print_adapter(NativeWebView& web_view) {
  return win32::make_win32_print_adapter(web_view);
}

}  // namespace quorvane::platform
