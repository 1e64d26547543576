// What becomes of a download a page starts, and what its row shows, apart from any engine.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/downloads/download_decision.h"
#include "platform/downloads/download_row.h"

namespace quorvane::platform {
namespace {

const std::filesystem::path FOLDER = "/home/u/Downloads";
const std::string TOP = "https://club.example/desk";

StartingDownload starting(std::string url, bool gesture = false, std::uint64_t page_life = 1) {
  return {{std::move(url), "", gesture}, TOP, "main", page_life};
}

TEST(DownloadDecisionTest, EachStartingDownloadIsRefusedOrSavedUnderASafeUnusedName) {
  const std::set<std::filesystem::path> existing = {FOLDER / "report.csv"};
  struct Case {
    const char* name;
    StartingDownload download;
    std::string suggested;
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
    WindowDownloads window;
    for (std::size_t i = 0; i < c.under_way; ++i) ASSERT_FALSE(window.admit(starting("blob:https://club.example/a")));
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
      EXPECT_EQ(window.under_way(), c.under_way + 1) << c.name;
    }
  }
}

TEST(DownloadDecisionTest, AskingWhereToSaveProposesTheNameItWouldSaveUnder) {
  WindowDownloads window;
  const auto ask_where = DownloadSaving::AskWhereToSave;
  const auto decision = window.decide(starting("blob:https://club.example/4f1c"),
                                      {FOLDER, "report.csv", [](const std::filesystem::path& p) {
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
  EXPECT_TRUE(first->record);
  EXPECT_FALSE(window.admit(foreign(1))->record) << "the same page again";
  EXPECT_TRUE(window.admit(foreign(2))->record) << "a new page";

  for (std::size_t i = 0; i < MAX_DOWNLOADS_AT_ONCE; ++i) EXPECT_FALSE(window.admit(starting("blob:https://club.example/a", false, 2)));
  auto excess = window.admit(starting("blob:https://club.example/a", false, 2));
  ASSERT_TRUE(excess);
  EXPECT_EQ(excess->reason, DownloadRefusal::TooManyAtOnce);
  EXPECT_TRUE(excess->record) << "each kind has its own record";
  EXPECT_FALSE(window.admit(starting("blob:https://club.example/a", false, 2))->record);
  window.ended();
  EXPECT_FALSE(window.admit(starting("blob:https://club.example/a", false, 2))) << "one ended: room for one";
}

TEST(DownloadDecisionTest, TheRecordsNameTheWindowTheDownloadAndThePage) {
  EXPECT_EQ(refusal_record(DownloadRefusal::WithoutGesture, starting("https://ads.example/x.exe")),
            "window main: a download of https://ads.example/x.exe started without a click by a document of another "
            "origin than the page https://club.example/desk was refused (and any more like it)");
  EXPECT_EQ(refusal_record(DownloadRefusal::TooManyAtOnce, starting("blob:https://club.example/a")),
            "window main: a download was refused (and any more like it): the window takes 4 at once");
}

TEST(DownloadSpaceWatchTest, TheDiskIsLookedAtFirstThenEachMegabyteWithWhatIsStillToCome) {
  constexpr std::uint64_t MB = 1 << 20;
  DownloadSpaceWatch watch(512 * MB);
  EXPECT_EQ(watch.received(1000, 10 * MB), 10 * MB - 1000) << "the first chunk";
  EXPECT_EQ(watch.received(MB / 2, 10 * MB), std::nullopt);
  EXPECT_EQ(watch.received(MB / 2, 10 * MB), 10 * MB - 1000 - MB) << "a megabyte on";
  DownloadSpaceWatch untold(512 * MB);
  EXPECT_EQ(untold.received(4096, 0), 4096u) << "no length told: this chunk's worth";
  EXPECT_TRUE(watch.runs_short(611 * MB, 100 * MB));
  EXPECT_FALSE(watch.runs_short(612 * MB, 100 * MB));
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
  auto failed = [](bool cancelled) { return [cancelled](DownloadRowModel& r) { r.failed(cancelled); }; };
  auto finished = [](DownloadRowModel& r) { r.finished(); };
  auto stopped = [](DownloadRowModel& r) { r.stopped_short_of_space(); };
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
    for (A action : {A::Open, A::ShowInFolder, A::Cancel, A::Dismiss}) {
      EXPECT_EQ(row.offers(action), c.offered.count(action) != 0) << c.name << ", action " << static_cast<int>(action);
    }
    EXPECT_EQ(row.dismissing_cancels(), c.offered.count(A::Cancel) != 0) << c.name;
  }
  DownloadRowModel done;
  done.progressed(0.3);
  done.finished();
  EXPECT_EQ(done.progress(), 1.0) << "a finished row shows all of it";
}

}  // namespace
}  // namespace quorvane::platform
