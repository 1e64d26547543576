// What installs an update on Linux: pkexec, which asks polkit and runs the package's own
// install helper as root, for the package it names. The product uses these paths; tests put recorders in their place
// through the application context (the same code path).
#pragma once

#include <string>

#include "config/build_settings.h"

namespace quorvane::config {

struct InstallPrograms {
  std::string authoriser = "/usr/bin/pkexec";
  std::string helper = std::string(config::BUILD_INSTALL_HELPER);
  // The package whose administrator's hold (apt-mark hold, an apt pin) keeps updates back.
  std::string package = std::string(config::BUILD_PACKAGE_NAME);
};

}  // namespace quorvane::config
