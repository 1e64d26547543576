// The installed Debian package as a desk machine runs it: its files unpacked into a root of
// their own (scripts/package.sh makes it and names it in QUORVANE_PACKAGE_ROOT; without it the
// test is skipped), the executable started as the desktop entry starts it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "e2e/e2e_fixture.h"
#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {


TEST(InstalledPackageTest, TheDesktopEntryStartsTheClubPageUnderItsOwnIcon) {
  const char* root_variable = std::getenv("QUORVANE_PACKAGE_ROOT");
  if (root_variable == nullptr) GTEST_SKIP() << "no unpacked package (scripts/package.sh runs this test)";
  const std::filesystem::path root = root_variable;
  const auto share = root / "usr/share";

  // What the desktop reads: the entry named after the application id, its command and class,
  // and the icon in every size.
  const std::string entry = read_text(share / "applications" / (std::string(APP_ID) + ".desktop"));
  ASSERT_FALSE(entry.empty());
  EXPECT_NE(entry.find("\nExec=quorvane\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find(std::string("\nStartupWMClass=") + APP_ID + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find(std::string("\nIcon=") + APP_ID + "\n"), std::string::npos) << entry;
  for (const char* size : {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512"}) {
    EXPECT_TRUE(std::filesystem::exists(share / "icons/hicolor" / size / "apps" / (std::string(APP_ID) + ".png")))
        << size;
  }
  EXPECT_TRUE(std::filesystem::exists(share / "metainfo" / (std::string(APP_ID) + ".metainfo.xml")));

  testing::TempDir work{"quorvane-e2e"};
  VirtualDisplay display{work.path()};
  SampleSite site{work.path(), "version"};
  Shell shell(work.path(), display, {root / "usr/bin/quorvane", {}, {}});
  auto window = display.wait_for_window("Quorvane");
  ASSERT_TRUE(window) << shell.stderr_text();
  EXPECT_TRUE(site.wait_for_request("GET /club"));
  EXPECT_TRUE(site.wait_for_request("GET /beacon?event=loaded"));
  // The page's bridge works from the package's files: the shell's part in the web process is
  // found beside the installed program.
  auto version = site.wait_for_report("version");
  ASSERT_TRUE(version) << shell.stderr_text();
  EXPECT_NE(version->find(R"("ok":true)"), std::string::npos) << *version;
  EXPECT_EQ(display.wm_class(*window).second, APP_ID);
  display.request_close(*window);
  EXPECT_EQ(shell.process().wait_for_exit(20s), 0);
}

// The start-at-sign-in entry: installed off, and switched on by the README's own command (run
// on the unpacked root's copy, never on the machine's /etc).
TEST(InstalledPackageTest, TheSignInEntryIsOffUntilTheDocumentedCommandSwitchesItOn) {
  const char* root_variable = std::getenv("QUORVANE_PACKAGE_ROOT");
  if (root_variable == nullptr) GTEST_SKIP() << "no unpacked package (scripts/package.sh runs this test)";
  const std::filesystem::path root = root_variable;
  const auto entry_file = root / "etc/xdg/autostart" / (std::string(APP_ID) + ".desktop");
  const std::string entry = read_text(entry_file);
  ASSERT_FALSE(entry.empty()) << entry_file << " is missing";
  // Hidden=true: the desktop treats the entry as absent (off).
  EXPECT_NE(entry.find("\nHidden=true\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("\nHidden=false"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=quorvane\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find(std::string("\nStartupWMClass=") + APP_ID + "\n"), std::string::npos) << entry;

  // The command as the README shows it, on the entry in the unpacked root.
  const std::string readme = read_text(std::filesystem::path(QUORVANE_SOURCE_DIR) / "README.md");
  std::smatch documented;
  ASSERT_TRUE(std::regex_search(readme, documented, std::regex(R"(\n\s*sudo (sed [^\n]*) /etc/xdg/autostart/\S+\.desktop\n)")))
      << "the README shows no command that switches the sign-in entry on";
  testing::TempDir work{"quorvane-e2e"};
  const auto switched = work.path() / entry_file.filename();
  std::filesystem::copy_file(entry_file, switched);
  const std::string command = documented[1].str() + " '" + switched.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string on = read_text(switched);
  EXPECT_NE(on.find("\nHidden=false\n"), std::string::npos) << on;
  EXPECT_EQ(on.find("\nHidden=true"), std::string::npos) << on;
  // Nothing else changed, and the entry is still one the desktop accepts.
  EXPECT_EQ(std::regex_replace(on, std::regex("\nHidden=false\n"), "\nHidden=true\n"), entry);
  const std::string validate = "desktop-file-validate '" + switched.string() + "'";
  EXPECT_EQ(std::system(validate.c_str()), 0) << validate;
}

}  // namespace
}  // namespace quorvane::e2e
