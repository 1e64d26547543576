// How the Linux install helper ends, and what the page reads for each ending. The helper runs
// as root through pkexec; the shell waits for it and turns its status into an error text.
#pragma once

#include <string>

namespace quorvane::updater {

enum InstallHelperStatus : int {
  HELPER_INSTALLED = 0,
  HELPER_USAGE = 2,          // wrong arguments, or not run as root
  HELPER_UNREADABLE = 3,     // the package file cannot be read or copied
  HELPER_BAD_SIGNATURE = 4,  // the copy's signature does not verify against the built-in key
  HELPER_OTHER_PACKAGE = 5,  // a package, but not this application's
  HELPER_NOT_NEWER = 6,      // not newer than the installed version
  HELPER_INSTALL_FAILED = 7, // the package tool failed
};

// pkexec's own statuses: the authentication dialog was dismissed; no authorisation.
inline constexpr int AUTHORISATION_DISMISSED = 126;
inline constexpr int AUTHORISATION_REFUSED = 127;

inline std::string install_failure_text(int status) {
  const std::string prefix = "the update was not installed: ";
  switch (status) {
    case AUTHORISATION_DISMISSED: return prefix + "the authorisation was cancelled";
    case AUTHORISATION_REFUSED: return prefix + "the authorisation was refused";
    case HELPER_UNREADABLE: return prefix + "the installer cannot read the package";
    case HELPER_BAD_SIGNATURE: return prefix + "its signature does not verify";
    case HELPER_OTHER_PACKAGE: return prefix + "it is not a package of this application";
    case HELPER_NOT_NEWER: return prefix + "it is not newer than the installed version";
    case HELPER_INSTALL_FAILED: return prefix + "the package tool failed";
    default: return prefix + "the installer ended with status " + std::to_string(status);
  }
}

}  // namespace quorvane::updater
