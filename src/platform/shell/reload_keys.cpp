#include "platform/shell/reload_keys.h"

#include "platform/shell/window_hooks.h"

namespace quorvane::platform {

bool is_reload_key(const KeyPress& press) {
  if (press.alt) return false;
  switch (press.key) {
    case ReloadKeyName::F5:
    case ReloadKeyName::Refresh:
      return true;
    case ReloadKeyName::R:
      return press.ctrl;
    case ReloadKeyName::Other:
      return false;
  }
  return false;
}

bool asks_for_reload(const KeyPress& press) { return is_reload_key(press) && !press.repeat; }

void answer_reload_request(const WindowHandle& window, const ReloadHook& hook, const std::function<void()>& reload_page) {
  const bool taken = call_hook_or(false, "reload", window.label(), hook, window);
  if (!taken) reload_page();
}

}  // namespace quorvane::platform
