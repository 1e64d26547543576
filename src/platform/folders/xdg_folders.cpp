// Per-user folders by the XDG Base Directory rules (Linux and other freedesktop systems).
#include <cstdlib>

#include "platform/folders/folders.h"

namespace quorvane::platform {

namespace {
std::filesystem::path xdg_base(const char* variable, const char* fallback_under_home) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return value;
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / fallback_under_home;
}
}  // namespace

std::filesystem::path local_data_dir(std::string_view app_id) {
  return xdg_base("XDG_DATA_HOME", ".local/share") / app_id;
}

std::filesystem::path config_dir(std::string_view app_id) {
  return xdg_base("XDG_CONFIG_HOME", ".config") / app_id;
}

}  // namespace quorvane::platform
