/*
 * Checks the access tables resolved from the site's capability and all manifests, then the
 * decisions made on them. Two tests pin the tables themselves, the granted keys and the entries
 * under each. The parameterised cases send callers through admit_call and compare the exact
 * refusal text, and the last test tries glob_matches by itself. Tests that need the tables share
 * one read-only copy, so they can run in any order.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvane::config {
namespace {

using platform::Url;

const AccessTables& tables() {
  // Resolved on the first call and kept for the rest of the process, so each test reads the same
  // object; the const reference keeps one test from changing it for the next.
  static const AccessTables t = *resolve_access_tables(site_pages_capability(*Url::parse("https://quorvane.com")),
                                                       all_manifests());
  return t;
}

TEST(AccessTablesTest, ExactlyTheGrantedKeys) {
  // A new grant has to be added here and to the count below. The order of the keys has no effect,
  // since both sides are compared as sets.
  const std::set<std::string> expected = {
      "open_external", "print_html", "print_now", "print_url",
      "plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:app|bundle_type",
      "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:app|supports_multiple_windows",
      "plugin:app|shell_version",
      "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
      "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
      "plugin:image|size",
      "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
      "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup",
      "plugin:menu|create_default", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu",
      "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_enabled", "plugin:menu|set_enabled",
      "plugin:menu|set_accelerator", "plugin:menu|set_as_windows_menu_for_nsapp",
      "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|is_checked", "plugin:menu|set_checked",
      "plugin:menu|set_icon",
      "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
      "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
      "plugin:resources|close",
      "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
      "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
      "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
      "plugin:tray|set_show_menu_on_left_click",
      "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
      "plugin:webview|internal_toggle_devtools",
      "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
      "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
      "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
      "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
      "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
      "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title",
      "plugin:window|current_monitor", "plugin:window|primary_monitor", "plugin:window|monitor_from_point",
      "plugin:window|available_monitors", "plugin:window|cursor_position", "plugin:window|theme",
      "plugin:window|is_always_on_top", "plugin:window|activity_name", "plugin:window|scene_identifier",
      "plugin:window|internal_toggle_maximize",
      "plugin:window|close", "plugin:window|minimize", "plugin:window|set_focus", "plugin:window|toggle_maximize",
      "plugin:log|log", "plugin:opener|open_url",
      "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
      "plugin:updater|download_and_install"};
  // Guards the list itself: a set silently drops a repeated key, so a key pasted twice in place of
  // another would show up here as 105.
  ASSERT_EQ(expected.size(), 106u);
  std::set<std::string> actual;
  for (const auto& [key, entries] : tables().allowed) actual.insert(key);
  // Equality works in both directions: a key granted beyond the list fails the test just as a
  // missing one does.
  EXPECT_EQ(actual, expected);
  // The capability works by grants alone: a key outside the list is refused because it is absent
  // from allowed, not because a denial names it.
  EXPECT_TRUE(tables().denied.empty());
}

TEST(AccessTablesTest, EveryKeyHasTheThreeEntriesInOrder) {
  for (const auto& [key, entries] : tables().allowed) {
    // An assertion, not an expectation, because the lines below index entries 0 to 2 and would
    // read past the end of a shorter list. It ends the test at the first key that fails.
    ASSERT_EQ(entries.size(), 3u) << key;
    EXPECT_EQ(entries[0].context, AccessEntry::Context::Local) << key;
    EXPECT_EQ(entries[1].context, AccessEntry::Context::Remote) << key;
    EXPECT_EQ(entries[1].url_pattern, "https://quorvane.com/*") << key;
    EXPECT_EQ(entries[2].context, AccessEntry::Context::Remote) << key;
    EXPECT_EQ(entries[2].url_pattern, "https://*.quorvane.com/*") << key;
    for (const auto& e : entries) {
      // Compared as a vector, so the order of the window patterns counts too. The dash in
      // "detail-*" is what keeps a window named plainly "detail" out.
      EXPECT_EQ(e.windows, (std::vector<std::string>{"main", "detail-*", "print-*"})) << key;
      EXPECT_TRUE(e.page_views.empty()) << key;
      EXPECT_FALSE(e.scope_id) << key;
    }
  }
}

// One call and its expected outcome. The name becomes the last part of the test's name, so it has
// to be unique and made of letters, digits or underscores, as GoogleTest requires.
struct AdmissionCase {
  const char* name;
  const char* key;
  const char* window;
  const char* url;
  bool local;
  const char* refusal;  // nullptr: admitted
  // GoogleTest finds this by argument-dependent lookup and uses it to describe a failing case;
  // without it the struct would be printed as raw bytes.
  friend void PrintTo(const AdmissionCase& c, std::ostream* os) {
    *os << c.key << " from " << c.window << " at " << c.url << (c.local ? " (local)" : "");
  }
};

// Adds nothing to the fixture; it ties the parameter type to the name that TEST_P and the
// instantiation below share.
class Admission : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(Admission, AdmitsOrRefusesWithTheExactText) {
  const auto& c = GetParam();
  auto url = Url::parse(c.url);
  // Stops a mistyped URL in the table here, before *url is read.
  ASSERT_TRUE(url);
  auto result = admit_call(tables(), Caller{c.key, c.window, "", *url, c.local});
  if (c.refusal == nullptr) {
    // The error is streamed only when the expectation fails, which is also the only time the
    // result holds one.
    EXPECT_TRUE(result) << result.error();
  } else {
    // Has to be an assertion, since error() may be read only from a result that failed.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Admission,
    ::testing::Values(
        AdmissionCase{"MainPrintsFromTheSite", "print_html", "main", "https://quorvane.com/club", false, nullptr},
        AdmissionCase{"SettingsMayNotPrint", "print_html", "settings", "https://quorvane.com/club", false,
                      "Command print_html not allowed by ACL"},
        AdmissionCase{"DetailWindowOpensExternalFromASubdomain", "open_external", "detail-123", "https://shop.quorvane.com/x", false, nullptr},
        AdmissionCase{"DetailWithAnEmptyIdMatchesItsGlob", "open_external", "detail-", "https://quorvane.com/", false, nullptr},
        AdmissionCase{"DetailWithoutTheDashIsNotADetailWindow", "open_external", "detail", "https://quorvane.com/", false,
                      "Command open_external not allowed by ACL"},
        AdmissionCase{"PlainHttpIsNotTheSite", "open_external", "main", "http://quorvane.com/club", false,
                      "Command open_external not allowed by ACL"},
        AdmissionCase{"AnotherPortIsNotTheSite", "open_external", "main", "https://quorvane.com:8443/club", false,
                      "Command open_external not allowed by ACL"},
        AdmissionCase{"PlainHttpFromALocalDocument", "open_external", "main", "http://quorvane.com/club", true, nullptr},
        AdmissionCase{"TheSitesNameInAForeignPath", "open_external", "main", "https://evil.example/quorvane.com", false,
                      "Command open_external not allowed by ACL"},
        AdmissionCase{"TheSitesNameAsAForeignSubdomain", "open_external", "main", "https://quorvane.com.evil.example/", false,
                      "Command open_external not allowed by ACL"},
        AdmissionCase{"PrintWindowPrintsItsOwnDocument", "print_now", "print-98765", "quorprint://localhost/42", true, nullptr},
        AdmissionCase{"ALookAlikeWindowLabel", "print_now", "mainx", "quorprint://localhost/42", true, "Command print_now not allowed by ACL"},
        AdmissionCase{"WindowSizeIsNotGranted", "plugin:window|set_size", "main", "https://quorvane.com/", false,
                      "Command plugin:window|set_size not allowed by ACL"},
        AdmissionCase{"RevealItemIsNotGranted", "plugin:opener|reveal_item_in_dir", "main", "https://quorvane.com/", false,
                      "Command plugin:opener|reveal_item_in_dir not allowed by ACL"},
        AdmissionCase{"SavingWindowStateIsNotGranted", "plugin:window-state|save_window_state", "main", "https://quorvane.com/", false,
                      "Command plugin:window-state|save_window_state not allowed by ACL"},
        AdmissionCase{"WindowStateFilenameNotGrantedLocally", "plugin:window-state|filename", "main", "https://quorvane.com/", true,
                      "Command plugin:window-state|filename not allowed by ACL"},
        AdmissionCase{"UpdateCheckFromTheSite", "plugin:updater|check", "main", "https://quorvane.com/club", false, nullptr},
        AdmissionCase{"AnUnknownCommand", "no_such_command", "main", "https://quorvane.com/club", false,
                      "Command no_such_command not allowed by ACL"},
        AdmissionCase{"CommandNamesAreCaseSensitive", "PRINT_HTML", "main", "https://quorvane.com/club", false,
                      "Command PRINT_HTML not allowed by ACL"}),
    [](const auto& info) { return std::string(info.param.name); });

// The pattern has to cover the whole text, from its first character to its last, and a star stands
// for any run of characters, the empty one included.
TEST(GlobTest, ShellStyleWildcards) {
  EXPECT_TRUE(glob_matches("detail-*", "detail-"));
  // The number is 2^128 - 1, 39 digits long: the id is matched as text, so its size sets no limit.
  EXPECT_TRUE(glob_matches("detail-*", "detail-340282366920938463463374607431768211455"));
  // The extra character in front is enough to fail: a match may not begin in the middle of the
  // text.
  EXPECT_FALSE(glob_matches("detail-*", "xdetail-1"));
  EXPECT_TRUE(glob_matches("main", "main"));
  // The same at the other end: a pattern without a star does not accept a longer text as a prefix
  // match.
  EXPECT_FALSE(glob_matches("main", "main2"));
  EXPECT_TRUE(glob_matches("*", ""));
  // One way to match: the first star takes "-", the second "-b-", and the final c is left for the
  // literal.
  EXPECT_TRUE(glob_matches("a*b*c", "a-b-b-c"));
  // Here the text ends in "-", so however the stars are stretched nothing is left to match the
  // closing c.
  EXPECT_FALSE(glob_matches("a*b*c", "a-b-b-"));
}

}  // namespace
}  // namespace quorvane::config
