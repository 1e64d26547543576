/*
 * Checks the settings a build derives from its site origin, update key and build kind: identity,
 * content policies, updater settings, icons and version order. Most tests build a fresh config
 * through make_shell_config and compare the derived values with literal text, so an intended
 * change of a value has to be made here too. Three tests use the constants of the running build
 * instead, tying the program to the committed key file, the packaged application id and the
 * embedded icons.
 */
#include "config/shell_config.h"

#include "config/build_settings.h"
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quorvane::config {
namespace {

// A later test compares this with the committed key file and spells out the key's id, so a new key
// has to change here, in that file and in the id.
constexpr const char* PUBKEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzhFQjI2RTg5NEQ2NDdCNApSV1MwUjlhVTZDYnJPT3AzbTRCM2NMNG9YVT"
    "htTHQyeHZlMFpLTFEwZlFrWTdRUllwMWVXeWNlWAo=";

// Dereferences the result unchecked, so the origin and key given here have to be ones
// make_shell_config accepts.
ShellConfig production() { return *make_shell_config("https://quorvane.com", PUBKEY, false); }

TEST(ShellConfigTest, IdentityFields) {
  const auto c = production();
  EXPECT_EQ(c.display_name, "Quorvane");
  EXPECT_EQ(c.executable_name, "Quorvane");
  EXPECT_EQ(c.version, "0.1.1");
  EXPECT_EQ(c.app_id, "com.quorvane.desktop");
  // The origin goes in without a trailing slash; href() gives the parsed URL, whose empty path is
  // written as "/".
  EXPECT_EQ(c.site_origin.href(), "https://quorvane.com/");
  EXPECT_EQ(c.development_server.href(), "https://quorvane.com/");
  EXPECT_EQ(c.site_host(), "quorvane.com");
  EXPECT_TRUE(c.declared_windows.empty());
  EXPECT_FALSE(c.freeze_prototype);
  EXPECT_FALSE(c.local_file_scheme);
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.png", "icons/icon.icns", "icons/icon.ico"}));
}

TEST(ShellConfigTest, PackageIdentity) {
  const auto p = production().package_identity;
  EXPECT_EQ(p.name, "Quorvane");
  EXPECT_EQ(p.version.to_string(), "0.1.1");
  EXPECT_EQ(p.authors, "Quorvane");
  EXPECT_EQ(p.package_name, "quorvane-desktop");
  // rfind with position 0 can match at the start alone, so this asks whether the text begins with
  // the phrase.
  EXPECT_EQ(p.description.rfind("Quorvane Desktop — ", 0), 0u);
  EXPECT_NE(p.description.find("quorvane.com"), std::string::npos);
}

// The policy is compared as one string, so a changed order of directives or sources fails as
// surely as a missing one.
TEST(ShellConfigTest, ProductionPolicyByteExact) {
  EXPECT_EQ(production().production_policy,
            "default-src 'self' https://quorvane.com https://*.quorvane.com wss://quorvane.com wss://*.quorvane.com; "
            "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://quorvane.com; "
            "style-src 'self' 'unsafe-inline' https://quorvane.com; "
            "img-src 'self' data: blob: https: http://localhost https://quorvane.com; "
            "font-src 'self' data: https://quorvane.com; "
            "connect-src 'self' data: blob: https://quorvane.com wss://quorvane.com; "
            "frame-src 'self' https://quorvane.com; "
            "worker-src 'self' blob:; "
            "object-src 'self' blob:");
}

// Differs from the production policy in three directives: default-src, script-src and connect-src
// gain localhost sources with any port.
TEST(ShellConfigTest, DevelopmentPolicyByteExact) {
  EXPECT_EQ(production().development_policy,
            "default-src 'self' https://quorvane.com https://*.quorvane.com wss://quorvane.com wss://*.quorvane.com "
            "ws://localhost:* http://localhost:*; "
            "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://quorvane.com http://localhost:*; "
            "style-src 'self' 'unsafe-inline' https://quorvane.com; "
            "img-src 'self' data: blob: https: http://localhost https://quorvane.com; "
            "font-src 'self' data: https://quorvane.com; "
            "connect-src 'self' data: blob: https://quorvane.com wss://quorvane.com http://localhost:* "
            "ws://localhost:*; "
            "frame-src 'self' https://quorvane.com; "
            "worker-src 'self' blob:; "
            "object-src 'self' blob:");
}

TEST(ShellConfigTest, ReleaseBuildsUseTheProductionPolicyOnly) {
  const auto release = production();
  EXPECT_EQ(release.active_policy(), release.production_policy);
  EXPECT_EQ(release.active_policy().find("localhost:*"), std::string::npos);
  const auto development = *make_shell_config("https://quorvane.com", PUBKEY, true);
  EXPECT_EQ(development.active_policy(), development.development_policy);
}

TEST(ShellConfigTest, UpdaterSettingsObject) {
  // The literal is cut in two so that PUBKEY can be put between the quotes. Comparing parsed JSON
  // leaves the order of keys and the white space out of the test.
  const auto expected = nlohmann::json::parse(std::string(R"({
    "endpoints": ["https://quorvane.com/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}"],
    "pubkey": ")") + PUBKEY + R"(",
    "windows": {"installMode": "passive"}
  })");
  EXPECT_EQ(production().updater_settings, expected);
}

// The key release builds ship is the committed file; it must be a public-key file the updater
// reads, whose comment names the key it holds, and the fixtures above sign for the same key.
TEST(ShellConfigTest, TheCommittedUpdateKeyIsAMinisignPublicKeyFileTheUpdaterReads) {
  std::ifstream in(std::filesystem::path(QUORVANE_SOURCE_DIR) / "assets/updater/quorvane-update.pub.b64",
                   std::ios::binary);
  ASSERT_TRUE(in);
  // Trailing white space is trimmed below because a text file may end in a line break, while
  // PUBKEY has none and the two are compared exactly.
  std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!committed.empty() && std::isspace(static_cast<unsigned char>(committed.back()))) committed.pop_back();
  const auto key = updater::parse_public_key(committed);
  ASSERT_TRUE(key) << key.error();
  // "untrusted comment: minisign public key <id>" names the id little-end first, as the tool prints it.
  std::string id_text;
  // key_id holds the lowest byte first, so it is walked backwards: its last byte, 0x38, gives "38"
  // and its first, 0xB4, ends the text with "B4".
  for (auto it = key->key_id.rbegin(); it != key->key_id.rend(); ++it) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    id_text += HEX[*it >> 4];
    id_text += HEX[*it & 0xF];
  }
  EXPECT_EQ(id_text, "38EB26E894D647B4");
  EXPECT_EQ(committed, PUBKEY);
  // A development build may carry another key, but the check after this one still demands a key
  // the updater can parse.
  if (!BUILD_DEVELOPMENT) {
    EXPECT_EQ(BUILD_UPDATER_PUBKEY, committed) << "a release build ships the committed key";
  }
  EXPECT_TRUE(updater::parse_public_key(BUILD_UPDATER_PUBKEY)) << "the key this build ships";
}

