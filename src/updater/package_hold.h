// Whether the machine's administrator keeps this application's Debian package from moving to an
// offered version: the package is held (apt-mark hold, dpkg's "hold" selection), or an apt
// preference (/etc/apt/preferences, /etc/apt/preferences.d) gives the offered version a
// negative priority or a lower one than the installed version's.
//
// The update installs a local file, which apt installs whatever its preferences say; so the
// shell (for the check) and the root install helper (before it unpacks anything) ask apt's own
// policy here instead. apt is asked about each version alone, as if it were the installed one
// and no repository offered any: the priority it prints is then the preferences' word on that
// version and nothing else.
//
//   auto hold = package_hold("quorvane-desktop", "0.1.2", scratch_folder, &environment);
//   if (hold != PackageHold::none) ...  // refused: held or pinned
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::updater {

enum class PackageHold {
  none,
  held,    // apt-mark hold
  pinned,  // an apt preference keeps the package at another version
};

// A Debian version as dpkg accepts it: digits first, then letters, digits and . + ~ - : only.
bool plausible_debian_version(std::string_view version);

// `scratch` is a folder of the caller's where apt's private answer files are written (and
// removed again). Tools are started with `environment` (or this process's own). What cannot be
// asked (no dpkg, no apt, the package not known to dpkg) holds nothing.
PackageHold package_hold(const std::string& package, const std::string& offered_version,
                         const std::filesystem::path& scratch,
                         const std::map<std::string, std::string>* environment = nullptr);

}  // namespace quorvane::updater
