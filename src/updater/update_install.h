// The install: a verified payload becomes this system's installer file, which is started the way
// this system installs. Each system's side is its own file, chosen by the build:
// linux_install.cpp (pkexec and the install helper, waited for; the shell ends once the new
// version is in place) and windows_install.cpp (the installer takes over, the shell ends at once).
//
//   install_update(app, config, settings, {take, restart}, call.resolver);  // on the updater's pool
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/shell/bridge.h"
#include "platform/result.h"
#include "platform/shell/shell.h"
#include "updater/installer_payload.h"
#include "updater/update_check.h"
#include "updater/update_error.h"
#include "updater/update_handles.h"
#include "updater/updater_config.h"
#include "updater/updater_settings.h"

namespace quorvane::updater {

// An update and its verified payload, out of the service's handles.
struct UpdateToInstall {
  FoundUpdate update;
  VerifiedPayload payload;
};

struct InstallOrder {
  // Takes the update and its payload out of the handles; called once, as the install begins.
  std::function<UpdateResult<UpdateToInstall>()> take;
  bool restart_after_install = false;
};

// Installs on this system and settles `answer`: null once the install has taken over (the
// application then ends), else the failure's text (the application stays). Called on the
// updater's pool; each side moves to the UI thread where it must.
void install_update(const platform::AppHandle& app, const UpdaterConfig& config, const UpdaterSettings& settings,
                    InstallOrder order, const platform::CommandResolver& answer);

// Whether this machine's administrator holds the application back from `version` (Linux: its
// package is held or pinned; Windows: the HoldUpdates policy is set). Asked by the check, which
// tells the page, and again before a download; the installer itself asks once more.
bool update_held(const UpdaterConfig& config, const std::string& version);

// The installer as written for the install: where, and what kind it is.
struct WrittenInstaller {
  PayloadKind kind;
  std::filesystem::path path;
};

// The verified payload as `platform`'s installer file ("update-<version><extension>"), in a new
// folder only this user can enter; the payload's memory is released.
UpdateResult<WrittenInstaller> write_installer(UpdateToInstall& update, InstallerPlatform platform);

// Where the installer goes before it runs: a new folder only this user can enter.
Result<std::filesystem::path> write_private_installer(const std::vector<std::uint8_t>& bytes,
                                                      const std::string& file_name);

}  // namespace quorvane::updater
