// Process facts and running one function on a short-lived thread with a stack of a chosen size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/result.h"

namespace quorvane::platform {

// Nanoseconds since the Unix epoch from the system's precise wall clock (0 before the epoch).
std::uint64_t precise_wall_clock_ns();
// This process's id.
std::uint32_t current_process_id();

// Starts a thread with `stack_bytes` of stack, runs `body` on it and joins it.
// Fails with the system's description when the thread cannot be started.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace quorvane::platform
