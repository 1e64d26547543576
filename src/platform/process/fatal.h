// Start-up faults end the process at once: message on stderr, failure status, no unwinding,
// no clean-up and no log flush.
#pragma once

#include <string_view>

namespace quorvane::platform {

inline constexpr int FATAL_EXIT_STATUS = 1;

[[noreturn]] void fatal_error(std::string_view message);

}  // namespace quorvane::platform
