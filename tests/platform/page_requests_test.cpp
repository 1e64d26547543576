// The toolkit-neutral parts of what pages ask beyond page calls: download names and the kept
// permission answers with the policy over them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <set>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "config/permissions.h"
#include "platform/downloads/download_limits.h"
#include "platform/downloads/download_names.h"
#include "platform/permissions/page_permissions.h"
#include "support/temp_dir.h"

namespace quorvane::platform {
namespace {

TEST(DownloadNamesTest, ASuggestedNameBecomesAPlainFileName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.csv", "report.csv"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\fees.csv", "fees.csv"},
      {"..", "download"},
      {"", "download"},
      {"a\nb\tc.txt", "abc.txt"},
      {" . name. ", "name"},
      {"Mitglieder Übersicht.pdf", "Mitglieder Übersicht.pdf"},
      // One name, one file: the decomposed spelling of "Ü" becomes the composed one.
      {"Mitglieder U\u0308bersicht.pdf", "Mitglieder Übersicht.pdf"},
      {"fees\u2028.csv", "fees.csv"},
      {"fees\u2029\u0085list.csv", "feeslist.csv"},
      {"bad\xff.csv", "bad\uFFFD.csv"},
  };
  for (const auto& [suggested, expected] : cases) EXPECT_EQ(safe_download_name(suggested), expected) << suggested;
}

