#include "app/web_process_recovery.h"

#include <deque>
#include <memory>

#include "app/log_records.h"
#include "platform/logging/logging.h"

namespace quorvane::app {

platform::WebProcessHook reload_after_web_process_ends(std::string fallback_url, SteadyNow now) {
  auto reloads = std::make_shared<std::deque<std::chrono::steady_clock::time_point>>();
  return [reloads, fallback_url = std::move(fallback_url), now = std::move(now)](
             const platform::WindowHandle& window, const platform::WebProcessEnded& ended) {
    const auto at = now();
    while (!reloads->empty() && at - reloads->front() >= RELOAD_PERIOD) reloads->pop_front();
    const std::string& url = ended.url.empty() ? fallback_url : ended.url;
    if (reloads->size() >= static_cast<std::size_t>(MAX_AUTOMATIC_RELOADS)) {
      platform::log(platform::Level::Error, records::WEB_PROCESS_NOT_RELOADED, window.label(), ended.reason,
                    reloads->size() + 1, RELOAD_PERIOD.count(), url);
      return;
    }
    reloads->push_back(at);
    platform::log(platform::Level::Error, records::WEB_PROCESS_RELOADING, window.label(), ended.reason, url);
    (void)window.load(url);
  };
}

}  // namespace quorvane::app
