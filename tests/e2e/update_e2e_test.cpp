// Updating from the sample site as the desk does it: the real shell checks the site's update
// endpoint over HTTPS, downloads the release its build's key signed, and hands the package to
// the system's package tool — a recorder here — then ends.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

using nlohmann::json;

TEST(UpdateTest, CheckOffersTheSitesReleaseAndInstallHandsItsPackageToThePackageTool) {
  if (std::string(QUORVANE_SAMPLE_SITE_UPDATES).empty()) {
    GTEST_SKIP() << "this build's update key is not its own: the sample site publishes no update";
  }
  testing::TempDir work{"quorvane-e2e"};
  VirtualDisplay display{work.path()};
  SampleSite site{work.path(), "update-install"};
  const auto record = work.path() / "launches.txt";
  Shell shell(work.path(), display, {test_shell_binary(), {"--record-launches", record.string()}, {}});

  auto checked = site.wait_for_report("update-check", 60s);
  ASSERT_TRUE(checked) << shell.stderr_text();
  const json offer = json::parse(*checked);
  ASSERT_EQ(offer["ok"], true) << *checked;
  EXPECT_EQ(offer["value"]["version"], "0.1.2");
  EXPECT_EQ(offer["value"]["currentVersion"], "0.1.1");
  EXPECT_EQ(offer["value"]["body"], "Receipts print faster; the desk's window remembers its place.");
  EXPECT_TRUE(site.wait_for_request("GET /api/desktop/updates/linux/x86_64/0.1.1"));

  // The download's progress reached the page in order: Started, Progress…, Finished.
  auto downloaded = site.wait_for_report("update-download", 60s);
  ASSERT_TRUE(downloaded) << shell.stderr_text();
  const json download = json::parse(*downloaded);
  ASSERT_EQ(download["downloaded"]["ok"], true) << *downloaded;
  const auto& events = download["seen"];
  ASSERT_GE(events.size(), 3u) << *downloaded;
  EXPECT_EQ(events.front()["event"], "Started");
  EXPECT_EQ(events.back()["event"], "Finished");

  // The application ends once the package tool has the package.
  EXPECT_EQ(shell.process().wait_for_exit(60s), 0) << shell.stderr_text();
  std::vector<std::string> launched;
  std::istringstream lines(read_text(record));
  for (std::string line; std::getline(lines, line);) launched.push_back(line);
  ASSERT_EQ(launched.size(), 5u) << read_text(record);
  EXPECT_EQ(launched[0], "pkexec");
  EXPECT_EQ(std::vector<std::string>(launched.begin() + 1, launched.begin() + 4),
            (std::vector<std::string>{"/usr/bin/apt-get", "install", "-y"}));
  const std::filesystem::path package = launched[4];
  EXPECT_EQ(read_text(package), read_text(std::filesystem::path(QUORVANE_SAMPLE_SITE_UPDATES) /
                                          "quorvane-sample-update_0.1.2_all.deb"))
      << "the package tool gets the package the site published";
  std::filesystem::remove_all(package.parent_path());
  EXPECT_NE(read_text(shell.log_file("localhost.desktop")).find("[updater][INFO] Executing updater pkexec with parameters: "),
            std::string::npos);
}

}  // namespace
}  // namespace quorvane::e2e
