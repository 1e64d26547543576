// Installs a logging service that writes only to a temporary file, for tests that check
// which records the code wrote. Restores "no service" when destroyed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/logging/logging.h"

namespace quorvane::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Every record so far as "LEVEL message" (date, time and target dropped).
  std::vector<std::string> messages() const;
  // The raw lines of the log file.
  std::vector<std::string> lines() const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<platform::LogService> service_;
};

}  // namespace quorvane::testing
