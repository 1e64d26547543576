// Per-user folders named after the application identifier.
#pragma once

#include <filesystem>
#include <string_view>

namespace quorvane::platform {

// The per-user local data folder for `app_id` ($XDG_DATA_HOME/app_id on Linux, LocalAppData\app_id on Windows).
std::filesystem::path local_data_dir(std::string_view app_id);
// The per-user roaming configuration folder for `app_id` ($XDG_CONFIG_HOME/app_id on Linux, RoamingAppData\app_id on Windows).
std::filesystem::path config_dir(std::string_view app_id);

}  // namespace quorvane::platform
