// POSIX side of fatal.h and thread.h (Linux, and later any other POSIX desktop).
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "platform/process/fatal.h"
#include "platform/process/thread.h"

namespace quorvane::platform {

void fatal_error(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(FATAL_EXIT_STATUS);
}

std::uint64_t precise_wall_clock_ns() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

namespace {
void* run_body(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0) return fail(std::strerror(err));
  int err = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (err == 0) {
    err = pthread_create(&thread, &attr, run_body, const_cast<std::function<void()>*>(&body));
  }
  pthread_attr_destroy(&attr);
  if (err != 0) return fail(std::strerror(err));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace quorvane::platform
