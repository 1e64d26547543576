// The built-in configuration record: identity, site origin, content-security policies,
// updater settings and package identity, all fixed at build time.
//
//   auto context = build_app_context();          // once, at start-up
//   context->config.site_origin.href();          // "https://quorvane.com/"
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/install_programs.h"
#include "config/permissions.h"
#include "config/print_timings.h"
#include "config/retry_timings.h"
#include "config/semver.h"
#include "platform/embedded.h"
#include "platform/result.h"
#include "platform/shell/shell.h"
#include "platform/url/url.h"

namespace quorvane::config {

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A window declared in configuration; this application declares none.
struct WindowDeclaration {
  std::string label;
};

struct ShellConfig {
  std::string display_name;
  std::string executable_name;
  std::string version;
  std::string app_id;
  platform::Url site_origin;
  // The origin again, as the location of the development server.
  platform::Url development_server;
  std::vector<WindowDeclaration> declared_windows;
  std::string production_policy;
  std::string development_policy;
  bool freeze_prototype = false;
  bool local_file_scheme = false;
  std::vector<std::string> bundle_icons;
  nlohmann::json updater_settings;
  PackageIdentity package_identity;
  bool development_build = false;

  // The host of the site origin, e.g. "quorvane.com".
  const std::string& site_host() const { return site_origin.host(); }
  // The policy of this build: development builds use the development policy.
  const std::string& active_policy() const {
    return development_build ? development_policy : production_policy;
  }
};

// The application context handed to the shell: configuration and default window icon.
struct AppContext : platform::AppContextBase {
  ShellConfig config;
  // The resolved access tables: immutable, read without locks.
  AccessTables access;
  // The waits of the print flow.
  PrintTimings print_timings;
  // How often a site window that cannot show its page tries again.
  RetryTimings retry_timings;
  // What installs an update (Linux).
  InstallPrograms install_programs;
  // How long a start waits for the copy that holds this user's files to take its message.
  std::chrono::milliseconds running_copy_wait{std::chrono::seconds(5)};
  // PNG images of the default window icon (16 to 256 px).
  std::vector<platform::EmbeddedFile> default_window_icon;
};

// Builds the configuration for a site origin; fails when the origin does not parse.
Result<ShellConfig> make_shell_config(std::string_view site_origin, std::string_view updater_pubkey,
                                      bool development_build);

// Builds the whole context from the values compiled into this build.
Result<std::shared_ptr<AppContext>> build_app_context();

// "quorvane.com" -> "com.quorvane.desktop".
std::string app_id_for_host(std::string_view host);

// The two content-security policies for a site authority H (host, with its port when not the default).
std::string production_policy_for(std::string_view authority);
std::string development_policy_for(std::string_view authority);

}  // namespace quorvane::config
