// Updating from the sample site as the desk does it: the real shell checks the site's update
// endpoint over HTTPS, downloads the release its build's key signed, and has pkexec — a
// recorder here — run the install helper on the package; it ends once the install succeeded,
// and stays, saying why, when it did not.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "e2e/e2e_fixture.h"
#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

using nlohmann::json;

// The install helper's tests install and hold the application's own package on this machine
// meanwhile: these shells ask about a package nobody installs.
constexpr const char* NEVER_INSTALLED = "quorvane-e2e-never-installed";

// pkexec's stand-in in the test's folder: what it ran, the package it got, how it ends.
struct RecordingPkexec {
  std::filesystem::path folder;
  explicit RecordingPkexec(const std::filesystem::path& work) : folder(work / "pkexec") {
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(QUORVANE_RECORDING_PKEXEC, program());
  }
  std::filesystem::path program() const { return folder / "pkexec"; }
  void end_with(int status) const { std::ofstream(folder / "status") << status; }
  std::vector<std::string> arguments() const {
    std::vector<std::string> lines;
    std::istringstream text(read_text(folder / "arguments"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
};

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(QUORVANE_SAMPLE_SITE_UPDATES).empty()) {
      GTEST_SKIP() << "this build's update key is not its own: the sample site publishes no update";
    }
  }
  testing::TempDir work{"quorvane-e2e"};
  RecordingPkexec pkexec{work.path()};
};

TEST_F(UpdateTest, CheckOffersTheSitesReleaseAndInstallRunsTheHelperThroughPkexec) {
  VirtualDisplay display{work.path()};
  SampleSite site{work.path(), "update-install"};
  Shell shell(work.path(), display, {test_shell_binary(), {"--install-with", pkexec.program().string(), "--package", NEVER_INSTALLED}, {}});

  auto checked = site.wait_for_report("update-check", 60s);
  ASSERT_TRUE(checked) << shell.stderr_text();
  const json offer = json::parse(*checked);
  ASSERT_EQ(offer["ok"], true) << *checked;
  EXPECT_EQ(offer["value"]["version"], "0.1.2");
  EXPECT_EQ(offer["value"]["currentVersion"], "0.1.1");
  EXPECT_EQ(offer["value"]["held"], false) << "nothing holds the package here";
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

  // The application ends once pkexec (the helper) succeeded.
  EXPECT_EQ(shell.process().wait_for_exit(60s), 0) << shell.stderr_text();
  const auto asked = pkexec.arguments();
  ASSERT_EQ(asked.size(), 3u) << read_text(pkexec.folder / "arguments");
  EXPECT_EQ(asked[0], "/usr/libexec/quorvane-desktop/install-update");
  const json published = json::parse(read_text(std::filesystem::path(QUORVANE_SAMPLE_SITE_UPDATES) / "latest.json"));
  EXPECT_EQ(asked[2], published["platforms"]["linux-x86_64-deb"]["signature"]) << "the helper checks it itself";
  EXPECT_EQ(read_text(pkexec.folder / "package"),
            read_text(std::filesystem::path(QUORVANE_SAMPLE_SITE_UPDATES) / "quorvane-desktop_0.1.2_all.deb"))
      << "the helper gets the package the site published";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(asked[1]).parent_path()));
  EXPECT_NE(read_text(shell.log_file(APP_ID))
                .find("[updater][INFO] Executing updater " + pkexec.program().string() + " with parameters: "),
            std::string::npos);
  EXPECT_NE(read_text(shell.log_file(APP_ID)).find("[updater][INFO] update from 0.1.1 to 0.1.2 installed"),
            std::string::npos);
}

// pkexec's own ending (the dialog dismissed) and the helper's refusal of a package the
// administrator holds: the page reads why, the log keeps the versions, the shell stays.
TEST_F(UpdateTest, ACancelledOrHeldInstallKeepsTheShellOpenWithTheReasonOnThePage) {
  struct Case {
    int status;
    const char* text;
  };
  const Case cases[] = {
      {126, "the update was not installed: the authorisation was cancelled"},
      {8, "the update was not installed: the update is held back on this machine by its administrator"},
  };
  for (const auto& c : cases) {
    testing::TempDir run_work{"quorvane-e2e"};
    RecordingPkexec recorder{run_work.path()};
    VirtualDisplay display{run_work.path()};
    SampleSite site{run_work.path(), "update-install"};
    recorder.end_with(c.status);
    Shell shell(run_work.path(), display, {test_shell_binary(), {"--install-with", recorder.program().string(), "--package", NEVER_INSTALLED}, {}});

    auto installed = site.wait_for_report("update-install", 90s);
    ASSERT_TRUE(installed) << c.status << ": " << shell.stderr_text();
    const json answer = json::parse(*installed);
    EXPECT_EQ(answer["ok"], false) << *installed;
    EXPECT_EQ(answer.value("value", json()), c.text);
    EXPECT_EQ(recorder.arguments().size(), 3u);
    EXPECT_FALSE(shell.process().wait_for_exit(2s)) << "the shell stays open";
    EXPECT_TRUE(display.wait_for_window("Quorvane", 5s));
    const std::string log = read_text(shell.log_file(APP_ID));
    EXPECT_NE(log.find("[updater][ERROR] update install failed with status " + std::to_string(c.status)),
              std::string::npos);
    EXPECT_NE(log.find("[updater][ERROR] update from 0.1.1 to 0.1.2 not installed (status " +
                       std::to_string(c.status) + ")"),
              std::string::npos)
        << log;
  }
}

// A hostile endpoint and a hostile page: every call settles with its text, the shell stays,
// and a receipt printed while 300 checks hang comes back before any of them.
TEST_F(UpdateTest, AHostileEndpointOrPageLeavesTheShellWorking) {
  VirtualDisplay display{work.path()};
  PdfPrinter printer{work.path()};
  SampleSite site{work.path(), "update-hostile"};
  Shell shell(work.path(), display, {test_shell_binary(), {"--install-with", pkexec.program().string(), "--package", NEVER_INSTALLED}, {}});

  // 300 stalled checks each wait out the updater's time-out: generous for a loaded machine.
  auto reported = site.wait_for_report("update-hostile", 240s);
  ASSERT_TRUE(reported) << shell.stderr_text();
  const json report = json::parse(*reported);
  EXPECT_EQ(report["printed"]["ok"], true) << *reported;
  EXPECT_EQ(report["settledBeforeThePrint"], 0) << "the print waited for hanging checks";
  const std::string bad_target = "invalid args `target` for command `check`: a target is letters, digits, `-` and `_` only";
  const std::string bad_header =
      "invalid args `headers` for command `check`: a header name or value contains a line break";
  EXPECT_EQ(report["hostile"], json::array({"the update response is nested too deeply",
                                             "the update response is larger than the updater accepts", bad_header,
                                             bad_header, bad_target, bad_target, bad_target}));
  EXPECT_EQ(report["stalled"], json({{"Operation timed out after N milliseconds with N bytes received", 300}}));

  const auto pdfs = printer.wait_for_pdfs(1);
  ASSERT_EQ(pdfs.size(), 1u);
  EXPECT_NE(inspect_pdf(pdfs[0]).text.find("Receipt during hostile checks"), std::string::npos);
  EXPECT_FALSE(shell.process().wait_for_exit(1s)) << "the shell stays: " << shell.stderr_text();
  EXPECT_FALSE(std::filesystem::exists(pkexec.folder / "arguments")) << "nothing was installed";
}

}  // namespace
}  // namespace quorvane::e2e
