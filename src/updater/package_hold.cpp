#include "updater/package_hold.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/process/child_process.h"

namespace quorvane::updater {

namespace {

struct KnownPackage {
  std::string want;  // dpkg's selection: install, hold, deinstall, purge
  std::string version;
  std::string architecture;
};

std::optional<KnownPackage> known_package(const std::string& package,
                                          const std::map<std::string, std::string>* environment) {
  auto ran = platform::run_child("/usr/bin/dpkg-query",
                                 {"--show", "--showformat=${db:Status-Want}\\n${Version}\\n${Architecture}\\n", package},
                                 environment, platform::ChildSession::own);
  if (!ran || ran->status != 0) return std::nullopt;
  std::istringstream lines(ran->output);
  KnownPackage known;
  if (!std::getline(lines, known.want) || !std::getline(lines, known.version) ||
      !std::getline(lines, known.architecture)) {
    return std::nullopt;
  }
  return known;
}

// The priority apt's preferences give `version` of `package`: apt reads a package list of that
// one version (as if installed) and no repository at all; the machine's preferences are its own.
std::optional<int> preference_priority(const std::string& package, const std::string& version,
                                       const std::string& architecture, const std::filesystem::path& scratch,
                                       const std::map<std::string, std::string>* environment) {
  std::error_code ec;
  const auto folder = scratch / "apt-policy";
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder / "sources.list.d", ec);
  std::filesystem::create_directories(folder / "lists" / "partial", ec);
  if (ec) return std::nullopt;
  {
    std::ofstream(folder / "sources.list");
    std::ofstream status(folder / "status");
    status << "Package: " << package << "\nStatus: install ok installed\nVersion: " << version
           << "\nArchitecture: " << architecture
           << "\nMaintainer: none <none@localhost>\nDescription: version under question\n\n";
    if (!status) return std::nullopt;
  }
  const std::string at = folder.string();
  auto ran = platform::run_child(
      "/usr/bin/apt-cache",
      {"-o", "Dir::State::status=" + at + "/status", "-o", "Dir::Etc::sourcelist=" + at + "/sources.list", "-o",
       "Dir::Etc::sourceparts=" + at + "/sources.list.d", "-o", "Dir::State::lists=" + at + "/lists", "-o",
       // No cache files: they would be written where the machine's own cache lives.
       "Dir::Cache::pkgcache=", "-o", "Dir::Cache::srcpkgcache=", "policy", package},
      environment, platform::ChildSession::own);
  std::filesystem::remove_all(folder, ec);
  if (!ran || ran->status != 0) return std::nullopt;
  // " *** 0.1.2 990": the one version apt knows, with its priority.
  std::istringstream lines(ran->output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string mark, listed;
    int priority = 0;
    if (words >> mark >> listed >> priority && mark == "***" && listed == version) return priority;
  }
  return std::nullopt;
}

}  // namespace

bool plausible_debian_version(std::string_view version) {
  if (version.empty() || version.size() > 128 || !std::isdigit(static_cast<unsigned char>(version.front()))) {
    return false;
  }
  for (const char c : version) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '+' && c != '~' && c != '-' && c != ':') {
      return false;
    }
  }
  return true;
}

PackageHold package_hold(const std::string& package, const std::string& offered_version,
                         const std::filesystem::path& scratch, const std::map<std::string, std::string>* environment) {
  const auto known = known_package(package, environment);
  if (!known) return PackageHold::none;
  if (known->want == "hold") return PackageHold::held;
  // The version goes into a package list apt reads: nothing but a version may stand there.
  if (!plausible_debian_version(offered_version) || !plausible_debian_version(known->version)) {
    return PackageHold::none;
  }
  const auto offered = preference_priority(package, offered_version, known->architecture, scratch, environment);
  if (!offered) return PackageHold::none;
  if (*offered < 0) return PackageHold::pinned;
  const auto installed = preference_priority(package, known->version, known->architecture, scratch, environment);
  if (installed && *offered < *installed) return PackageHold::pinned;
  return PackageHold::none;
}

}  // namespace quorvane::updater
