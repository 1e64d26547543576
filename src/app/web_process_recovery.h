// Main and detail windows come back by themselves when their page's engine process ends (the
// system killed it when memory ran out, or it crashed): the window loads its last page again.
// A page that keeps ending its process is left alone after a few reloads in a short time, so
// the shell never spins; an end after that period reloads again.
//
//   settings.on_web_process_ended = reload_after_web_process_ends(start_url.href());
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/shell/window.h"

namespace quorvane::app {

// At most this many automatic reloads of one window within RELOAD_PERIOD.
inline constexpr int MAX_AUTOMATIC_RELOADS = 3;
inline constexpr std::chrono::seconds RELOAD_PERIOD{60};

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// The hook of one window: loads the last committed page again (or `fallback_url` when the
// window had none) and writes an Error record naming the window and the reason, or, past the
// limit, one that says it does not reload.
platform::WebProcessHook reload_after_web_process_ends(std::string fallback_url,
                                                       SteadyNow now = std::chrono::steady_clock::now);

}  // namespace quorvane::app
