// What the program gives the updater service: its settings as the configuration holds them,
// what this copy is, and the programs an install runs (tests put recorders in their place).
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "config/semver.h"
#include "config/install_programs.h"
#include "updater/release_manifest.h"

namespace quorvane::updater {

// What this build is: on Linux the Debian package of x86-64 ("linux", "x86_64", "deb").
UpdateTarget this_platform();

struct UpdaterConfig {
  // "endpoints" (one URL template), "pubkey" (Base64 of a minisign public-key file), "windows"
  // ({"installMode": ...}); read once, when the service starts (updater_settings.h).
  nlohmann::json settings;
  config::SemVer current_version;
  UpdateTarget target;
  bool trust_loopback_certificates = false;
  // Windows: the folder msiexec.exe is taken from; empty means the system's own folder.
  std::filesystem::path system_folder;
  // Development builds: a download may come over plain http (release builds refuse it, and
  // any redirect from https to http).
  bool allow_plain_http = false;
  // Linux: pkexec and the install helper it runs as root.
  config::InstallPrograms install_programs;
  // Windows: the program started again after an update and the helper that starts it once the
  // installer has ended; empty means this program, and restart-after-update.exe beside it.
  std::filesystem::path restart_program;
  std::filesystem::path restart_helper;
};

}  // namespace quorvane::updater
