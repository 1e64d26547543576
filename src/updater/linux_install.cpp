// The install on Linux: pkexec asks polkit, then runs the package's install helper as root,
// which checks the package once more in a folder of its own and installs it. The shell waits
// for both on the updater's pool and goes on meanwhile; it ends only once the new version is in
// place.
#include <stdlib.h>

#include <system_error>

#include "platform/logging/logging.h"
#include "platform/process/child_process.h"
#include "updater/install_helper_status.h"
#include "updater/package_hold.h"
#include "updater/update_install.h"
#include "updater/updater_log.h"
#include "texts/page_texts.h"
#include "texts/log_records.h"

namespace quorvane::updater {

namespace {

using platform::Level;

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

UpdateResult<void> install_package(const config::InstallPrograms& programs, const std::filesystem::path& path,
                                   const std::string& signature, const std::string& from, const std::string& to) {
  const std::vector<std::string> arguments = {programs.helper, path.string(), signature};
  record(Level::Info, records::UPDATER_EXECUTING, programs.authoriser, joined(arguments));
  auto ran = platform::run_child(programs.authoriser, arguments);
  if (!ran) {
    record(Level::Error, records::UPDATE_INSTALL_FAILED, ran.error());
    return fail_update(UpdateErrorCode::InstallFailed, texts::fill(texts::NOT_INSTALLED, {ran.error()}));
  }
  if (ran->status != HELPER_INSTALLED) {
    std::string reason = ran->error_output;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    record(Level::Error, records::UPDATE_INSTALL_FAILED_WITH, ran->status, reason);
    record(Level::Error, records::UPDATE_NOT_INSTALLED_VERSIONS, from, to, ran->status);
    return fail_update(UpdateErrorCode::InstallFailed, install_failure_text(ran->status));
  }
  record(Level::Info, records::UPDATE_INSTALLED);
  record(Level::Info, records::UPDATE_INSTALLED_VERSIONS, from, to);
  return {};
}

UpdateResult<void> install(const UpdaterConfig& config, const InstallOrder& order) {
  auto taken = order.take();
  if (!taken) return tl::unexpected(taken.error());
  auto installer = write_installer(*taken, InstallerPlatform::Linux);
  if (!installer) return tl::unexpected(installer.error());
  auto installed = install_package(config.install_programs, installer->path, taken->update.download.signature,
                                   config.current_version.to_string(), taken->update.version);
  std::error_code ec;
  std::filesystem::remove_all(installer->path.parent_path(), ec);
  return installed;
}

}  // namespace

UpdateTarget this_platform() { return {"linux", "x86_64", "deb"}; }

bool update_held(const UpdaterConfig& config, const std::string& version) {
  // apt's answer files go into a folder of this user's own, removed again.
  std::error_code ec;
  std::string scratch = (std::filesystem::temp_directory_path(ec) / "quorvane-hold.XXXXXX").string();
  if (ec || ::mkdtemp(scratch.data()) == nullptr) return false;
  const bool held = package_hold(config.install_programs.package, version, scratch) != PackageHold::none;
  std::filesystem::remove_all(scratch, ec);
  return held;
}

void install_update(const platform::AppHandle& app, const UpdaterConfig& config, const UpdaterSettings&,
                    InstallOrder order, const platform::CommandResolver& answer) {
  // Which program to start again is read now: once installed, this process's own file is the
  // old one, deleted.
  std::error_code ec;
  const auto self =
      order.restart_after_install ? std::filesystem::read_symlink("/proc/self/exe", ec) : std::filesystem::path();
  if (ec) return answer.reject(texts::fill(texts::RESTART_PROGRAM_UNKNOWN, {ec.message()}));
  if (auto installed = install(config, order); !installed) return answer.reject(installed.error().text);
  const bool posted = app.run_on_ui_thread([app, answer, self] {
    answer.resolve(nullptr);
    if (!self.empty()) {
      // The new copy must find the application id free, or it would hand its start to
      // this one, which is ending.
      app.backend().release_instance();
      if (auto started = app.backend().launch_detached(self.string(), {}); !started) {
        record(Level::Error, records::APPLICATION_NOT_RESTARTED, started.error());
      }
    }
    app.exit(0);
  });
  if (!posted) answer.resolve(nullptr);
}

}  // namespace quorvane::updater