// A valid UTF-8 text throughout (no character cut in half).
bool whole_characters(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TEST(DownloadNamesTest, ALongNameLeavesRoomForTheEnginesSuffixAndKeepsItsExtension) {
  // The engine writes "<name>.wkdownload" first: 255 bytes in all at most.
  EXPECT_EQ(MAX_DOWNLOAD_NAME_BYTES + std::string(".wkdownload").size(), 255u);
  std::string umlauts;
  for (int i = 0; i < 150; ++i) umlauts += "Ü";  // two bytes each
  struct Case {
    std::string suggested;
    std::string starts;
    std::string ends;
  };
  const std::vector<Case> cases = {
      {std::string(252, 'a'), "aaa", "aaa"},
      {std::string(300, 'b') + ".csv", "bbb", "b.csv"},
      {std::string(300, 'c') + ".tar.gz", "ccc", "c.tar.gz"},
      {"x" + umlauts + ".pdf", "xÜ", "Ü.pdf"},  // cut between characters, never inside one
      {std::string(200, 'd') + "." + std::string(60, 'e'), "ddd", "eee"},  // no extension that long
      {std::string(240, 'f') + "    .csv", "fff", "f.csv"},  // no spaces left before the extension
  };
  for (const auto& c : cases) {
    const auto name = safe_download_name(c.suggested);
    EXPECT_LE(name.size(), MAX_DOWNLOAD_NAME_BYTES) << c.suggested;
    EXPECT_EQ(name.rfind(c.starts, 0), 0u) << name;
    EXPECT_TRUE(name.size() >= c.ends.size() && name.compare(name.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
        << name;
    EXPECT_TRUE(whole_characters(name)) << name;
  }
  // A name of the longest length still gets its number, within the bound.
  const std::filesystem::path folder = "/home/u/Downloads";
  const auto longest = safe_download_name(std::string(300, 'g') + ".csv");
  std::set<std::filesystem::path> taken = {folder / longest};
  auto is_taken = [&](const std::filesystem::path& p) { return taken.count(p) != 0; };
  for (int n = 1; n <= 11; ++n) {
    const auto path = unused_download_path(folder, longest, is_taken);
    const std::string file = path.filename().string();
    EXPECT_LE(file.size(), MAX_DOWNLOAD_NAME_BYTES) << file;
    const std::string ending = " (" + std::to_string(n) + ").csv";
    EXPECT_EQ(file.compare(file.size() - ending.size(), ending.size(), ending), 0) << file;
    taken.insert(path);
  }
}

TEST(DownloadStartTest, APageSavesItsOwnFilesAndAnotherOriginNeedsAClick) {
  const std::string top = "https://club.example/desk";
  struct Case {
    DownloadStart start;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {{"blob:https://club.example/4f1c", "", false}, true},
      {{"https://club.example/export?name=a.csv", "same-origin", false}, true},
      {{"https://club.example/export?name=a.csv", "", false}, true},  // the shell's own load
      // A frame of another origin, with its own files or with the site's.
      {{"blob:https://ads.example/77aa", "", false}, false},
      {{"https://ads.example/x.exe", "same-origin", false}, false},
      {{"https://club.example/export?name=a.csv", "cross-site", false}, false},
      {{"https://club.example:8443/export", "same-origin", false}, false},
      {{"http://club.example/export", "same-origin", false}, false},
      {{"data:text/plain,hello", "", false}, false},
      {{"about:blank", "", false}, false},
      {{"not a url", "", false}, false},
      // What the person asked for, from wherever.
      {{"blob:https://ads.example/77aa", "", true}, true},
      {{"data:text/plain,hello", "", true}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(may_start_download(c.start, top), c.allowed) << c.start.url;
  // A window whose top document is of another origin than its site: judged by that document.
  EXPECT_TRUE(may_start_download({"https://partner.example/t.csv", "same-origin", false}, "https://partner.example/"));
  EXPECT_FALSE(may_start_download({"https://club.example/t.csv", "same-origin", false}, "about:blank"));
}

TEST(DownloadStartTest, TheFreeSpaceMarginHolds) {
  constexpr std::uint64_t MB = 1 << 20;
  EXPECT_TRUE(leaves_free_margin(2000 * MB, 100 * MB, 512 * MB));
  EXPECT_TRUE(leaves_free_margin(612 * MB, 100 * MB, 512 * MB));
  EXPECT_FALSE(leaves_free_margin(611 * MB, 100 * MB, 512 * MB));
  EXPECT_FALSE(leaves_free_margin(100 * MB, 0, 512 * MB)) << "already below the margin";
  EXPECT_FALSE(leaves_free_margin(100 * MB, ~std::uint64_t{0}, 0)) << "no wrap-around";
}

TEST(DownloadNamesTest, AnExistingFileGetsTheNextFreeNumberedName) {
  const std::filesystem::path folder = "/home/u/Downloads";
  std::set<std::filesystem::path> taken;
  auto is_taken = [&](const std::filesystem::path& p) { return taken.count(p) != 0; };
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"report.csv", {"report.csv", "report (1).csv", "report (2).csv"}},
      {"logs.tar.gz", {"logs.tar.gz", "logs (1).tar.gz"}},
      {"README", {"README", "README (1)"}},
      {"v1.2 notes.txt", {"v1.2 notes.txt", "v1.2 notes (1).txt"}},
  };
  for (const auto& [name, expected] : cases) {
    for (const auto& want : expected) {
      const auto path = unused_download_path(folder, name, is_taken);
      EXPECT_EQ(path, folder / want) << name;
      taken.insert(path);
    }
  }
  // A gap left by a removed file is used again.
  taken.erase(folder / "report (1).csv");
  EXPECT_EQ(unused_download_path(folder, "report.csv", is_taken), folder / "report (1).csv");
}

TEST(PermissionQuestionTest, NamesTheSiteAndWhatItAsks) {
  const auto site = *Url::parse("https://club.example:8443/desk");
  const auto plain = *Url::parse("https://club.example/desk");
  using K = PermissionKind;
  EXPECT_EQ(permission_question(site, {K::Notifications}), "club.example:8443 wants to show notifications");
  EXPECT_EQ(permission_question(plain, {K::Camera}), "club.example wants to use your camera");
  EXPECT_EQ(permission_question(plain, {K::Microphone}), "club.example wants to use your microphone");
  EXPECT_EQ(permission_question(plain, {K::Camera, K::Microphone}),
            "club.example wants to use your camera and microphone");
  EXPECT_EQ(permission_question(plain, {K::Geolocation}), "club.example wants to know your location");
  EXPECT_EQ(permission_question(plain, {K::ClipboardRead}), "club.example wants to see what you copied");
}

class PermissionStoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::filesystem::path file() const { return dir.path() / "data" / "permissions.json"; }
};

TEST_F(PermissionStoreTest, AnswersAreKeptPerOriginAndKindAndReadBack) {
  {
    PermissionStore store(file());
    EXPECT_FALSE(store.answer("https://a.example", PermissionKind::Notifications));
    ASSERT_TRUE(store.remember("https://a.example", {PermissionKind::Notifications}, true));
    ASSERT_TRUE(store.remember("https://a.example", {PermissionKind::Camera, PermissionKind::Microphone}, false));
    ASSERT_TRUE(store.remember("https://b.example:8443", {PermissionKind::Geolocation}, true));
  }
  EXPECT_EQ(nlohmann::json::parse(testing::read_text_file(file())),
            nlohmann::json({{"https://a.example", {{"notifications", "allow"}, {"camera", "deny"}, {"microphone", "deny"}}},
                            {"https://b.example:8443", {{"geolocation", "allow"}}}}));
  PermissionStore again(file());
  EXPECT_EQ(again.answer("https://a.example", PermissionKind::Notifications), true);
  EXPECT_EQ(again.answer("https://a.example", PermissionKind::Camera), false);
  EXPECT_FALSE(again.answer("https://a.example", PermissionKind::Geolocation));
  EXPECT_FALSE(again.answer("https://b.example", PermissionKind::Geolocation)) << "another port, another origin";
  // A changed answer replaces the kept one.
  ASSERT_TRUE(again.remember("https://a.example", {PermissionKind::Camera}, true));
  EXPECT_EQ(PermissionStore(file()).answer("https://a.example", PermissionKind::Camera), true);
}

TEST_F(PermissionStoreTest, ABrokenOrForeignFileKeepsNothingAndIsReplacedWhole) {
  std::filesystem::create_directories(file().parent_path());
  for (const char* text : {"{not json", "[1,2]", R"({"https://a.example": {"camera": true, "geolocation": "maybe"}})"}) {
    std::ofstream(file()) << text;
    PermissionStore store(file());
    EXPECT_FALSE(store.answer("https://a.example", PermissionKind::Camera)) << text;
    EXPECT_FALSE(store.answer("https://a.example", PermissionKind::Geolocation)) << text;
  }
  PermissionStore store(file());
  ASSERT_TRUE(store.remember("https://a.example", {PermissionKind::Notifications}, false));
  EXPECT_EQ(nlohmann::json::parse(testing::read_text_file(file())),
            nlohmann::json({{"https://a.example", {{"notifications", "deny"}}}}));
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(file().parent_path())) entries += e.exists() ? 1 : 0;
  EXPECT_EQ(entries, 1u) << "no temporary file left beside it";
}

#if !defined(_WIN32)  // links to devices and pipes in a folder are POSIX's
// What stands in the file's place and is no plain file of at most the store's cap (a link to
// /dev/zero, a pipe nobody writes, an oversized file) is not read, says why, keeps nothing,
// and the next answer puts a plain file in its place.
TEST_F(PermissionStoreTest, AFileItCannotTakeIsIgnoredWithWhyAndReplacedByTheNextAnswer) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* why;
  };
  const Case cases[] = {
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file()); }, "it is a link, not a file"},
      {"a pipe nobody writes", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, "it is not a regular file"},
      {"an oversized file",
       [&] {
         std::ofstream(file()) << R"({"https://a.example": {"camera": "allow"}, "x": ")"
                               << std::string(PermissionStore::MAX_FILE_BYTES, 'x') << "\"}";
       },
       "more than the 1048576 allowed"},
      {"not JSON", [&] { std::ofstream(file()) << "{not json"; }, "it is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(file().parent_path());
    std::filesystem::create_directories(file().parent_path());
    c.make();
    PermissionStore store(file());
    ASSERT_TRUE(store.load_problem());
    EXPECT_NE(store.load_problem()->find(c.why), std::string::npos) << *store.load_problem();
    EXPECT_FALSE(store.answer("https://a.example", PermissionKind::Camera));
    ASSERT_TRUE(store.remember("https://a.example", {PermissionKind::Notifications}, true));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file())));
    EXPECT_EQ(PermissionStore(file()).answer("https://a.example", PermissionKind::Notifications), true);
  }
  EXPECT_FALSE(PermissionStore(dir.path() / "missing.json").load_problem()) << "a missing file is no problem";
}
#endif

