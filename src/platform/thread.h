// Running one function on a short-lived thread with a stack of a chosen size.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/result.h"

namespace quorvane::platform {

// Starts a thread with `stack_bytes` of stack, runs `body` on it and joins it.
// Fails with the system's description when the thread cannot be started.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace quorvane::platform