TEST(ShellConfigTest, OriginWithAPortKeepsItInDerivedValues) {
  // The port stays in the endpoint and the policy sources but not in the application id, which is
  // made from the host name: "localhost" becomes "localhost.desktop".
  const auto c = *make_shell_config("https://localhost:47831", PUBKEY, true);
  EXPECT_EQ(c.app_id, "localhost.desktop");
  EXPECT_EQ(c.updater_settings["endpoints"][0],
            "https://localhost:47831/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_NE(c.production_policy.find("frame-src 'self' https://localhost:47831;"), std::string::npos);
}

TEST(ShellConfigTest, AppIdReversesTheSiteDomain) {
  // The labels are reversed and ".desktop" is added: club, quorvane, com becomes
  // com.quorvane.club.desktop.
  EXPECT_EQ(app_id_for_host("club.quorvane.com"), "com.quorvane.club.desktop");
  EXPECT_EQ(app_id_for_host("quorvane.com"), "com.quorvane.desktop");
}

// The package files are named by the build; the program must call itself the same.
TEST(ShellConfigTest, TheBuildsApplicationIdIsTheOneTheProgramDerives) {
  auto built = make_shell_config(BUILD_SITE_ORIGIN, PUBKEY, false);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->app_id, BUILD_APP_ID);
}

TEST(ShellConfigTest, AnOriginThatIsNotAnHttpsUrlIsRefused) {
  // The three cases are text that is no URL, a scheme other than https, and https without a host.
  // They share one error text.
  for (const char* origin : {"not a url", "http://quorvane.com", "https://"}) {
    auto c = make_shell_config(origin, PUBKEY, false);
    ASSERT_FALSE(c) << origin;
    EXPECT_EQ(c.error(), "valid app URL");
  }
}

TEST(ShellConfigTest, BuiltContextCarriesTheSevenWindowIcons) {
  auto context = build_app_context();
  ASSERT_TRUE(context) << context.error();
  ASSERT_EQ((*context)->default_window_icon.size(), 7u);
  // PNG signature
  for (const auto& icon : (*context)->default_window_icon) {
    // The signature is 8 bytes long, so this check also makes the indexes below valid.
    ASSERT_GE(icon.bytes.size(), 8u);
    EXPECT_EQ(icon.bytes[1], 'P');
    EXPECT_EQ(icon.bytes[2], 'N');
    EXPECT_EQ(icon.bytes[3], 'G');
  }
}

TEST(SemVerTest, ParsesAndOrdersByPrecedence) {
  auto v = [](const char* t) { return *SemVer::parse(t); };
  EXPECT_EQ(v("0.1.1").to_string(), "0.1.1");
  EXPECT_TRUE(compare_precedence(v("0.1.2"), v("0.1.1")) > 0);
  EXPECT_TRUE(compare_precedence(v("0.1.0"), v("0.1.1")) < 0);
  // Build metadata after "+" does not count for precedence, so the two versions rank as equal.
  EXPECT_TRUE(compare_precedence(v("0.1.1+build.5"), v("0.1.1")) == 0);
  EXPECT_TRUE(compare_precedence(v("1.0.0-alpha"), v("1.0.0")) < 0);
  // A numeric identifier ranks below one with letters, so "1" comes before "beta".
  EXPECT_TRUE(compare_precedence(v("1.0.0-alpha.1"), v("1.0.0-alpha.beta")) < 0);
  // Numeric identifiers compare as numbers: 2 is below 11, although "11" sorts before "2" as text.
  EXPECT_TRUE(compare_precedence(v("1.0.0-beta.2"), v("1.0.0-beta.11")) < 0);
  // Refused are the empty text, missing parts, a leading zero in a number ("01" in the core, "01"
  // after the dash), an empty pre-release and letters for numbers.
  for (const char* bad : {"", "1", "1.2", "01.2.3", "1.2.3-", "1.2.3-01", "a.b.c"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvane::config
