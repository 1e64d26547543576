#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include "platform/files/files.h"
#else
#include <stdlib.h>
#endif

namespace quorvane::testing {

std::filesystem::path make_temp_dir(std::string_view prefix) {
#if defined(_WIN32)
  auto folder = platform::make_private_temp_folder(std::string(prefix) + "-");
  if (!folder) throw std::runtime_error("cannot make a temporary folder: " + folder.error());
  return *folder;
#else
  // Kept free of the library: the end-to-end tests use it too.
  const char* root = std::getenv(TEMP_ROOT_VARIABLE);
  const std::filesystem::path base = root != nullptr && root[0] != '\0' ? std::filesystem::path(root)
                                                                        : std::filesystem::temp_directory_path();
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
#endif
}

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace quorvane::testing
