// The update installer's privileged half, run as root as pkexec would run it, with packages and
// signatures made here: what it refuses leaves nothing installed, what it takes it installs.
// It installs a stand-in of this application's package on the machine, so it runs only as root,
// only where the build signs with a key of its own, and only where the package is not
// installed already; the stand-in is removed again whatever happens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

constexpr const char* PACKAGE = "quorvane-desktop";

struct Ran {
  int status = -1;
  std::string output;
};

Ran run(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.output.append(buffer, n);
  const int status = ::pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::string installed_version() {
  const Ran ran = run(std::string("dpkg-query --show --showformat='${db:Status-Status} ${Version}' ") + PACKAGE);
  return ran.status == 0 && ran.output.rfind("installed ", 0) == 0 ? ran.output.substr(10) : "";
}

// dpkg's two-letter state ("ii": installed; "iU": unpacked, not configured) and the version.
std::string package_state() {
  const Ran ran = run(std::string("dpkg-query --show --showformat='${db:Status-Abbrev}${Version}' ") + PACKAGE);
  return ran.status == 0 ? ran.output : "";
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sign-in entry as the build makes it, where the package installs it, and the packages the
// helper keeps for a rollback.
const std::filesystem::path BUILT_ENTRY = QUORVANE_AUTOSTART_ENTRY;
const std::filesystem::path INSTALLED_ENTRY = std::filesystem::path("/etc/xdg/autostart") / BUILT_ENTRY.filename();
const std::filesystem::path KEPT_PACKAGES = std::filesystem::path("/var/cache") / PACKAGE;
// An apt preference of the tests' own (apt reads every file of the folder).
const std::filesystem::path TEST_PIN = "/etc/apt/preferences.d/quorvane-desktop-install-helper-test";

// The commands of the README's code block that follows `heading`, one per line, as root runs them.
std::vector<std::string> readme_commands(const std::string& heading) {
  const std::string readme = read_text(std::filesystem::path(QUORVANE_SOURCE_DIR) / "README.md");
  const auto at = readme.find("\n" + heading + "\n");
  if (at == std::string::npos) return {};
  const auto block = readme.find("```sh\n", at);
  const auto end = readme.find("\n```", block);
  if (block == std::string::npos || end == std::string::npos) return {};
  std::vector<std::string> commands;
  std::istringstream lines(readme.substr(block + 6, end - block - 6));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("sudo ", 0) == 0) line = line.substr(5);
    if (!line.empty() && line.front() != '#') commands.push_back(line);
  }
  return commands;
}

std::vector<std::filesystem::path> work_folders() {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator("/var/cache")) {
    if (entry.path().filename().string().rfind("quorvane-update.", 0) == 0) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool work_folders_left() { return !work_folders().empty(); }

// The start time /proc gives process `pid` (field 22 of its stat line).
std::string process_start(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
  }
  return field;
}

// The helper started as a caller would start it, with its standard error a pipe of the test's
// that is already full: the helper's first word on it (a refusal) blocks until the test reads,
// so it holds its copy for as long as the test likes.
struct BlockedHelper {
  pid_t pid = -1;
  int error_read = -1;

