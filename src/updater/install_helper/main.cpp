// The update installer's privileged half. pkexec runs it as root for the shell:
//
//   pkexec /usr/libexec/quorvane-desktop/install-update PACKAGE SIGNATURE
//
// PACKAGE is the Debian package the shell downloaded and verified, SIGNATURE the Base64 of its
// minisign signature file, as the release manifest gives it. The shell's check counts for
// nothing here: the file lies in a folder its user (and any program of that user) can change.
// So the helper copies the package into a folder only root can enter, verifies the copy against
// the key built into it, checks that it is this application's package and newer than what is
// installed, and only then hands the copy to the package tool. It ends with one of the
// statuses of install_helper_status.h and a line on standard error saying why.
#include <fcntl.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/build_settings.h"
#include "platform/process/child_process.h"
#include "updater/install_helper_status.h"
#include "updater/minisign.h"

namespace {

using namespace quorvane;
using namespace quorvane::updater;

// The copy goes into a new folder here, which only root can enter.
constexpr const char* WORK_FOLDER_TEMPLATE = "/var/cache/quorvane-update.XXXXXX";
constexpr std::uint64_t MAX_PACKAGE_BYTES = std::uint64_t{1} << 30;

// The package tool runs with this environment only: nothing of the caller's reaches it.
const std::map<std::string, std::string> TOOL_ENVIRONMENT = {
    {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
    {"DEBIAN_FRONTEND", "noninteractive"},
    {"LC_ALL", "C.UTF-8"},
};

int refuse(int status, const std::string& why) {
  std::fprintf(stderr, "install-update: %s\n", why.c_str());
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

// Opens the caller's file with the caller's own rights (pkexec names the caller): root reads
// nothing on the caller's behalf that the caller could not read.
int open_as_caller(const char* path) {
  const char* caller = std::getenv("PKEXEC_UID");
  uid_t uid = 0;
  gid_t gid = 0;
  if (caller != nullptr) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(caller, &end, 10);
    const passwd* account = end != caller && *end == '\0' ? ::getpwuid(static_cast<uid_t>(value)) : nullptr;
    if (account == nullptr) {
      errno = EPERM;
      return -1;
    }
    uid = account->pw_uid;
    gid = account->pw_gid;
  }
  ::setfsgid(gid);
  ::setfsuid(uid);
  const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const int saved = errno;
  ::setfsuid(0);
  ::setfsgid(0);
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

// The output of a tool that must succeed, or nothing.
std::optional<std::string> tool_output(const std::string& program, const std::vector<std::string>& arguments) {
  auto ran = platform::run_child(program, arguments, &TOOL_ENVIRONMENT);
  if (!ran || ran->status != 0) return std::nullopt;
  return ran->output;
}

bool newer_than(const std::string& version, const std::string& than) {
  auto ran = platform::run_child("/usr/bin/dpkg", {"--compare-versions", version, "gt", than}, &TOOL_ENVIRONMENT);
  return ran && ran->status == 0;
}

int check_package(const std::filesystem::path& copy_path) {
  auto fields = tool_output("/usr/bin/dpkg-deb", {"--show", "--showformat=${Package}\\n${Version}\\n", copy_path});
  if (!fields) return refuse(HELPER_OTHER_PACKAGE, "the file is not a Debian package");
  const auto line_end = fields->find('\n');
  const std::string name = fields->substr(0, line_end);
  std::string version = line_end == std::string::npos ? "" : fields->substr(line_end + 1);
  if (!version.empty() && version.back() == '\n') version.pop_back();
  if (name != config::BUILD_PACKAGE_NAME) {
    return refuse(HELPER_OTHER_PACKAGE, "the package is " + name + ", not " + std::string(config::BUILD_PACKAGE_NAME));
  }
  // Newer than this helper's own release (the one installed with it) and than whatever the
  // package database holds, should the two differ.
  std::string installed(config::BUILD_VERSION);
  auto status = tool_output("/usr/bin/dpkg-query", {"--show", "--showformat=${db:Status-Status}\\n${Version}",
                                                    std::string(config::BUILD_PACKAGE_NAME)});
  if (status && status->rfind("installed\n", 0) == 0 && newer_than(status->substr(10), installed)) {
    installed = status->substr(10);
  }
  if (!newer_than(version, installed)) {
    return refuse(HELPER_NOT_NEWER, "version " + version + " is not newer than " + installed);
  }
  return HELPER_INSTALLED;
}

int install(const std::filesystem::path& copy_path) {
  auto ran = platform::run_child("/usr/bin/apt-get", {"install", "--yes", copy_path.string()}, &TOOL_ENVIRONMENT);
  if (!ran) return refuse(HELPER_INSTALL_FAILED, ran.error());
  if (ran->status != 0) {
    std::fputs(ran->error_output.c_str(), stderr);
    return refuse(HELPER_INSTALL_FAILED, "apt-get ended with status " + std::to_string(ran->status));
  }
  return HELPER_INSTALLED;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return refuse(HELPER_USAGE, "usage: install-update PACKAGE SIGNATURE");
  if (::geteuid() != 0) return refuse(HELPER_USAGE, "must run as root (through pkexec)");
  ::umask(077);

  auto key = parse_public_key(config::BUILD_UPDATER_PUBKEY);
  if (!key) return refuse(HELPER_BAD_SIGNATURE, "the built-in key is unusable: " + key.error());
  auto signature = decode_signature(argv[2]);
  if (!signature) return refuse(HELPER_BAD_SIGNATURE, signature.error());

  std::string folder_name = WORK_FOLDER_TEMPLATE;
  if (::mkdtemp(folder_name.data()) == nullptr) {
    return refuse(HELPER_UNREADABLE, std::string("cannot make a folder for the package: ") + std::strerror(errno));
  }
  WorkFolder folder{folder_name};
  // The package tool reads the file by its name: it must end in ".deb".
  const auto copy_path = folder.path / "update.deb";
  if (int copied = copy_and_verify(argv[1], copy_path, *key, *signature); copied != HELPER_INSTALLED) return copied;
  if (int checked = check_package(copy_path); checked != HELPER_INSTALLED) return checked;
  return install(copy_path);
}
