#include "support/log_capture.h"

#include <fstream>
#include <random>

#include "support/temp_dir.h"

namespace quorvane::testing {

LogCapture::LogCapture() : dir_(make_temp_dir("log-capture")) {
  platform::LogSettings settings;
  settings.to_stdout = false;
  settings.directory = dir_;
  settings.file_name = "test.log";
  service_ = std::make_unique<platform::LogService>(settings);
  if (!service_->start()) throw std::runtime_error("cannot start the test log");
}

LogCapture::~LogCapture() {
  platform::detail::install_log_service(nullptr);
  service_.reset();
  std::filesystem::remove_all(dir_);
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::ifstream in(dir_ / "test.log");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const auto& line : lines()) {
    // [date][time][target][LEVEL] message
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) pos = line.find(']', pos) + 1;
    const auto level_end = line.find(']', pos);
    out.push_back(line.substr(pos + 1, level_end - pos - 1) + line.substr(level_end + 1));
  }
  return out;
}

}  // namespace quorvane::testing