TEST_F(PermissionStoreTest, ThePolicyAsksTheSiteOnceAndRefusesEveryOtherDocument) {
  const auto tables = *config::resolve_access_tables(
      config::site_pages_capability(*Url::parse("https://quorvane.com")), config::all_manifests());
  auto store = std::make_shared<PermissionStore>(file());
  const auto policy = make_permission_policy(
      [&](const Url& document) { return config::may_ask_permissions(tables, document); }, store);
  using K = PermissionKind;
  using D = PermissionDecision;
  // A top document asking for itself.
  const auto decide = [&](const std::string& document, std::vector<K> kinds) {
    const auto url = *Url::parse(document);
    return decide_permission(policy, {url, url, std::move(kinds)});
  };
  const std::vector<std::pair<std::string, D>> documents = {
      {"https://quorvane.com/club", D::Ask},
      {"https://desk.quorvane.com/club", D::Ask},
      {"http://quorvane.com/club", D::Deny},
      {"https://quorvane.com.example.org/club", D::Deny},
      {"https://example.org/", D::Deny},
      {"quorprint://localhost/1", D::Deny},
      {"about:blank", D::Deny},
  };
  for (const auto& [text, expected] : documents) {
    EXPECT_EQ(decide(text, {K::Notifications}), expected) << text;
    EXPECT_EQ(policy.may_ask(*Url::parse(text)), expected == D::Ask) << text;
  }
  const auto club = *Url::parse("https://quorvane.com/club");
  policy.remember(club, {K::Notifications}, true);
  policy.remember(club, {K::Camera}, false);
  policy.remember(*Url::parse("https://example.org/"), {K::Notifications}, true);  // never kept
  EXPECT_EQ(decide("https://quorvane.com/other?x", {K::Notifications}), D::Allow);
  EXPECT_EQ(policy.kept_answer("https://quorvane.com", K::Camera), false);
  EXPECT_EQ(policy.kept_answers(K::Notifications),
            (std::vector<std::pair<std::string, bool>>{{"https://quorvane.com", true}}));
  EXPECT_FALSE(store->answer("https://example.org", K::Notifications));
}