  BlockedHelper(const std::filesystem::path& file, const std::string& signature, bool group_leader) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    error_read = fds[0];
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'x');
    while (::write(fds[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A shell makes each command the leader of a process group of its own.
    if (group_leader) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::string program = QUORVANE_INSTALL_HELPER_BINARY;
    std::string path = file.string();
    std::string signature_text = signature;
    char* argv[] = {program.data(), path.data(), signature_text.data(), nullptr};
    ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }
  ~BlockedHelper() {
    if (error_read >= 0) ::close(error_read);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Reads the helper's standard error to its end and waits for it: its exit status, or 128
  // plus the signal that ended it.
  int finish() {
    char buffer[4096];
    while (::read(error_read, buffer, sizeof buffer) > 0) {
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Waits (up to 20 s) for a work folder that holds a copy of the package.
bool copy_appears() {
  for (int i = 0; i < 2000; ++i) {
    for (const auto& folder : work_folders()) {
      if (std::filesystem::exists(folder / "update.deb")) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class InstallHelperTest : public ::testing::Test {
 protected:
  // The machine's packages and /var/cache are every test run's: one of these tests at a time,
  // also across runs (ctest's resource lock keeps them apart only within one run).
  MachineLock packages{"/var/lib/dpkg"};
  testing::TempDir work{"quorvane-install-helper"};
  const std::filesystem::path dev_key = QUORVANE_DEV_UPDATE_KEY_DIR;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the install helper installs packages: it runs as root only";
    if (dev_key.empty()) GTEST_SKIP() << "this build's update key is not its own: nothing here can sign for it";
    if (!installed_version().empty()) GTEST_SKIP() << PACKAGE << " is installed on this machine: left alone";
    ASSERT_EQ(run("minisign -G -W -p " + quoted(work.path() / "other.pub") + " -s " + quoted(work.path() / "other.sec"))
                  .status,
              0);
  }
  void TearDown() override {
    std::filesystem::remove(TEST_PIN);
    if (!package_state().empty()) run(std::string("dpkg --purge --force-hold ") + PACKAGE);
    // What only these tests put there: the package is never installed where they run.
    std::filesystem::remove_all(KEPT_PACKAGES);
    for (const char* suffix : {"", ".dpkg-dist", ".dpkg-old", ".dpkg-new", ".dpkg-tmp"}) {
      std::filesystem::remove(INSTALLED_ENTRY.string() + suffix);
    }
    // Whatever a failing test left (no other program makes folders of this name).
    for (const auto& folder : work_folders()) std::filesystem::remove_all(folder);
  }

  // A package of `name` and `version` holding one documentation file with `marker` in it.
  std::filesystem::path package(const std::string& name, const std::string& version, const std::string& marker = "") {
    const auto stage = work.path() / ("stage-" + name + "-" + version + marker);
    std::filesystem::create_directories(stage / "DEBIAN");
    std::filesystem::create_directories(stage / "usr/share/doc" / name);
    std::ofstream(stage / "DEBIAN/control") << "Package: " << name << "\nVersion: " << version
                                            << "\nArchitecture: all\nMaintainer: Quorvane <desk@localhost>\n"
                                               "Description: stand-in update\n stand-in update for the tests\n";
    std::ofstream(stage / "usr/share/doc" / name / "README") << "stand-in " << marker << "\n";
    const auto deb = work.path() / (name + "_" + version + marker + "_all.deb");
    const Ran built = run("dpkg-deb --root-owner-group --build " + quoted(stage) + " " + quoted(deb));
    EXPECT_EQ(built.status, 0) << built.output;
    return deb;
  }

  // A release of this application's package: the build's sign-in entry as its configuration
  // file (with `entry_change` applied to it, a sed expression) and a documentation file.
  std::filesystem::path release(const std::string& version, const std::string& entry_change = "") {
    const auto stage = work.path() / ("release-" + version);
    std::filesystem::create_directories(stage / "DEBIAN");
    std::filesystem::create_directories(stage / INSTALLED_ENTRY.parent_path().relative_path());
    std::filesystem::create_directories(stage / "usr/share/doc" / PACKAGE);
    std::ofstream(stage / "DEBIAN/control") << "Package: " << PACKAGE << "\nVersion: " << version
                                            << "\nArchitecture: all\nMaintainer: Quorvane <desk@localhost>\n"
                                               "Description: stand-in release\n stand-in release for the tests\n";
    std::ofstream(stage / "DEBIAN/conffiles") << INSTALLED_ENTRY.string() << "\n";
    const auto entry = stage / INSTALLED_ENTRY.relative_path();
    std::filesystem::copy_file(BUILT_ENTRY, entry);
    if (!entry_change.empty()) {
      EXPECT_EQ(run("sed -i '" + entry_change + "' " + quoted(entry)).status, 0);
    }
    std::ofstream(stage / "usr/share/doc" / PACKAGE / "README") << "release " << version << "\n";
    const auto deb = work.path() / (std::string(PACKAGE) + "_" + version + "_all.deb");
    const Ran built = run("dpkg-deb --root-owner-group --build " + quoted(stage) + " " + quoted(deb));
    EXPECT_EQ(built.status, 0) << built.output;
    return deb;
  }

  // The manifest's signature of `file`: the Base64 of its minisign signature file.
  std::string signature(const std::filesystem::path& file, const std::filesystem::path& secret_key) {
    const auto sig = work.path() / (file.filename().string() + ".minisig");
    const Ran signed_it = run("minisign -S -s " + quoted(secret_key) + " -m " + quoted(file) + " -x " + quoted(sig) +
                              " -t 'quorvane-desktop update'");
    EXPECT_EQ(signed_it.status, 0) << signed_it.output;
    return run("base64 -w0 " + quoted(sig)).output;
  }
  std::string signature(const std::filesystem::path& file) { return signature(file, dev_key / "key.sec"); }

  Ran helper(const std::filesystem::path& file, const std::string& signature_text, const std::string& prefix = "") {
    return run(prefix + QUORVANE_INSTALL_HELPER_BINARY + " " + quoted(file) + " '" + signature_text + "'");
  }
};

TEST_F(InstallHelperTest, RefusesAnythingButASignedNewerPackageOfThisApplicationThenInstallsThatOne) {
  const auto good = package(PACKAGE, "0.1.2");
  const std::string good_signature = signature(good);

  // The file the shell verified, replaced before root reads it: an equally plausible package.
  const auto swapped = work.path() / "swapped.deb";
  std::filesystem::copy_file(package(PACKAGE, "0.1.2", "-swapped"), swapped);
  auto tampered = work.path() / "tampered.deb";
  std::filesystem::copy_file(good, tampered);
  {
    std::fstream bytes(tampered, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekp(-1, std::ios::end);
    bytes.put('\x7f');
  }
  const auto other_name = package("quorvane-other", "0.1.2");
  const auto older = package(PACKAGE, "0.1.0");
  const auto same = package(PACKAGE, "0.1.1");

  struct Case {
    const char* name;
    std::filesystem::path file;
    std::string signature;
    int status;
  };
  const Case cases[] = {
      {"a tampered byte", tampered, good_signature, 4},
      {"a file swapped after the shell's check", swapped, good_signature, 4},
      {"another key", good, signature(good, work.path() / "other.sec"), 4},
      {"not a signature", good, "bm90IGEgc2lnbmF0dXJl", 4},
      {"another package", other_name, signature(other_name), 5},
      {"an older version", older, signature(older), 6},
      {"the helper's own version", same, signature(same), 6},
      {"no such file", work.path() / "missing.deb", good_signature, 3},
      {"a folder", work.path(), good_signature, 3},
  };
  for (const auto& c : cases) {
    const Ran ran = helper(c.file, c.signature);
    EXPECT_EQ(ran.status, c.status) << c.name << ": " << ran.output;
    EXPECT_EQ(installed_version(), "") << c.name;
  }
  // Root opens the package with the rights of the user pkexec names: a file that user cannot
  // read is not read for them.
  const auto root_only = work.path() / "root-only";
  std::filesystem::create_directory(root_only);
  std::filesystem::permissions(root_only, std::filesystem::perms::owner_all);
  std::filesystem::copy_file(good, root_only / "update.deb");
  EXPECT_EQ(helper(root_only / "update.deb", good_signature, "PKEXEC_UID=65534 ").status, 3);
  // ... nor one that root's groups could read and the user's groups cannot.
  std::filesystem::permissions(work.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_exec);
  const auto group_readable = work.path() / "root-group.deb";
  std::filesystem::copy_file(good, group_readable);
  ASSERT_EQ(::chown(group_readable.c_str(), 0, 0), 0);
  std::filesystem::permissions(group_readable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                   std::filesystem::perms::group_read);
  // pkexec gives the helper root's supplementary groups (root's group among them).
  const Ran group_refused = helper(group_readable, good_signature, "PKEXEC_UID=65534 setpriv --groups=0 ");
  EXPECT_EQ(group_refused.status, 3) << group_refused.output;
  EXPECT_NE(group_refused.output.find("Permission denied"), std::string::npos) << group_refused.output;
  // Only root runs it.
  EXPECT_EQ(helper(good, good_signature, "setpriv --reuid=65534 --regid=65534 --clear-groups ").status, 2);
  EXPECT_EQ(installed_version(), "");

  const Ran installed = helper(good, good_signature);
  ASSERT_EQ(installed.status, 0) << installed.output;
  EXPECT_EQ(installed_version(), "0.1.2");
  // Once that is installed, the same version again is no update.
  EXPECT_EQ(helper(good, good_signature).status, 6);
  EXPECT_FALSE(work_folders_left()) << "the helper's root-only copies are removed";

  EXPECT_EQ(run(std::string("dpkg --purge ") + PACKAGE).status, 0);
  EXPECT_EQ(installed_version(), "");
}

// A caller that closes the helper's standard error, presses Ctrl-C, hangs up its terminal or
// stops the helper politely does not end it while it holds its root-only copy: it finishes
// and removes the copy. One that ends it by force leaves the copy to the next helper, which
// removes it, and never one of a helper that still runs.
TEST_F(InstallHelperTest, ItsCallerCannotLeaveItsCopyBehind) {
  const auto older = package(PACKAGE, "0.1.0");
  const std::string older_signature = signature(older);

  // Its standard error closed: the refusal it writes there with its copy in place.
  {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    const std::string command = std::string(QUORVANE_INSTALL_HELPER_BINARY) + " " + quoted(older) + " '" +
                                older_signature + "' 2>/dev/fd/" + std::to_string(fds[1]);
    // The pipe's write end is the helper's standard error; the test's own run() would read it.
    const int flags = ::fcntl(fds[1], F_GETFD);
    ::fcntl(fds[1], F_SETFD, flags & ~FD_CLOEXEC);
    const int status = std::system(command.c_str());
    ::close(fds[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 6) << "closed standard error: status " << status;
    EXPECT_FALSE(work_folders_left()) << "closed standard error";
  }

  // The signals a terminal or a caller sends, to the helper's process group as a terminal sends
  // them, and to a helper that is no group leader itself.
  struct Case {
    int signal;
    bool group_leader;
  };
  const Case cases[] = {{SIGINT, true}, {SIGHUP, true}, {SIGTERM, true}, {SIGPIPE, true},
                        {SIGINT, false}, {SIGHUP, false}, {SIGTERM, false}, {SIGPIPE, false}};
  for (const auto& c : cases) {
    const std::string name = std::string(strsignal(c.signal)) + (c.group_leader ? " to its group" : " to it");
    BlockedHelper helper(older, older_signature, c.group_leader);
    ASSERT_GT(helper.pid, 0) << name;
    ASSERT_TRUE(copy_appears()) << name;
    ASSERT_EQ(::kill(c.group_leader ? -helper.pid : helper.pid, c.signal), 0) << name;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(helper.finish(), 6) << name << ": the helper was not stopped";
    EXPECT_FALSE(work_folders_left()) << name;
  }

  // Killed outright: the copy stays until the next helper starts, which removes it...
  {
    BlockedHelper killed(older, older_signature, false);
    ASSERT_TRUE(copy_appears());
    ::kill(killed.pid, SIGKILL);
    EXPECT_EQ(killed.finish(), 128 + SIGKILL);
    EXPECT_TRUE(work_folders_left());
  }
  // ... but not the folder of a helper that still runs (this test stands in for it), nor a
  // folder that is not named as the helper names its own.
  const auto living = std::filesystem::path("/var/cache") /
                      ("quorvane-update." + std::to_string(::getpid()) + "-" + process_start(::getpid()) + ".aBc123");
  const auto foreign = std::filesystem::path("/var/cache/quorvane-update.kept");
  std::filesystem::create_directory(living);
  std::filesystem::create_directory(foreign);
  EXPECT_EQ(helper(work.path() / "missing.deb", older_signature).status, 3);
  EXPECT_EQ(work_folders(), (std::vector<std::filesystem::path>{living, foreign}));
  std::filesystem::remove(living);
  std::filesystem::remove(foreign);
  EXPECT_EQ(installed_version(), "");
}

}  // namespace
}  // namespace quorvane::e2e

namespace quorvane::e2e {
namespace {

// An administrator switched the sign-in entry on (the README's command) and a release changes
// the entry: the update installs without asking, keeps the administrator's line and leaves the
// package configured. A desk that an earlier install left unpacked but not configured (dpkg's
// conffile question on a closed standard input) recovers with the next update.
TEST_F(InstallHelperTest, InstallsWithoutAskingKeepingTheAdministratorsSignInEntry) {
  const auto first = release("0.1.1");
  ASSERT_EQ(run("dpkg --install " + quoted(first)).status, 0);
  const std::string readme = read_text(std::filesystem::path(QUORVANE_SOURCE_DIR) / "README.md");
  std::smatch switch_on;
  ASSERT_TRUE(std::regex_search(readme, switch_on, std::regex(R"(\n\s*sudo (sed [^\n]*) /etc/xdg/autostart/\S+\.desktop\n)")));
  ASSERT_EQ(run(switch_on[1].str() + " " + quoted(INSTALLED_ENTRY)).status, 0);
  ASSERT_NE(read_text(INSTALLED_ENTRY).find("\nHidden=false\n"), std::string::npos);

  const auto changed = release("0.1.2", "s/^Comment=.*/Comment=Opens the club page when desk staff sign in/");
  const Ran updated = helper(changed, signature(changed));
  ASSERT_EQ(updated.status, 0) << updated.output;
  EXPECT_EQ(package_state(), "ii 0.1.2");
  const std::string kept = read_text(INSTALLED_ENTRY);
  EXPECT_NE(kept.find("\nHidden=false\n"), std::string::npos) << "the administrator's line is gone:\n" << kept;
  // The release's own entry is left beside it for the administrator to compare.
  EXPECT_NE(read_text(INSTALLED_ENTRY.string() + ".dpkg-dist").find("when desk staff sign in"), std::string::npos);

  // The same question put the way an install without the helper's answers puts it (on a machine
  // whose dpkg configuration answers it already, that answer is refused here).
  const std::string unanswered = "DEBIAN_FRONTEND=noninteractive apt-get -o Dpkg::Options::=--refuse-confold "
                                 "-o Dpkg::Options::=--refuse-confdef install --yes ";
  const auto interrupted = release("0.1.3", "s/^Comment=.*/Comment=Opens the club page at sign-in/");
  const Ran asked = run(unanswered + quoted(interrupted));
  ASSERT_NE(asked.status, 0) << asked.output;
  ASSERT_EQ(package_state(), "iU 0.1.3") << asked.output;
  // A retry of that release finishes it (and is no update, as before)...
  EXPECT_EQ(helper(interrupted, signature(interrupted)).status, 6);
  EXPECT_EQ(package_state(), "ii 0.1.3");
  // ... and so does the next release, which then installs.
  const auto again = release("0.1.4", "s/^Comment=.*/Comment=Opens the club page for the desk/");
  ASSERT_NE(run(unanswered + quoted(again)).status, 0);
  ASSERT_EQ(package_state(), "iU 0.1.4");
  const auto next = release("0.1.5");
  const Ran recovered = helper(next, signature(next));
  ASSERT_EQ(recovered.status, 0) << recovered.output;
  EXPECT_EQ(package_state(), "ii 0.1.5");
  EXPECT_NE(read_text(INSTALLED_ENTRY).find("\nHidden=false\n"), std::string::npos);
  EXPECT_FALSE(work_folders_left());
}

// Each update keeps the release it replaced; the README's rollback commands bring it back and
// hold it, and from then on the helper refuses every newer release before unpacking it, as it
// does for a version an apt preference keeps out. A preference that admits the version lets it in.
TEST_F(InstallHelperTest, HoldsAndPinsAreRefusedAndTheReadmesRollbackBringsThePreviousReleaseBack) {
  ASSERT_EQ(run("dpkg --install " + quoted(release("0.1.1"))).status, 0);
  const auto second = release("0.1.2");
  ASSERT_EQ(helper(second, signature(second)).status, 0);
  const auto third = release("0.1.3");
  ASSERT_EQ(helper(third, signature(third)).status, 0);
  EXPECT_EQ(package_state(), "ii 0.1.3");
  // One release back, and the installed one for the next time; root only.
  EXPECT_TRUE(std::filesystem::exists(KEPT_PACKAGES / "previous" / "quorvane-desktop_0.1.2_all.deb"));
  EXPECT_TRUE(std::filesystem::exists(KEPT_PACKAGES / "installed" / "quorvane-desktop_0.1.3_all.deb"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(KEPT_PACKAGES / "previous"), {}), 1);
  for (const auto& folder : {KEPT_PACKAGES, KEPT_PACKAGES / "previous", KEPT_PACKAGES / "installed"}) {
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all) << folder;
  }

  const auto commands = readme_commands("### Rolling back");
  ASSERT_FALSE(commands.empty()) << "the README shows no rollback commands";
  for (const auto& command : commands) {
    const Ran ran = run(command);
    ASSERT_EQ(ran.status, 0) << command << ": " << ran.output;
  }
  EXPECT_EQ(package_state(), "hi 0.1.2") << "rolled back to the previous release and held there";
  EXPECT_EQ(read_text("/usr/share/doc/quorvane-desktop/README"), "release 0.1.2\n");

  const auto fourth = release("0.1.4");
  const std::string fourth_signature = signature(fourth);
  const Ran held = helper(fourth, fourth_signature);
  EXPECT_EQ(held.status, 8) << held.output;
  EXPECT_NE(held.output.find("held"), std::string::npos) << held.output;
  EXPECT_EQ(package_state(), "hi 0.1.2");
  EXPECT_EQ(read_text("/usr/share/doc/quorvane-desktop/README"), "release 0.1.2\n") << "nothing was unpacked";
  ASSERT_EQ(run(std::string("apt-mark unhold ") + PACKAGE).status, 0);

  const auto fifth = release("0.1.5");
  const std::string fifth_signature = signature(fifth);
  struct Case {
    const char* preference;
    const std::filesystem::path* offered;
    const std::string* offered_signature;
    const char* state_after;
  };
  const Case cases[] = {
      // Kept at the installed version; the installed one preferred; the offered version never.
      {"Pin: version 0.1.2\nPin-Priority: 1001", &fourth, &fourth_signature, "ii 0.1.2"},
      {"Pin: version 0.1.2\nPin-Priority: 500", &fourth, &fourth_signature, "ii 0.1.2"},
      {"Pin: version 0.1.4\nPin-Priority: -1", &fourth, &fourth_signature, "ii 0.1.2"},
      // A pin of another version says nothing of the offered one; a pinned series admits its own.
      {"Pin: version 0.1.3\nPin-Priority: 1001", &fourth, &fourth_signature, "ii 0.1.4"},
      {"Pin: version 0.1.*\nPin-Priority: 1001", &fifth, &fifth_signature, "ii 0.1.5"},
  };
  for (const auto& c : cases) {
    std::ofstream(TEST_PIN) << "Package: " << PACKAGE << "\n" << c.preference << "\n";
    const std::string before = package_state();
    const Ran ran = helper(*c.offered, *c.offered_signature);
    EXPECT_EQ(ran.status, before == c.state_after ? 8 : 0) << c.preference << ": " << ran.output;
    EXPECT_EQ(package_state(), c.state_after) << c.preference;
  }
  EXPECT_FALSE(work_folders_left());
}

// The shell on a desk whose package is held: its check tells the page that the offered release
// is held, and the download is refused with the contract's text before anything is fetched.
TEST_F(InstallHelperTest, TheShellsCheckSaysAnOfferedUpdateIsHeldAndFetchesNothing) {
  if (std::string(QUORVANE_SAMPLE_SITE_UPDATES).empty()) GTEST_SKIP() << "the sample site publishes no update";
  ASSERT_EQ(run("dpkg --install " + quoted(release("0.1.1"))).status, 0);
  ASSERT_EQ(run(std::string("apt-mark hold ") + PACKAGE).status, 0);
  VirtualDisplay display{work.path()};
  SampleSite site{work.path(), "update-install"};
  const auto never_run = work.path() / "no-pkexec";
  Shell shell(work.path(), display, {test_shell_binary(), {"--install-with", never_run.string()}, {}});

  auto checked = site.wait_for_report("update-check", 60s);
  ASSERT_TRUE(checked) << shell.stderr_text();
  const auto offer = nlohmann::json::parse(*checked);
  EXPECT_EQ(offer["value"]["version"], "0.1.2") << *checked;
  EXPECT_EQ(offer["value"]["held"], true) << *checked;
  auto downloaded = site.wait_for_report("update-download", 60s);
  ASSERT_TRUE(downloaded) << shell.stderr_text();
  const auto download = nlohmann::json::parse(*downloaded);
  EXPECT_EQ(download["downloaded"]["ok"], false) << *downloaded;
  EXPECT_EQ(download["downloaded"]["value"],
            "the update was not installed: the update is held back on this machine by its administrator");
  EXPECT_EQ(download["seen"], nlohmann::json::array()) << "nothing was fetched";
  EXPECT_FALSE(site.wait_for_request("GET /updates/quorvane-desktop_0.1.2_all.deb", 1s));
  EXPECT_EQ(package_state(), "hi 0.1.1");
}

}  // namespace
}  // namespace quorvane::e2e
