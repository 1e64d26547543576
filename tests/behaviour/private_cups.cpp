/*
 * Forks a cupsd on a configuration of its own, waits for its socket, then points CUPS_SERVER at
 * it; the destructor stops the daemon and puts the variable back. Printers are added through
 * lpadmin, which finds this daemon only by that variable, so the constructor must have finished
 * first. The variable belongs to the whole process and is inherited by its children.
 */
#include "behaviour/private_cups.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/private_cups_configuration.h"

namespace quorvane::behaviour {

namespace {

using namespace std::chrono_literals;

constexpr const char* FILE_BACKEND = "quorvane-test-file";

int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

PrivateCups::PrivateCups(const std::filesystem::path& root) : root_(root) {
  const auto socket = root_ / "cups.sock";
  quorvane::testing::write_private_cups_configuration(root_, socket, {{FILE_BACKEND, QUORVANE_TEST_FILE_BACKEND}});
  // The tests' backend writes each job here.
  std::filesystem::create_directories(root_ / "printed");
  std::filesystem::permissions(root_ / "printed", std::filesystem::perms::all, std::filesystem::perm_options::add);
  daemon_ = fork();
  if (daemon_ < 0) throw std::runtime_error("cannot start cupsd");
  if (daemon_ == 0) {
    // Makes the child the leader of a new process group, the one the destructor signals with
    // kill(-daemon_, ...); the test process stays outside it.
    setpgid(0, 0);
    // The daemon ends with the test, however the test ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const std::string conf = (root_ / "etc/cupsd.conf").string(), files = (root_ / "etc/cups-files.conf").string();
    execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit skips the exit handlers and stdio buffers inherited
    // from the test process.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(socket)) {
    // With WNOHANG, waitpid returns 0 while the child still runs, so a cupsd that exits at once
    // ends the wait without the full 10 s.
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
  // The second lpadmin, which makes the queue the default, runs only if the first succeeded.
  if (run("lpadmin -p " + queue + " -E -v " + FILE_BACKEND + ":" + (root_ / "printed").string() +
          " -m drv:///sample.drv/zebra.ppd 2>/dev/null && lpadmin -d " + queue) != 0) {
    throw std::runtime_error("cannot set up the printer " + queue);
  }
  return queue;
}

}  // namespace quorvane::behaviour
