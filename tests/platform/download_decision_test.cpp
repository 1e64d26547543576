// What becomes of a download a page starts, and what its row shows, apart from any engine.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/downloads/download_decision.h"
#include "platform/downloads/download_names.h"
#include "platform/downloads/download_row.h"
#include "support/temp_dir.h"

namespace quorvane::platform {
namespace {

// The decision tests only compute paths in this folder; nothing is written there.
const std::filesystem::path FOLDER = "/home/u/Downloads";
const std::string TOP = "https://club.example/desk";

// The defaults describe the strictest start: no click, on the window's first page. The last
// argument tells one page from the next in the same window, on which the once-a-page refusal
// records depend.
StartingDownload starting(std::string url, bool gesture = false, std::uint64_t page_life = 1) {
  return {{std::move(url), "", gesture}, TOP, "main", page_life};
}

TEST(DownloadDecisionTest, EachStartingDownloadIsRefusedOrSavedUnderASafeUnusedName) {
  // This set plays the part of the folder's contents, so the naming rules are tested without
  // touching a disk.
  const std::set<std::filesystem::path> existing = {FOLDER / "report.csv"};
  struct Case {
    const char* name;
    StartingDownload download;
    std::string suggested;
    // How many downloads are admitted to the window before the one under test.
    std::size_t under_way;
    std::variant<DownloadRefusal, std::filesystem::path> expected;
  };
  const std::vector<Case> cases = {
      {"the page's own export needs no click", starting("blob:https://club.example/4f1c"), "fees.csv", 0,
       FOLDER / "fees.csv"},
      {"a name the folder has gets the next number", starting("blob:https://club.example/4f1c"), "report.csv", 0,
       FOLDER / "report (1).csv"},
      {"a name that leads out of the folder stays in it", starting("https://club.example/x", true),
       "../../.profile", 0, FOLDER / "profile"},
      {"another origin's without a click", starting("https://ads.example/x.exe"), "x.exe", 0,
       DownloadRefusal::WithoutGesture},
      {"another origin's with a click", starting("https://partner.example/t.pdf", true), "t.pdf", 0,
       FOLDER / "t.pdf"},
      {"one more than the window takes at once", starting("blob:https://club.example/4f1c"), "fees.csv",
       MAX_DOWNLOADS_AT_ONCE, DownloadRefusal::TooManyAtOnce},
      {"without a click and over the limit: the click is what is missing", starting("https://ads.example/x.exe"),
       "x.exe", MAX_DOWNLOADS_AT_ONCE, DownloadRefusal::WithoutGesture},
  };
  for (const auto& c : cases) {
    // The window holds the count of downloads under way, so each case needs a new one.
    WindowDownloads window;
    // admit() returns a refusal or nothing, so an empty result means that the download was let in
    // and now takes up one place.
    for (std::size_t i = 0; i < c.under_way; ++i) ASSERT_FALSE(window.admit(starting("blob:https://club.example/a")));
    // decide() applies the same refusals as admit(), then picks a name by putting candidates to
    // the given check until one is not taken.
    const auto decision = window.decide(
        c.download, {FOLDER, c.suggested, [&](const std::filesystem::path& p) { return existing.count(p) != 0; }});
    if (const auto* reason = std::get_if<DownloadRefusal>(&c.expected)) {
      const auto* refused = std::get_if<RefuseDownload>(&decision);
      ASSERT_NE(refused, nullptr) << c.name;
      EXPECT_EQ(refused->reason, *reason) << c.name;
      EXPECT_EQ(window.under_way(), c.under_way) << c.name << ": a refused one is not under way";
    } else {
      const auto* saved = std::get_if<SaveDownloadAt>(&decision);
      ASSERT_NE(saved, nullptr) << c.name;
      EXPECT_EQ(saved->file, std::get<std::filesystem::path>(c.expected)) << c.name;
      // An accepted download is counted by decide() itself; a separate admit() for it would take a
      // second place.
      EXPECT_EQ(window.under_way(), c.under_way + 1) << c.name;
    }
  }
}

TEST(DownloadDecisionTest, AskingWhereToSaveProposesTheNameItWouldSaveUnder) {
  WindowDownloads window;
  const auto ask_where = DownloadSaving::AskWhereToSave;
  const auto decision = window.decide(starting("blob:https://club.example/4f1c"),
                                      {FOLDER, "report.csv", [](const std::filesystem::path& p) {
                                         // Only the plain name is taken, so the first numbered one
                                         // is free and is what gets proposed.
                                         return p == FOLDER / "report.csv";
                                       }},
                                      ask_where);
  const auto* ask = std::get_if<AskWhereToSaveDownload>(&decision);
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->proposed, FOLDER / "report (1).csv");
  // The refusals come first all the same.
  EXPECT_TRUE(std::holds_alternative<RefuseDownload>(
      window.decide(starting("https://ads.example/x.exe"), {FOLDER, "x.exe", nullptr}, ask_where)));
}

TEST(DownloadDecisionTest, ARefusalIsRecordedOnceAPageAndAnEndedDownloadMakesRoom) {
  WindowDownloads window;
  const auto foreign = [](std::uint64_t page_life) { return starting("https://ads.example/x.exe", false, page_life); };
  auto first = window.admit(foreign(1));
  ASSERT_TRUE(first);
  // The flag says whether this refusal should be written down. It is set for the first of its kind
  // on a page, so a page that keeps trying cannot fill the log.
  EXPECT_TRUE(first->record);
  EXPECT_FALSE(window.admit(foreign(1))->record) << "the same page again";
  EXPECT_TRUE(window.admit(foreign(2))->record) << "a new page";

  // The refused downloads above took no places, so the window still has room for its full number.
  // These use page 2, where a refusal for a missing click is already recorded; the next record can
  // therefore come only from the different reason.
  for (std::size_t i = 0; i < MAX_DOWNLOADS_AT_ONCE; ++i) EXPECT_FALSE(window.admit(starting("blob:https://club.example/a", false, 2)));
  auto excess = window.admit(starting("blob:https://club.example/a", false, 2));
  ASSERT_TRUE(excess);
  EXPECT_EQ(excess->reason, DownloadRefusal::TooManyAtOnce);
  EXPECT_TRUE(excess->record) << "each kind has its own record";
  EXPECT_FALSE(window.admit(starting("blob:https://club.example/a", false, 2))->record);
  // Ending one download frees one place, whichever it was, since the call takes no argument.
  window.ended();
  EXPECT_FALSE(window.admit(starting("blob:https://club.example/a", false, 2))) << "one ended: room for one";
}

// Another origin's download counts as the person's when a navigation they started led to it:
// once for each such navigation, and only for the last few of them.
TEST(DownloadDecisionTest, AGesturedNavigationBringsOneDownloadOfItsUrl) {
  const std::string foreign = "https://partner.example/t.pdf";
  // The download itself is started without a gesture, so only a remembered navigation to the same
  // URL can get it admitted.
  const auto refused = [](WindowDownloads& window, const std::string& url) {
    return window.admit(starting(url)).has_value();
  };
  struct Case {
    const char* name;
    std::vector<std::string> gestured;  // in the order the person started them
    std::vector<std::pair<std::string, bool>> downloads;  // each URL, and whether it is refused
  };
  // A download uses up one remembered navigation to its URL. Equal URLs are kept as separate
  // entries: two navigations to t.pdf admit two downloads, and the third is refused.
  const std::vector<Case> cases = {
      {"none remembered", {}, {{foreign, true}}},
      {"a remembered one is the person's", {foreign}, {{foreign, false}}},
      {"one gesture, one download", {foreign}, {{foreign, false}, {foreign, true}}},
      {"two gestures, two downloads", {foreign, foreign}, {{foreign, false}, {foreign, false}, {foreign, true}}},
      {"another URL is not brought", {"https://partner.example/u.pdf"}, {{foreign, true}}},
  };
  for (const auto& c : cases) {
    WindowDownloads window;
    for (const auto& url : c.gestured) window.gestured_navigation(url);
    // No case admits more than two downloads, which is below the window's limit, so a refusal here
    // can only mean a missing gesture.
    for (const auto& [url, expected] : c.downloads) EXPECT_EQ(refused(window, url), expected) << c.name << ": " << url;
  }

  WindowDownloads window;
  window.gestured_navigation(foreign);
  // Together with the first URL this makes one navigation more than is remembered, so exactly the
  // oldest drops out. The URL ending in 0 is then the oldest one left and still counts.
  for (std::size_t i = 0; i < GesturedNavigations::REMEMBERED; ++i) {
    window.gestured_navigation("https://partner.example/" + std::to_string(i));
  }
  EXPECT_TRUE(refused(window, foreign)) << "the oldest is forgotten";
  EXPECT_FALSE(refused(window, "https://partner.example/0")) << "the rest are remembered";
}

// A name is taken by a download under way (before its file is there), a file or a link, even
// one that leads nowhere; a download's end frees its name.
TEST(DownloadFilesUnderWayTest, ANameIsTakenByADownloadUnderWayAFileOrALink) {
  const testing::TempDir folder("quorvane-download-names");
  const auto file = folder.path() / "report.csv";
  const auto link = folder.path() / "link.csv";
  const auto under_way = folder.path() / "fees.csv";
  { std::ofstream(file) << "x"; }
  // With an error code the call does not throw where links are not supported, and the link's row
  // can be skipped further down.
  std::error_code link_error;
  std::filesystem::create_symlink(folder.path() / "nowhere.csv", link, link_error);

  DownloadFilesUnderWay files;
  // No file is ever created at this path, so it can count as taken only because the download was
  // registered.
  files.started(under_way);
  const auto taken = files.taken_check();
  struct Case {
    const char* name;
    std::filesystem::path path;
    bool taken;
  };
  // The link's target does not exist. A plain existence check follows links and would call that
  // name free, so the link itself has to be looked at.
  const std::vector<Case> cases = {
      {"a file", file, true},
      {"a download under way", under_way, true},
      {"a link that leads nowhere", link, true},
      {"a free name", folder.path() / "free.csv", false},
  };
  for (const auto& c : cases) {
    if (c.path == link && link_error) continue;  // no links on this system's file system
    EXPECT_EQ(taken(c.path), c.taken) << c.name;
  }
  // The name becomes free because nothing was saved there; a file left on disk would keep it
  // taken.
  files.ended(under_way);
  EXPECT_FALSE(files.taken(under_way)) << "an ended download's name is free again";
}

TEST(DownloadDecisionTest, TheRecordsNameTheWindowTheDownloadAndThePage) {
  // The whole text is compared. The record of a missing click names the download's URL and the
  // page, while that of a full window gives the limit and neither address.
  EXPECT_EQ(refusal_record(DownloadRefusal::WithoutGesture, starting("https://ads.example/x.exe")),
            "window main: a download of https://ads.example/x.exe started without a click by a document of another "
            "origin than the page https://club.example/desk was refused (and any more like it)");
  EXPECT_EQ(refusal_record(DownloadRefusal::TooManyAtOnce, starting("blob:https://club.example/a")),
            "window main: a download was refused (and any more like it): the window takes 4 at once");
}

TEST(DownloadSpaceWatchTest, TheDiskIsLookedAtFirstThenEachMegabyteWithWhatIsStillToCome) {
  constexpr std::uint64_t MB = 1 << 20;
  // The constructor takes the space that must stay free. received() takes a chunk's size and the
  // announced total, and returns the bytes still to come when the disk should be looked at,
  // otherwise nothing.
  DownloadSpaceWatch watch(512 * MB);
  EXPECT_EQ(watch.received(1000, 10 * MB), 10 * MB - 1000) << "the first chunk";
  // Half a megabyte since the first look is too little. The next half makes it exactly one
  // megabyte, which is enough for another look.
  EXPECT_EQ(watch.received(MB / 2, 10 * MB), std::nullopt);
  EXPECT_EQ(watch.received(MB / 2, 10 * MB), 10 * MB - 1000 - MB) << "a megabyte on";
  DownloadSpaceWatch untold(512 * MB);
  // A total of 0 means that the length is unknown, so what is left cannot be worked out.
  EXPECT_EQ(untold.received(4096, 0), 4096u) << "no length told: this chunk's worth";
  // With 100 MB still to come, 611 MB free would leave 511, below the 512 to be kept, while 612 MB
  // leaves exactly 512 and passes.
  EXPECT_TRUE(watch.runs_short(611 * MB, 100 * MB));
  EXPECT_FALSE(watch.runs_short(612 * MB, 100 * MB));

  // On a real disk: no disk keeps the whole of the numbers' range free, every disk keeps none.
  const testing::TempDir folder("quorvane-download-space");
  EXPECT_TRUE(DownloadSpaceWatch(0).runs_short_on(folder.path(), UINT64_MAX));
  EXPECT_FALSE(DownloadSpaceWatch(0).runs_short_on(folder.path(), 0));
  // A reserve this large would run short on a disk that can be read, so the false result comes
  // from the failed query for free space.
  EXPECT_FALSE(DownloadSpaceWatch(UINT64_MAX).runs_short_on(folder.path() / "missing" / "folder", 0))
      << "a disk whose free space cannot be told is let be";
}

// The row's state after the engine's (and the shell's) words, with its status text and actions.
TEST(DownloadRowTest, TheRowFollowsItsDownloadToItsEnd) {
  using A = DownloadAction;
  using S = DownloadRowState;
  struct Case {
    const char* name;
    std::vector<std::function<void(DownloadRowModel&)>> events;
    S state;
    std::string_view status;
    std::set<A> offered;
  };
  auto progressed = [](double f) { return [f](DownloadRowModel& r) { r.progressed(f); }; };
  // The flag tells a cancelled download from one that failed by itself; both arrive through the
  // same call.
  auto failed = [](bool cancelled) { return [cancelled](DownloadRowModel& r) { r.failed(cancelled); }; };
  auto finished = [](DownloadRowModel& r) { r.finished(); };
  auto stopped = [](DownloadRowModel& r) { r.stopped_short_of_space(); };
  // The first end is final: a finish after a failure, or a failure after a finish, leaves the row
  // alone. Stopping for lack of space is not an end yet. The row stays in progress, without
  // Cancel, until the engine reports its cancel, and that report then counts as the shell's stop
  // and not as the person's.
  const std::vector<Case> cases = {
      {"just started", {}, S::InProgress, "Downloading", {A::Cancel, A::Dismiss}},
      {"half way", {progressed(0.5)}, S::InProgress, "Downloading", {A::Cancel, A::Dismiss}},
      {"done", {progressed(0.5), finished}, S::Finished, "Done", {A::Open, A::ShowInFolder, A::Dismiss}},
      {"the network failed", {progressed(0.5), failed(false), finished}, S::Failed, "Failed", {A::Dismiss}},
      {"cancelled by the person", {failed(true), finished}, S::Cancelled, "Cancelled", {A::Dismiss}},
      {"stopped short of space: the engine's cancel is the shell's",
       {stopped, failed(true), finished},
       S::StoppedShortOfSpace,
       "Failed",
       {A::Dismiss}},
      {"stopping short of space, not yet ended", {stopped}, S::InProgress, "Downloading", {A::Dismiss}},
      {"a late progress after the end changes nothing", {finished, progressed(0.2), failed(false)}, S::Finished,
       "Done", {A::Open, A::ShowInFolder, A::Dismiss}},
  };
  for (const auto& c : cases) {
    DownloadRowModel row;
    for (const auto& event : c.events) event(row);
    EXPECT_EQ(row.state(), c.state) << c.name;
    EXPECT_EQ(row.status_text(), c.status) << c.name;
    // All four actions are asked about, so an action offered by mistake fails the case just as a
    // missing one does.
    for (A action : {A::Open, A::ShowInFolder, A::Cancel, A::Dismiss}) {
      EXPECT_EQ(row.offers(action), c.offered.count(action) != 0) << c.name << ", action " << static_cast<int>(action);
    }
    // Dismissing a row also cancels its download exactly while Cancel is offered, so a stop
    // already under way is not requested twice.
    EXPECT_EQ(row.dismissing_cancels(), c.offered.count(A::Cancel) != 0) << c.name;
  }
  DownloadRowModel done;
  done.progressed(0.3);
  // Finishing raises the last reported 0.3 to 1.0, so the row does not depend on a final progress
  // report from the engine.
  done.finished();
  EXPECT_EQ(done.progress(), 1.0) << "a finished row shows all of it";
}

}  // namespace
}  // namespace quorvane::platform
