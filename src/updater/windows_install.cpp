// The install on Windows: the installer takes over at once. It runs through the shell's "open"
// action from the UI thread, which then ends the application: an NSIS executable itself, an
// MSI package through msiexec from the system folder, both in the configured install mode. An
// NSIS installer does not start the application again itself (it would run with the
// installer's administrator rights): the restart helper, started here with the user's rights,
// waits for the installer's end and starts it.
#include <optional>
#include <system_error>

#include "platform/files/files.h"
#include "platform/logging/logging.h"
#include "platform/process/installer_launch.h"
#include "updater/update_install.h"
#include "updater/updater_log.h"
#include "texts/page_texts.h"
#include "texts/log_records.h"

namespace quorvane::updater {

namespace {

using platform::Level;

// The helper runs from the update's folder, not the installed one, so the installer can
// replace the installed copy while it waits.
UpdateResult<std::filesystem::path> copy_restart_helper(const UpdaterConfig& config,
                                                        const std::filesystem::path& update_folder) {
  const auto installed = config.restart_helper.empty()
                             ? platform::current_executable().parent_path() / "restart-after-update.exe"
                             : config.restart_helper;
  const auto copy = update_folder / "restart-after-update.exe";
  std::error_code ec;
  std::filesystem::copy_file(installed, copy, ec);
  if (ec) return fail_update(UpdateErrorCode::InstallFailed, texts::fill(texts::RESTART_NOT_PREPARED, {ec.message()}));
  return copy;
}

UpdateResult<void> launch(const UpdaterConfig& config, InstallMode mode, const WrittenInstaller& installer_file,
                          bool restart_after_install) {
  const auto current_args = platform::current_arguments();
  std::filesystem::path program;
  std::string parameters;
  std::optional<std::filesystem::path> restart_helper;
  if (installer_file.kind == PayloadKind::MsiPackage) {
    const auto system_folder = config.system_folder.empty() ? platform::system_program_folder() : config.system_folder;
    auto command = msi_command(system_folder.string(), installer_file.path.string(), mode, restart_after_install,
                               current_args);
    program = platform::path_from_utf8(command.program);
    parameters = msiexec_command_line(command.arguments);
  } else {
    program = installer_file.path;
    parameters = windows_command_line(nsis_arguments(mode, false, current_args));
    if (restart_after_install) {
      auto helper = copy_restart_helper(config, installer_file.path.parent_path());
      if (!helper) return tl::unexpected(helper.error());
      restart_helper = *helper;
    }
  }
  record(Level::Info, records::UPDATER_EXECUTING, platform::path_to_utf8(program), parameters);
  auto installer = platform::shell_start(platform::path_to_utf8(program), parameters);
  if (!installer) return fail_update(UpdateErrorCode::InstallFailed, installer.error());
  if (restart_helper) {
    const auto application = config.restart_program.empty() ? platform::current_executable() : config.restart_program;
    std::vector<std::string> helper_arguments = {std::to_string(installer->value()),
                                                 platform::path_to_utf8(application)};
    helper_arguments.insert(helper_arguments.end(), current_args.begin(), current_args.end());
    // The installer is under way by now: a helper that cannot start costs the restart only.
    if (auto started = platform::start_with_process_handle(*restart_helper, windows_command_line(helper_arguments),
                                                           *installer);
        !started) {
      record(Level::Error, records::UPDATE_NOT_RESTARTED, started.error());
    }
  }
  return {};
}

UpdateResult<void> install(const platform::AppHandle& app, const UpdaterConfig& config, InstallMode mode,
                           const InstallOrder& order) {
  auto taken = order.take();
  if (!taken) return tl::unexpected(taken.error());
  auto installer = write_installer(*taken, InstallerPlatform::Windows);
  if (!installer) return tl::unexpected(installer.error());
  if (auto launched = launch(config, mode, *installer, order.restart_after_install); !launched) return launched;
  app.exit(0);
  return {};
}

}  // namespace

UpdateTarget this_platform() { return {"windows", "x86_64", "nsis"}; }

// The policy an administrator sets to keep this machine at its version; the installer's
// /UPDATE mode reads the same value and refuses.
bool update_held(const UpdaterConfig&, const std::string&) {
  return platform::machine_policy_set("Software\\Policies\\Quorvane", "HoldUpdates");
}

void install_update(const platform::AppHandle& app, const UpdaterConfig& config, const UpdaterSettings& settings,
                    InstallOrder order, const platform::CommandResolver& answer) {
  // The installer starts from the UI thread, which then ends the application.
  const bool posted = app.run_on_ui_thread([app, config, mode = settings.install_mode, order, answer] {
    if (auto installed = install(app, config, mode, order); !installed) {
      answer.reject(installed.error().text);
    } else {
      answer.resolve(nullptr);
    }
  });
  if (!posted) answer.reject(std::string(texts::APPLICATION_CLOSING));
}

}  // namespace quorvane::updater
