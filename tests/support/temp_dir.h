// Fresh temporary folders for tests, and reading back what was written into them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::testing {

// A death test's child runs the test program anew: it builds its fixture (with the fixture's
// temporary folders) again and ends without running destructors. A fixture whose tests have
// children names its own folder here in SetUp, so that the child's folders are made inside it
// and are removed with it.
inline constexpr const char* TEMP_ROOT_VARIABLE = "QUORVANE_TEST_TEMP_ROOT";

// Makes a new, empty folder under the system's temporary folder (or TEMP_ROOT_VARIABLE's).
std::filesystem::path make_temp_dir(std::string_view prefix);

// The whole file as bytes (empty when it cannot be read).
std::string read_text_file(const std::filesystem::path& path);

// Removes its folder when destroyed.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "quorvane-test") : path_(make_temp_dir(prefix)) {}
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvane::testing
