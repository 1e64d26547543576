// The installed Debian package as a desk machine runs it: its files unpacked into a root of
// their own (scripts/package.sh makes it and names it in QUORVANE_PACKAGE_ROOT; without it the
// test is skipped), the executable started as the desktop entry starts it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

constexpr const char* APP_ID = "localhost.desktop";  // the package built for the sample site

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

}  // namespace
}  // namespace quorvane::e2e
