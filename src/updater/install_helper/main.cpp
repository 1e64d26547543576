// The update installer's privileged half. pkexec runs it as root for the shell:
//
//   pkexec /usr/libexec/quorvane-desktop/install-update PACKAGE SIGNATURE
//
// PACKAGE is the Debian package the shell downloaded and verified, SIGNATURE the Base64 of its
// minisign signature file, as the release manifest gives it. The shell's check counts for
// nothing here: the file lies in a folder its user (and any program of that user) can change.
// So the helper copies the package into a folder only root can enter, verifies the copy against
// the key built into it, checks that it is this application's package and newer than what is
// installed, and that the administrator does not hold the package back (apt-mark hold, an apt
// pin), and only then hands the copy to the package tool. It ends with one of the statuses of
// install_helper_status.h and a line on standard error saying why; the system log (tag
// "quorvane-install-update") gets the outcome with the versions from and to.
//
// The install never asks: the administrator's changed configuration files (the sign-in entry)
// are kept, and a half-configured install that an earlier failure left is finished first. The
// package replaced is kept for a rollback, one release back, in a folder only root can enter:
// /var/cache/<package>/previous/ (the one installed is kept in .../installed/ for the next time).
//
// Its caller cannot cut it short: it leaves the caller's session at once (pkexec keeps it in the
// caller's process group, where Ctrl-C and a hang-up of the terminal would reach it), ignores the
// signals that would otherwise end it half-way (a closed standard error, a terminal's, a polite
// stop), and removes at start the folders of earlier helpers that were ended by force.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/build_settings.h"
#include "platform/process/child_process.h"
#include "updater/install_helper_status.h"
#include "updater/minisign.h"
#include "updater/package_hold.h"

namespace {

using namespace quorvane;
using namespace quorvane::updater;

// The copy goes into a new folder in here, which only root can enter, named
// "quorvane-update.<pid>-<start time>.XXXXXX" after the helper that made it.
constexpr const char* WORK_FOLDER_PARENT = "/var/cache";
constexpr const char* WORK_FOLDER_PREFIX = "quorvane-update.";
// Signals that would end the helper with its copy in place, or a package tool half-way.
constexpr int IGNORED_SIGNALS[] = {SIGPIPE, SIGINT, SIGHUP, SIGTERM, SIGQUIT};
constexpr std::uint64_t MAX_PACKAGE_BYTES = std::uint64_t{1} << 30;

// The package tool runs with this environment only: nothing of the caller's reaches it.
const std::map<std::string, std::string> TOOL_ENVIRONMENT = {
    {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
    {"DEBIAN_FRONTEND", "noninteractive"},
    {"LC_ALL", "C.UTF-8"},
};

// The versions of this install, once known: the system log names them with its outcome.
std::string installed_version_before = std::string(config::BUILD_VERSION);
std::string offered_version;

int refuse(int status, const std::string& why) {
  std::fprintf(stderr, "install-update: %s\n", why.c_str());
  ::syslog(LOG_ERR, "update of %s from %s to %s not installed (status %d): %s", std::string(config::BUILD_PACKAGE_NAME).c_str(),
           installed_version_before.c_str(), offered_version.empty() ? "?" : offered_version.c_str(), status,
           why.c_str());
  return status;
}

struct WorkFolder {
  std::filesystem::path path;
  ~WorkFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The start time of process `pid` (clock ticks after boot, as /proc/PID/stat gives it), or
// nothing when there is no such process. With the pid, it tells one process from a later one
// that was given the same pid.
std::optional<std::string> process_start(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!file || !std::getline(file, stat)) return std::nullopt;
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  // After the command name: state (field 3) ... starttime (field 22).
  std::size_t at = name_end + 1;
  for (int field = 3; field <= 22; ++field) {
    const auto start = stat.find_first_not_of(' ', at);
    if (start == std::string::npos) return std::nullopt;
    const auto end = stat.find(' ', start);
    if (field == 22) return stat.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) return std::nullopt;
    at = end;
  }
  return std::nullopt;
}

// Removes the work folders of helpers that no longer run (ended by a signal nobody can ignore,
// or by a power cut). A folder whose helper still runs is left alone, and so is anything in
// the cache folder that is not a root-owned folder named as this helper names them.
void remove_stale_work_folders() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(WORK_FOLDER_PARENT, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(WORK_FOLDER_PREFIX, 0) != 0) continue;
    const std::string owner = name.substr(std::strlen(WORK_FOLDER_PREFIX));
    const auto dash = owner.find('-');
    const auto dot = owner.find('.');
    if (dash == std::string::npos || dot == std::string::npos || dash == 0 || dot <= dash + 1) continue;
    const std::string pid_text = owner.substr(0, dash);
    const std::string start = owner.substr(dash + 1, dot - dash - 1);
    if (pid_text.find_first_not_of("0123456789") != std::string::npos ||
        start.find_first_not_of("0123456789") != std::string::npos || pid_text.size() > 9) {
      continue;
    }
    struct stat facts {};
    if (::lstat(entry.path().c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) || facts.st_uid != 0) continue;
    if (process_start(static_cast<pid_t>(std::stoi(pid_text))) == start) continue;
    std::filesystem::remove_all(entry.path(), ec);
  }
}

