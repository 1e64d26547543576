// How the Linux install helper ends, and what the page reads for each ending. The helper runs
// as root through pkexec; the shell waits for it and turns its status into an error text.
#pragma once

#include <string>

#include "texts/page_texts.h"

namespace quorvane::updater {

enum InstallHelperStatus : int {
  HELPER_INSTALLED = 0,
  HELPER_USAGE = 2,          // wrong arguments, or not run as root
  HELPER_UNREADABLE = 3,     // the package file cannot be read or copied
  HELPER_BAD_SIGNATURE = 4,  // the copy's signature does not verify against the built-in key
  HELPER_OTHER_PACKAGE = 5,  // a package, but not this application's
  HELPER_NOT_NEWER = 6,      // not newer than the installed version
  HELPER_INSTALL_FAILED = 7, // the package tool failed
  HELPER_HELD = 8,           // the administrator holds the package back (apt-mark hold, an apt pin)
};

// pkexec's own statuses: the authentication dialog was dismissed; no authorisation.
inline constexpr int AUTHORISATION_DISMISSED = 126;
inline constexpr int AUTHORISATION_REFUSED = 127;

inline std::string install_failure_text(int status) {
  switch (status) {
    case AUTHORISATION_DISMISSED: return std::string(texts::AUTHORISATION_CANCELLED);
    case AUTHORISATION_REFUSED: return std::string(texts::AUTHORISATION_REFUSED);
    case HELPER_UNREADABLE: return std::string(texts::PACKAGE_UNREADABLE);
    case HELPER_BAD_SIGNATURE: return std::string(texts::PACKAGE_SIGNATURE_NOT_VERIFIED);
    case HELPER_OTHER_PACKAGE: return std::string(texts::PACKAGE_OF_ANOTHER_APPLICATION);
    case HELPER_NOT_NEWER: return std::string(texts::PACKAGE_NOT_NEWER);
    case HELPER_INSTALL_FAILED: return std::string(texts::PACKAGE_TOOL_FAILED);
    case HELPER_HELD: return std::string(texts::UPDATE_HELD);
    default: return texts::fill(texts::INSTALLER_ENDED_WITH, {std::to_string(status)});
  }
}

}  // namespace quorvane::updater
