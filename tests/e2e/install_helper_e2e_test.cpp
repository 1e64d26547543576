// The update installer's privileged half, run as root as pkexec would run it, with packages and
// signatures made here: what it refuses leaves nothing installed, what it takes it installs.
// It installs a stand-in of this application's package on the machine, so it runs only as root,
// only where the build signs with a key of its own, and only where the package is not
// installed already; the stand-in is removed again whatever happens.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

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

bool work_folders_left() {
  for (const auto& entry : std::filesystem::directory_iterator("/var/cache")) {
    if (entry.path().filename().string().rfind("quorvane-update.", 0) == 0) return true;
  }
  return false;
}

class InstallHelperTest : public ::testing::Test {
 protected:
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
    if (!installed_version().empty()) run(std::string("dpkg --purge ") + PACKAGE);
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

}  // namespace
}  // namespace quorvane::e2e
