// Helpers of the Windows tests: paths of the build machine as Wine sees them, and the records
// that the recording program (record_arguments.exe) leaves.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/environment.h"
#include "support/temp_dir.h"

namespace quorvane::windows {

// Wine shows the build machine's root as drive Z:.
inline std::filesystem::path wine_path(const std::string& unix_path) {
  std::string path = "Z:" + unix_path;
  for (auto& c : path) {
    if (c == '/') c = '\\';
  }
  return std::filesystem::path(path);
}

// Sets (or, with an empty value, removes) a variable of this process's environment, which the
// programs and DLLs it starts from now on see.
inline void set_variable(const wchar_t* name, const std::filesystem::path& value) {
  SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

// A file of JSON lines (the stand-in runtime's record); a last line still being written is left out.
inline std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& file) {
  std::vector<nlohmann::json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded()) out.push_back(entry);
  }
  return out;
}

// Tells programs started from now on where to leave their record.
class ScopedRecordFile {
 public:
  explicit ScopedRecordFile(const std::filesystem::path& path) {
    testing::set_environment("QUORVANE_RECORD_FILE", path);
  }
  ~ScopedRecordFile() { testing::unset_environment("QUORVANE_RECORD_FILE"); }
};

// The record, once the started program has written it (at most 20 s).
inline std::optional<nlohmann::json> wait_for_record(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return nlohmann::json::parse(testing::read_text_file(path));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// Removes a folder holding a program the test started; Windows keeps a running program's file
// open, and a stand-in installer may still be ending when its record is read (at most 20 s).
inline void remove_when_released(const std::filesystem::path& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code ec;
  for (;;) {
    std::filesystem::remove_all(folder, ec);
    if (!ec || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(ec) << "could not remove " << folder << ": " << ec.message();
}

}  // namespace quorvane::windows
