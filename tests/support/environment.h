// Environment variables of the test process, on every system.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "platform/files/files.h"

namespace quorvane::testing {

inline void set_environment(const char* name, const std::filesystem::path& value) {
#if defined(_WIN32)
  ::_wputenv_s(std::filesystem::path(name).c_str(), value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

inline void unset_environment(const char* name) {
#if defined(_WIN32)
  ::_wputenv_s(std::filesystem::path(name).c_str(), L"");
#else
  ::unsetenv(name);
#endif
}

}  // namespace quorvane::testing