// Leaves the caller's session and its terminal. A process-group leader (what a shell makes of
// the command it starts) cannot start a session: then a child does, and this process only
// waits for it and ends with its status.
bool leave_callers_session() {
  if (::setsid() >= 0) return true;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) ::_exit(HELPER_INSTALL_FAILED);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return ::setsid() >= 0;
}

// Opens the caller's file with the caller's own rights (pkexec names the caller): the caller's
// file-system user and group and the caller's supplementary groups in place of root's, so that
// root reads nothing on the caller's behalf that the caller could not read.
int open_as_caller(const char* path) {
  const char* caller = std::getenv("PKEXEC_UID");
  if (caller == nullptr) return ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char* end = nullptr;
  const unsigned long value = std::strtoul(caller, &end, 10);
  const passwd* account = end != caller && *end == '\0' ? ::getpwuid(static_cast<uid_t>(value)) : nullptr;
  if (account == nullptr) {
    errno = EPERM;
    return -1;
  }
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  int count = 0;
  ::getgrouplist(account->pw_name, gid, nullptr, &count);
  std::vector<gid_t> caller_groups(static_cast<std::size_t>(std::max(count, 1)));
  count = static_cast<int>(caller_groups.size());
  if (::getgrouplist(account->pw_name, gid, caller_groups.data(), &count) < 0) {
    errno = EPERM;
    return -1;
  }
  caller_groups.resize(static_cast<std::size_t>(count));
  std::vector<gid_t> own_groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  if (::getgroups(static_cast<int>(own_groups.size()), own_groups.data()) < 0 ||
      ::setgroups(caller_groups.size(), caller_groups.data()) != 0) {
    errno = EPERM;
    return -1;
  }
  ::setfsgid(gid);
  ::setfsuid(uid);
  const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const int saved = errno;
  ::setfsuid(0);
  ::setfsgid(0);
  if (::setgroups(own_groups.size(), own_groups.data()) != 0) {
    // Root's own groups are needed for nothing that follows; an open file is still refused.
    if (fd >= 0) ::close(fd);
    errno = EPERM;
    return -1;
  }
  errno = saved;
  return fd;
}

