// How the shell configures the logging service: threshold Info, standard output and the log
// file "Quorvane.log" (at most 40000 bytes, one file kept) in the application's log folder.
#pragma once

#include "platform/logging/logging.h"

namespace quorvane::app {

inline constexpr std::uint64_t MAX_LOG_FILE_BYTES = 40000;

// `package_name` names the file: "Quorvane" gives "Quorvane.log". The folder is resolved by the
// service from the application identifier.
inline platform::LogSettings make_log_settings(const std::string& package_name) {
  platform::LogSettings s;
  s.threshold = platform::Level::Info;
  s.to_stdout = true;
  s.to_file = true;
  s.file_name = package_name + ".log";
  s.max_file_bytes = MAX_LOG_FILE_BYTES;
  return s;
}

}  // namespace quorvane::app
