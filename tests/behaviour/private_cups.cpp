#include "behaviour/private_cups.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quorvane::behaviour {

namespace {

using namespace std::chrono_literals;

constexpr const char* FILE_BACKEND = "quorvane-test-file";

int run(const std::string& command) { return std::system(command.c_str()); }

// Filters run as CUPS's own user when the daemon runs as root: the case's folders, and the ones
// above them up to the temporary folder, are opened for passing through.
void open_for_filters(const std::filesystem::path& root) {
  auto temp = std::filesystem::temp_directory_path().lexically_normal();
  if (!temp.has_filename()) temp = temp.parent_path();
  for (auto dir = root.lexically_normal(); dir.has_relative_path() && dir != temp; dir = dir.parent_path()) {
    if (std::mismatch(temp.begin(), temp.end(), dir.begin(), dir.end()).first != temp.end()) break;
    std::error_code ignored;
    std::filesystem::permissions(dir, std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                                 std::filesystem::perm_options::add, ignored);
  }
}

}  // namespace

PrivateCups::PrivateCups(const std::filesystem::path& root) : root_(root) {
  for (const char* dir : {"etc", "etc/ppd", "spool", "spool/tmp", "cache", "state", "log", "printed"}) {
    std::filesystem::create_directories(root_ / dir);
  }
  const auto socket = root_ / "cups.sock";
  std::ofstream(root_ / "etc/cupsd.conf") << "Listen " << socket.string() << "\n"
                                          << "LogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                                          << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                          << "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                          << "  </Limit>\n</Policy>\n";
  // The system's filters and drivers; one backend, the tests' own.
  const auto server_bin = root_ / "lib";
  std::filesystem::create_directories(server_bin / "backend");
  for (const char* part : {"filter", "cgi-bin", "daemon", "driver", "monitor", "notifier"}) {
    std::filesystem::create_directory_symlink(std::filesystem::path("/usr/lib/cups") / part, server_bin / part);
  }
  const auto backend = server_bin / "backend" / FILE_BACKEND;
  std::filesystem::copy_file(QUORVANE_TEST_FILE_BACKEND, backend);
  std::filesystem::permissions(backend, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  std::ofstream(root_ / "etc/cups-files.conf") << "ServerRoot " << (root_ / "etc").string() << "\n"
                                               << "ServerBin " << server_bin.string() << "\n"
                                               << "RequestRoot " << (root_ / "spool").string() << "\n"
                                               << "TempDir " << (root_ / "spool/tmp").string() << "\n"
                                               << "CacheDir " << (root_ / "cache").string() << "\n"
                                               << "StateDir " << (root_ / "state").string() << "\n"
                                               << "ErrorLog " << (root_ / "log/error_log").string() << "\n"
                                               << "AccessLog " << (root_ / "log/access_log").string() << "\n"
                                               << "PageLog " << (root_ / "log/page_log").string() << "\n"
                                               << "FileDevice No\nSandboxing Relaxed\n";
  open_for_filters(root_);
  for (const char* dir : {"etc", "etc/ppd", "spool", "spool/tmp", "cache", "state", "log", "printed"}) {
    std::filesystem::permissions(root_ / dir, std::filesystem::perms::all, std::filesystem::perm_options::add);
  }
  daemon_ = fork();
  if (daemon_ < 0) throw std::runtime_error("cannot start cupsd");
  if (daemon_ == 0) {
    setpgid(0, 0);
    // The daemon ends with the test, however the test ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const std::string conf = (root_ / "etc/cupsd.conf").string(), files = (root_ / "etc/cups-files.conf").string();
    execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(socket)) {
    if (std::chrono::steady_clock::now() > deadline || waitpid(daemon_, nullptr, WNOHANG) != 0) {
      throw std::runtime_error("cupsd did not start");
    }
    std::this_thread::sleep_for(20ms);
  }
  if (const char* previous = std::getenv("CUPS_SERVER")) previous_server_ = previous;
  // Every CUPS client from here on (lpadmin, the backend's queries) talks to this daemon.
  setenv("CUPS_SERVER", socket.c_str(), 1);
}

PrivateCups::~PrivateCups() {
  if (daemon_ > 0) {
    kill(-daemon_, SIGTERM);
    waitpid(daemon_, nullptr, 0);
  }
  if (previous_server_) {
    setenv("CUPS_SERVER", previous_server_->c_str(), 1);
  } else {
    unsetenv("CUPS_SERVER");
  }
}

std::string PrivateCups::add_printer() {
  const std::string queue = "QuorvaneBehaviour" + std::to_string(getpid());
  if (run("lpadmin -p " + queue + " -E -v " + FILE_BACKEND + ":" + (root_ / "printed").string() +
          " -m drv:///sample.drv/zebra.ppd 2>/dev/null && lpadmin -d " + queue) != 0) {
    throw std::runtime_error("cannot set up the printer " + queue);
  }
  return queue;
}

}  // namespace quorvane::behaviour
