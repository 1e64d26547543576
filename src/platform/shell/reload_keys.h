// The keys that ask for a window's page again, and what asking does, for every backend alike. A
// backend describes each key press in these neutral terms, takes the reload keys away from the
// page, and hands a first press to answer_reload_request with its engine's reload:
//
//   const KeyPress press{ReloadKeyName::F5, /*ctrl=*/false, /*shift=*/true};
//   if (!is_reload_key(press)) return;                  // the page has it
//   if (asks_for_reload(press)) answer_reload_request(window, hooks.on_reload_requested, [&] { reload(); });
#pragma once

#include <functional>

#include "platform/shell/window.h"

namespace quorvane::platform {

// The keys a reload can be asked with; every other key is Other.
enum class ReloadKeyName { F5, R, Refresh, Other };

struct KeyPress {
  ReloadKeyName key = ReloadKeyName::Other;
  bool ctrl = false;
  bool shift = false;
  // Alt, or another modifier the desktop keeps for shortcuts of its own (Meta, Super, Hyper).
  bool alt = false;
  // The key is held down and its press repeats.
  bool repeat = false;
};

// F5 and the keyboard's Refresh key, with or without Ctrl and Shift, and Ctrl+R with or without
// Shift; never with Alt. The page never sees one, repeats included.
bool is_reload_key(const KeyPress& press);

// A reload key's first press: holding the key down asks once.
bool asks_for_reload(const KeyPress& press);

// The person asked for the window's page again: the window's hook may take care of it (a page of
// the shell's own in its place loads the site again); when it does not, `reload_page` has the
// engine reload the page. UI thread.
void answer_reload_request(const WindowHandle& window, const ReloadHook& hook, const std::function<void()>& reload_page);

}  // namespace quorvane::platform