// Copies the caller's package into the work folder, verifying the bytes as they are written:
// the copy is what was verified, and nobody but root can change it afterwards.
int copy_and_verify(const char* source_path, const std::filesystem::path& copy_path, const MinisignPublicKey& key,
                    const MinisignSignature& signature) {
  Descriptor source{open_as_caller(source_path)};
  if (source.fd < 0) return refuse(HELPER_UNREADABLE, std::string("cannot open the package: ") + std::strerror(errno));
  struct stat facts {};
  if (::fstat(source.fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return refuse(HELPER_UNREADABLE, "the package is not a regular file");
  }
  if (static_cast<std::uint64_t>(facts.st_size) > MAX_PACKAGE_BYTES) {
    return refuse(HELPER_UNREADABLE, "the package is larger than an update can be");
  }
  ::fcntl(source.fd, F_SETFL, 0);
  Descriptor copy{::open(copy_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (copy.fd < 0) return refuse(HELPER_UNREADABLE, std::string("cannot copy the package: ") + std::strerror(errno));

  auto verifier = MinisignVerifier::start(key, signature);
  if (!verifier) return refuse(HELPER_BAD_SIGNATURE, verifier.error());
  std::vector<std::uint8_t> buffer(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(source.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(HELPER_UNREADABLE, std::string("cannot read the package: ") + std::strerror(errno));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > MAX_PACKAGE_BYTES) return refuse(HELPER_UNREADABLE, "the package is larger than an update can be");
    const std::span<const std::uint8_t> chunk(buffer.data(), static_cast<std::size_t>(n));
    for (std::size_t written = 0; written < chunk.size();) {
      const ssize_t w = ::write(copy.fd, chunk.data() + written, chunk.size() - written);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return refuse(HELPER_UNREADABLE, std::string("cannot copy the package: ") + std::strerror(errno));
      written += static_cast<std::size_t>(w);
    }
    verifier->update(chunk);
  }
  if (::fsync(copy.fd) != 0) return refuse(HELPER_UNREADABLE, std::string("cannot copy the package: ") + std::strerror(errno));
  if (auto verified = verifier->finish(); !verified) return refuse(HELPER_BAD_SIGNATURE, verified.error());
  return HELPER_INSTALLED;
}

// The package checks' environment: the tools' own with their temporary files inside this
// helper's work folder, so that what a tool ended half-way leaves behind goes with the folder.
std::map<std::string, std::string> check_environment;

// The output of a checking tool that must succeed, or nothing.
std::optional<std::string> tool_output(const std::string& program, const std::vector<std::string>& arguments) {
  auto ran = platform::run_child(program, arguments, &check_environment, platform::ChildSession::own);
  if (!ran || ran->status != 0) return std::nullopt;
  return ran->output;
}

bool newer_than(const std::string& version, const std::string& than) {
  auto ran = platform::run_child("/usr/bin/dpkg", {"--compare-versions", version, "gt", than}, &check_environment,
                                 platform::ChildSession::own);
  return ran && ran->status == 0;
}

const std::string PACKAGE_NAME(config::BUILD_PACKAGE_NAME);
// What the package tool is told: never ask; keep a configuration file the administrator
// changed (the sign-in entry), take the new one where nobody changed it.
const std::vector<std::string> KEEP_CHANGED_CONFIGURATION = {"--force-confdef", "--force-confold"};

// The package database's word on this package: its state ("installed", "unpacked",
// "half-configured", ...) and version, or nothing when dpkg does not know it.
struct DatabaseEntry {
  std::string state;
  std::string version;
  std::string architecture;
};

std::optional<DatabaseEntry> database_entry() {
  auto fields = tool_output("/usr/bin/dpkg-query", {"--show", "--showformat=${db:Status-Status}\n${Version}\n${Architecture}\n",
                                                    PACKAGE_NAME});
  if (!fields) return std::nullopt;
  DatabaseEntry entry;
  std::istringstream lines(*fields);
  std::getline(lines, entry.state);
  std::getline(lines, entry.version);
  std::getline(lines, entry.architecture);
  return entry;
}

// The package's name and version, or a refusal.
int read_package(const std::filesystem::path& copy_path, std::string& version) {
  auto fields = tool_output("/usr/bin/dpkg-deb", {"--show", "--showformat=${Package}\n${Version}\n", copy_path});
  if (!fields) return refuse(HELPER_OTHER_PACKAGE, "the file is not a Debian package");
  const auto line_end = fields->find('\n');
  const std::string name = fields->substr(0, line_end);
  version = line_end == std::string::npos ? "" : fields->substr(line_end + 1);
  if (!version.empty() && version.back() == '\n') version.pop_back();
  if (name != PACKAGE_NAME) return refuse(HELPER_OTHER_PACKAGE, "the package is " + name + ", not " + PACKAGE_NAME);
  if (!plausible_debian_version(version)) return refuse(HELPER_OTHER_PACKAGE, "the package's version is unreadable");
  offered_version = version;
  return HELPER_INSTALLED;
}

// An earlier install that stopped half-way (unpacked, not configured) is finished first, so that
// the desk recovers with the next update; what dpkg says when it cannot goes to standard error,
// and the install goes on (apt-get finishes it as well when it can).
void finish_interrupted_install() {
  const auto entry = database_entry();
  if (!entry || entry->state == "installed" || entry->state == "not-installed" || entry->state == "config-files") {
    return;
  }
  std::vector<std::string> arguments = KEEP_CHANGED_CONFIGURATION;
  arguments.insert(arguments.end(), {"--configure", PACKAGE_NAME});
  auto ran = platform::run_child("/usr/bin/dpkg", arguments, &TOOL_ENVIRONMENT, platform::ChildSession::own);
  if (!ran || ran->status != 0) {
    std::fprintf(stderr, "install-update: the interrupted install of %s (%s) could not be finished\n",
                 PACKAGE_NAME.c_str(), entry->state.c_str());
    if (ran) std::fputs(ran->error_output.c_str(), stderr);
  }
}

// Newer than this helper's own release (the one installed with it) and than whatever the
// package database holds, should the two differ.
int check_newer(const std::string& version) {
  std::string installed(config::BUILD_VERSION);
  const auto entry = database_entry();
  if (entry && entry->state == "installed" && newer_than(entry->version, installed)) installed = entry->version;
  if (!newer_than(version, installed)) {
    return refuse(HELPER_NOT_NEWER, "version " + version + " is not newer than " + installed);
  }
  return HELPER_INSTALLED;
}

// The kept packages: KEPT_FOLDER/installed/ holds the release the last update installed,
// KEPT_FOLDER/previous/ the one it replaced. Only root can enter.
const std::filesystem::path KEPT_FOLDER = std::filesystem::path("/var/cache") / PACKAGE_NAME;

// The file name apt gives a package: package_version_architecture.deb, an epoch's colon as %3a.
std::string package_file_name(const std::string& version, const std::string& architecture) {
  std::string escaped;
  for (const char c : version) escaped += c == ':' ? std::string("%3a") : std::string(1, c);
  return PACKAGE_NAME + "_" + escaped + "_" + architecture + ".deb";
}

// A package file of `version` kept by the last update, or left in apt's cache by an install
// from a repository.
std::optional<std::filesystem::path> package_file_of(const std::string& version, const std::string& architecture) {
  const std::string name = package_file_name(version, architecture);
  for (const auto& folder : {KEPT_FOLDER / "installed", std::filesystem::path("/var/cache/apt/archives")}) {
    struct stat facts {};
    const auto file = folder / name;
    if (::lstat(file.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_uid == 0) return file;
  }
  return std::nullopt;
}

// Makes `folder` a root-only folder holding nothing: an empty one, mode 0700.
bool empty_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (::mkdir(folder.c_str(), 0700) != 0) return false;
  return ::chown(folder.c_str(), 0, 0) == 0 && ::chmod(folder.c_str(), 0700) == 0;
}

// After an update from `replaced` to `installed`: the replaced release's package becomes the
// previous one (the release before it is let go), the installed one's is kept for the next time.
// Keeping is a help for the administrator, not part of the install: what fails is said and
// the install stands.
void keep_packages(const std::filesystem::path& copy_path, const std::optional<DatabaseEntry>& replaced,
                   const std::string& installed_version) {
  std::error_code ec;
  struct stat facts {};
  if (::lstat(KEPT_FOLDER.c_str(), &facts) == 0 && (!S_ISDIR(facts.st_mode) || facts.st_uid != 0)) {
    std::filesystem::remove_all(KEPT_FOLDER, ec);
  }
  if (::mkdir(KEPT_FOLDER.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "install-update: cannot keep the packages in %s: %s\n", KEPT_FOLDER.c_str(),
                 std::strerror(errno));
    return;
  }
  ::chmod(KEPT_FOLDER.c_str(), 0700);
  const auto staging = KEPT_FOLDER / "previous.new";
  if (!empty_private_folder(staging)) {
    std::fprintf(stderr, "install-update: cannot keep the replaced package: %s\n", std::strerror(errno));
    return;
  }
  if (replaced && replaced->state == "installed") {
    if (const auto file = package_file_of(replaced->version, replaced->architecture)) {
      std::filesystem::copy_file(*file, staging / file->filename(), ec);
      if (!ec) ::chmod((staging / file->filename()).c_str(), 0600);
      if (ec) std::fprintf(stderr, "install-update: cannot keep the replaced package: %s\n", ec.message().c_str());
    } else {
      std::fprintf(stderr, "install-update: no package of the replaced version %s is at hand to keep\n",
                   replaced->version.c_str());
    }
  }
  std::filesystem::remove_all(KEPT_FOLDER / "previous", ec);
  std::filesystem::rename(staging, KEPT_FOLDER / "previous", ec);
  const auto now = database_entry();
  const std::string architecture = now ? now->architecture : std::string("amd64");
  if (!empty_private_folder(KEPT_FOLDER / "installed")) return;
  std::filesystem::rename(copy_path, KEPT_FOLDER / "installed" / package_file_name(installed_version, architecture), ec);
  if (ec) std::fprintf(stderr, "install-update: cannot keep the installed package: %s\n", ec.message().c_str());
}

int install(const std::filesystem::path& copy_path) {
  std::vector<std::string> arguments = {"install", "--yes"};
  for (const auto& option : KEEP_CHANGED_CONFIGURATION) arguments.insert(arguments.end(), {"-o", "Dpkg::Options::=" + option});
  arguments.push_back(copy_path.string());
  auto ran = platform::run_child("/usr/bin/apt-get", arguments, &TOOL_ENVIRONMENT, platform::ChildSession::own);
  if (!ran) return refuse(HELPER_INSTALL_FAILED, ran.error());
  if (ran->status != 0) {
    std::fputs(ran->error_output.c_str(), stderr);
    return refuse(HELPER_INSTALL_FAILED, "apt-get ended with status " + std::to_string(ran->status));
  }
  return HELPER_INSTALLED;
}

}  // namespace

int main(int argc, char** argv) {
  ::openlog("quorvane-install-update", LOG_PID, LOG_USER);
  if (argc != 3) return refuse(HELPER_USAGE, "usage: install-update PACKAGE SIGNATURE");
  if (::geteuid() != 0) return refuse(HELPER_USAGE, "must run as root (through pkexec)");
  for (const int signal : IGNORED_SIGNALS) ::signal(signal, SIG_IGN);
  if (!leave_callers_session()) {
    return refuse(HELPER_INSTALL_FAILED, std::string("cannot leave the caller's session: ") + std::strerror(errno));
  }
  ::umask(077);
  remove_stale_work_folders();

  auto key = parse_public_key(config::BUILD_UPDATER_PUBKEY);
  if (!key) return refuse(HELPER_BAD_SIGNATURE, "the built-in key is unusable: " + key.error());
  auto signature = decode_signature(argv[2]);
  if (!signature) return refuse(HELPER_BAD_SIGNATURE, signature.error());

  const auto started = process_start(::getpid());
  if (!started) return refuse(HELPER_INSTALL_FAILED, "cannot read this process's start time");
  std::string folder_name = std::string(WORK_FOLDER_PARENT) + "/" + WORK_FOLDER_PREFIX + std::to_string(::getpid()) +
                            "-" + *started + ".XXXXXX";
  if (::mkdtemp(folder_name.data()) == nullptr) {
    return refuse(HELPER_UNREADABLE, std::string("cannot make a folder for the package: ") + std::strerror(errno));
  }
  WorkFolder folder{folder_name};
  check_environment = TOOL_ENVIRONMENT;
  const auto check_temp = folder.path / "tmp";
  if (::mkdir(check_temp.c_str(), 0700) != 0) {
    return refuse(HELPER_UNREADABLE, std::string("cannot make a folder for the package: ") + std::strerror(errno));
  }
  check_environment["TMPDIR"] = check_temp.string();
  const auto before = database_entry();
  if (before && before->state == "installed") installed_version_before = before->version;
  // The package tool reads the file by its name: it must end in ".deb".
  const auto copy_path = folder.path / "update.deb";
  if (int copied = copy_and_verify(argv[1], copy_path, *key, *signature); copied != HELPER_INSTALLED) return copied;
  std::string version;
  if (int read = read_package(copy_path, version); read != HELPER_INSTALLED) return read;
  // The administrator's hold comes before anything the package tool does, the finishing of an
  // interrupted install included.
  switch (package_hold(PACKAGE_NAME, version, check_temp, &check_environment)) {
    case PackageHold::held:
      return refuse(HELPER_HELD, PACKAGE_NAME + " is held (apt-mark hold): version " + version + " is not installed");
    case PackageHold::pinned:
      return refuse(HELPER_HELD, "an apt preference keeps " + PACKAGE_NAME + " from version " + version);
    case PackageHold::none: break;
  }
  finish_interrupted_install();
  if (int newer = check_newer(version); newer != HELPER_INSTALLED) return newer;
  if (int installed = install(copy_path); installed != HELPER_INSTALLED) return installed;
  keep_packages(copy_path, before, version);
  ::syslog(LOG_NOTICE, "update of %s from %s to %s installed", PACKAGE_NAME.c_str(), installed_version_before.c_str(),
           version.c_str());
  return HELPER_INSTALLED;
}