// What every engine tells of a request (the window's top document, the requester's origin or
// document, the kinds) and the one decision on it.
TEST_F(PermissionStoreTest, OneDecisionForWhatAnyEngineTellsOfARequest) {
  const auto tables = *config::resolve_access_tables(
      config::site_pages_capability(*Url::parse("https://quorvane.com")), config::all_manifests());
  auto store = std::make_shared<PermissionStore>(file());
  using K = PermissionKind;
  using D = PermissionDecision;
  ASSERT_TRUE(store->remember("https://quorvane.com", {K::Notifications}, true));
  ASSERT_TRUE(store->remember("https://quorvane.com", {K::Camera}, false));
  ASSERT_TRUE(store->remember("https://desk.quorvane.com", {K::Geolocation}, true));
  // An answer the site's policy would never have kept: it counts for nothing.
  ASSERT_TRUE(store->remember("https://maps.example", {K::Notifications}, true));
  const auto policy = make_permission_policy(
      [&](const Url& document) { return config::may_ask_permissions(tables, document); }, store);

  constexpr const char* CLUB = "https://quorvane.com/club";
  struct Case {
    const char* name;
    const char* top;
    const char* requester;
    std::vector<K> kinds;
    D expected;
  };
  const std::vector<Case> cases = {
      {"a kept allow, the top document asking", CLUB, CLUB, {K::Notifications}, D::Allow},
      {"a kept allow, the requester named by its origin", CLUB, "https://quorvane.com/", {K::Notifications}, D::Allow},
      {"a frame of the top document's origin shares its answers", CLUB, "https://quorvane.com/frame/news",
       {K::Notifications}, D::Allow},
      {"a kept deny", CLUB, CLUB, {K::Camera}, D::Deny},
      {"nothing kept", CLUB, CLUB, {K::Microphone}, D::Ask},
      {"one refused kind refuses the request", CLUB, CLUB, {K::Camera, K::Microphone}, D::Deny},
      {"one kind not kept yet asks", CLUB, CLUB, {K::Notifications, K::Microphone}, D::Ask},
      {"a frame of another origin, with an answer of its own", CLUB, "https://maps.example/", {K::Notifications},
       D::Deny},
      {"a frame of the site's subdomain is another origin", CLUB, "https://desk.quorvane.com/", {K::Geolocation},
       D::Deny},
      {"a frame of the site's host over http", CLUB, "http://quorvane.com/", {K::Notifications}, D::Deny},
      {"another port, another origin", CLUB, "https://quorvane.com:8443/", {K::Notifications}, D::Deny},
      {"an opaque frame (about:blank)", CLUB, "about:blank", {K::Notifications}, D::Deny},
      {"an opaque frame (data:)", CLUB, "data:text/html,<p>x", {K::Notifications}, D::Deny},
      {"an opaque top document asking for itself", "about:blank", "about:blank", {K::Notifications}, D::Deny},
      {"the subdomain's own top document, its answer kept", "https://desk.quorvane.com/club",
       "https://desk.quorvane.com/", {K::Geolocation}, D::Allow},
      {"a top document the policy may not ask, with a kept answer", "https://maps.example/embed",
       "https://maps.example/", {K::Notifications}, D::Deny},
      {"a document of the shell's own scheme", "quorprint://localhost/1", "quorprint://localhost/1",
       {K::Notifications}, D::Deny},
      {"no named kind from the site: the engine's own", CLUB, CLUB, {}, D::Ask},
      {"no named kind from another origin", CLUB, "https://maps.example/", {}, D::Deny},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide_permission(policy, {*Url::parse(c.top), *Url::parse(c.requester), c.kinds}), c.expected);
  }
  const auto club = *Url::parse(CLUB);
  EXPECT_EQ(decide_permission(PermissionPolicy{}, {club, club, {K::Notifications}}), D::Deny)
      << "a backend without a policy asks nobody";
}

}  // namespace
}  // namespace quorvane::platform
