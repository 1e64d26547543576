// The hold question's guard: only a version may reach the package list apt is given, and a
// package dpkg does not know holds nothing (a development build runs where none is installed).
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "updater/package_hold.h"

namespace quorvane::updater {
namespace {

TEST(PackageHoldTest, OnlyADebianVersionIsWrittenIntoThePackageList) {
  struct Case {
    std::string version;
    bool plausible;
  };
  const Case cases[] = {
      {"0.1.2", true},
      {"1:0.1.2-1+deb12u1~rc1", true},
      {"", false},
      {"v0.1.2", false},                         // a version starts with a digit
      {"0.1.2\nStatus: hold ok installed", false},  // another field in the list
      {"0.1 2", false},
      {"0.1.2/../x", false},
      {std::string(129, '1'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(plausible_debian_version(c.version), c.plausible) << c.version;
}

TEST(PackageHoldTest, APackageDpkgDoesNotKnowIsNotHeldAndLeavesNothingBehind) {
  testing::TempDir scratch{"quorvane-hold"};
  EXPECT_EQ(package_hold("quorvane-no-such-package", "0.1.2", scratch.path()), PackageHold::none);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

}  // namespace
}  // namespace quorvane::updater
