// The updater's own records: target "updater", formatted only when the level is enabled.
#pragma once

#include <string_view>
#include <utility>

#include "platform/logging/logging.h"

namespace quorvane::updater {

inline constexpr std::string_view UPDATER_LOG_TARGET = "updater";

template <class... Args>
void record(platform::Level level, fmt::format_string<Args...> format, Args&&... args) {
  if (!platform::log_enabled(level)) return;
  platform::detail::emit(level, UPDATER_LOG_TARGET, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace quorvane::updater
