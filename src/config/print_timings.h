// The waits and pauses of a print. The product uses these values; tests may inject shorter
// ones through the application context (the same code path).
#pragma once

#include <chrono>

#include "platform/print/print.h"

namespace quorvane::config {

inline constexpr std::chrono::milliseconds PAGE_LOAD_WAIT_MS{10000};
inline constexpr std::chrono::milliseconds HTML_SETTLE_DELAY_MS{600};
inline constexpr std::chrono::milliseconds URL_SETTLE_DELAY_MS{800};
inline constexpr std::chrono::seconds RESULT_WAIT_SECONDS = platform::PRINT_ANSWER_WAIT;
// After the start, before print windows' engine process is started ahead of the first print
// (so that it does not compete with the club page's own start).
inline constexpr std::chrono::seconds PRINT_ENGINE_READY_DELAY{3};

struct PrintTimings {
  std::chrono::milliseconds page_load_wait = PAGE_LOAD_WAIT_MS;
  std::chrono::milliseconds html_settle_delay = HTML_SETTLE_DELAY_MS;
  std::chrono::milliseconds url_settle_delay = URL_SETTLE_DELAY_MS;
  std::chrono::milliseconds result_wait = RESULT_WAIT_SECONDS;
};

}  // namespace quorvane::config
