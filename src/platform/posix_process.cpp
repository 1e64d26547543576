// POSIX side of fatal.h and thread.h (Linux, and later any other POSIX desktop).
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/fatal.h"
#include "platform/thread.h"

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
