// What a site's pages ask of the desk beyond page calls, as the person at the window meets it:
// permission prompts for the site's documents (and none for any other), the answer kept over a
// restart, and downloads saved into the Download folder, shown in the window, page untouched.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "e2e/e2e_fixture.h"
#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

using nlohmann::json;

constexpr const char* NOTIFICATION_PROMPT = "localhost:47831 wants to show notifications";
constexpr const char* CAMERA_PROMPT = "localhost:47831 wants to use your camera";

class PageRequestsTest : public ShellTest {
 protected:


  // The `n`th report (from 0) of `name`, once it has come.
  static std::optional<json> nth_report(const SampleSite& site, const std::string& name, std::size_t n,
                                        std::chrono::milliseconds timeout = 30s) {
    const std::string prefix = "GET /report?name=" + name + "&value=";
    std::optional<json> found;
    eventually(
        [&] {
          std::size_t seen = 0;
          for (const auto& r : site.requests()) {
            if (r.rfind(prefix, 0) == 0 && seen++ == n) {
              found = json::parse(decode(r.substr(prefix.size())));
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }

  static std::string decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i] == '+' ? ' ' : text[i];
      }
    }
    return out;
  }

  // Clicks the page's "Turn on notifications" button, as the person at the desk would, once
  // the page says it is there.
  void turn_on_notifications(const SampleSite& site, std::size_t run) {
    ASSERT_TRUE(nth_report(site, "ready", run));
    auto window = display.wait_for_window("Quorvane");
    ASSERT_TRUE(window);
    display.click(window->x + 100, window->y + 60);
  }

  // Titles of the windows on the screen that look like a permission prompt.
  std::vector<std::string> prompts() {
    std::vector<std::string> out;
    for (const auto& w : display.windows()) {
      if (w.title.find(" wants to ") != std::string::npos) out.push_back(w.title);
    }
    return out;
  }
};

TEST_F(PageRequestsTest, ASitePageIsAskedForNotificationsAndTheAnswerHoldsAfterARestart) {
  {
    SampleSite site(work.path(), "notifications");
    Shell shell(work.path(), display);
    turn_on_notifications(site, 0);
    auto prompt = display.wait_for_window(NOTIFICATION_PROMPT);
    ASSERT_TRUE(prompt) << "no prompt; the page saw " << site.wait_for_report("notifications", 5s).value_or("nothing")
                        << "\n" << shell.stderr_text();
    EXPECT_FALSE(site.wait_for_report("notifications", 0ms)) << "the page was answered before the person";
    display.press_keys(*prompt, "alt+a");
    auto report = site.wait_for_report("notifications");
    ASSERT_TRUE(report) << shell.stderr_text();
    EXPECT_EQ(json::parse(*report), json({{"before", "default"}, {"answer", "granted"}, {"after", "granted"}}));
    EXPECT_TRUE(eventually([&] { return prompts().empty(); }));
    const json kept = json::parse(read_text(shell.home() / ".local/share/localhost.desktop/permissions.json"));
    EXPECT_EQ(kept, json({{"https://localhost:47831", {{"notifications", "allow"}}}}));
  }
  // The site's request log goes on from the first run: its reports are the second ones.
  SampleSite site(work.path(), "notifications");
  Shell shell(work.path(), display);
  turn_on_notifications(site, 1);
  auto report = nth_report(site, "notifications", 1);
  ASSERT_TRUE(report) << shell.stderr_text();
  EXPECT_EQ(*report, json({{"before", "granted"}, {"answer", "granted"}, {"after", "granted"}}));
  EXPECT_TRUE(prompts().empty());
}

TEST_F(PageRequestsTest, DontAllowIsKeptAndAskedNoMore) {
  {
    SampleSite site(work.path(), "notifications");
    Shell shell(work.path(), display);
    turn_on_notifications(site, 0);
    auto prompt = display.wait_for_window(NOTIFICATION_PROMPT);
    ASSERT_TRUE(prompt) << shell.stderr_text();
    display.press_keys(*prompt, "alt+d");
    auto report = site.wait_for_report("notifications");
    ASSERT_TRUE(report) << shell.stderr_text();
    EXPECT_EQ(json::parse(*report), json({{"before", "default"}, {"answer", "denied"}, {"after", "denied"}}));
  }
  // The site's request log goes on from the first run: its reports are the second ones.
  SampleSite site(work.path(), "notifications");
  Shell shell(work.path(), display);
  turn_on_notifications(site, 1);
  auto report = nth_report(site, "notifications", 1);
  ASSERT_TRUE(report) << shell.stderr_text();
  // (The engine reads a kept refusal as "default" until the page asks: it is told only
  // allowed origins for Notification.permission.)
  EXPECT_EQ((*report)["answer"], "denied");
  EXPECT_EQ((*report)["after"], "denied");
  EXPECT_TRUE(prompts().empty());
}

TEST_F(PageRequestsTest, AForeignFrameAndAForeignPageAreRefusedWithoutAPrompt) {
  SampleSite site(work.path(), "foreign-permissions");
  Shell shell(work.path(), display, {test_shell_binary(), {"--stand-in-capture-devices"}, {}});
  std::vector<std::string> seen_prompts;
  auto watch = [&](const std::string& name) {
    std::optional<std::string> report;
    eventually(
        [&] {
          for (const auto& p : prompts()) seen_prompts.push_back(p);
          report = site.wait_for_report(name, 0ms);
          return report.has_value();
        },
        40s);
    return report;
  };
  auto frame = watch("frame-permissions");
  ASSERT_TRUE(frame) << shell.stderr_text();
  EXPECT_EQ(json::parse(*frame)["notifications"], "denied") << *frame;
  EXPECT_EQ(json::parse(*frame)["camera"], "refused: NotAllowedError") << *frame;
  EXPECT_EQ(json::parse(*frame)["geolocation"].get<std::string>().rfind("refused", 0), 0u) << *frame;
  auto top = watch("top-permissions");
  ASSERT_TRUE(top) << shell.stderr_text();
  EXPECT_EQ(json::parse(*top)["notifications"], "denied") << *top;
  EXPECT_EQ(json::parse(*top)["camera"], "refused: NotAllowedError") << *top;
  EXPECT_EQ(json::parse(*top)["geolocation"].get<std::string>().rfind("refused", 0), 0u) << *top;
  EXPECT_TRUE(seen_prompts.empty()) << seen_prompts.front();
  EXPECT_FALSE(std::filesystem::exists(shell.home() / ".local/share/localhost.desktop/permissions.json"));
}

// The club page is sent to a URL of the frame's origin that answers 204: it stays the club
// page, while the engine's page URI names the other origin from then on. A frame of that origin
// is still of another origin than the page, and is refused as one.
TEST_F(PageRequestsTest, AForeignFrameAfterANoContentNavigationIsRefusedWithoutAPrompt) {
  SampleSite site(work.path(), "foreign-frame-after-no-content");
  Shell shell(work.path(), display, {test_shell_binary(), {"--stand-in-capture-devices"}, {}});
  std::vector<std::string> seen_prompts;
  std::set<unsigned long> answered;
  std::optional<std::string> frame;
  eventually(
      [&] {
        for (const auto& w : display.windows()) {
          if (w.title.find(" wants to ") == std::string::npos || !answered.insert(w.id).second) continue;
          seen_prompts.push_back(w.title);
          // Answered as a hurried desk would: whatever is asked is allowed.
          display.press_keys(w, "alt+a");
        }
        frame = site.wait_for_report("frame-permissions", 0ms);
        return frame.has_value();
      },
      40s);
  ASSERT_TRUE(frame) << "prompts shown: " << seen_prompts.size() << "\n" << shell.stderr_text();
  EXPECT_TRUE(site.wait_for_request("GET /no-content", 0ms));
  EXPECT_EQ(json::parse(*frame)["notifications"], "denied") << *frame;
  EXPECT_EQ(json::parse(*frame)["camera"], "refused: NotAllowedError") << *frame;
  EXPECT_EQ(json::parse(*frame)["geolocation"].get<std::string>().rfind("refused", 0), 0u) << *frame;
  EXPECT_TRUE(seen_prompts.empty()) << seen_prompts.front();
  EXPECT_FALSE(std::filesystem::exists(shell.home() / ".local/share/localhost.desktop/permissions.json"));
  // The club page was loaded once and never left.
  std::size_t club_loads = 0;
  for (const auto& r : site.requests()) club_loads += r == "GET /club" ? 1 : 0;
  EXPECT_EQ(club_loads, 1u);
}

TEST_F(PageRequestsTest, TheCameraRequestOfASitePageReachesThePrompt) {
  SampleSite site(work.path(), "camera");
  Shell shell(work.path(), display, {test_shell_binary(), {"--stand-in-capture-devices"}, {}});
  auto prompt = display.wait_for_window(CAMERA_PROMPT);
  ASSERT_TRUE(prompt) << shell.stderr_text();
  // Closed without an answer: refused this time, asked again next time.
  display.press_keys(*prompt, "Escape");
  auto report = site.wait_for_report("camera");
  ASSERT_TRUE(report) << shell.stderr_text();
  EXPECT_EQ(json::parse(*report), "refused: NotAllowedError");
  EXPECT_FALSE(std::filesystem::exists(shell.home() / ".local/share/localhost.desktop/permissions.json"));
}

// A label or button the shell's windows show (see widget_report_module.cpp).
struct ShownWidget {
  std::string kind;
  bool enabled = false;
  int x = 0, y = 0, width = 0, height = 0;
  std::string text;
};

std::vector<ShownWidget> shown_widgets(const std::filesystem::path& report) {
  std::vector<ShownWidget> out;
  std::istringstream in(read_text(report));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    ShownWidget w;
    std::string enabled;
    fields >> w.kind >> enabled >> w.x >> w.y >> w.width >> w.height;
    fields.get();
    std::getline(fields, w.text);
    w.enabled = enabled == "1";
    out.push_back(w);
  }
  return out;
}

// The widgets of the row that shows `name`: those on its line.
std::vector<ShownWidget> row_of(const std::vector<ShownWidget>& widgets, const std::string& name) {
  for (const auto& w : widgets) {
    if (w.kind != "label" || w.text != name) continue;
    std::vector<ShownWidget> row;
    const int middle = w.y + w.height / 2;
    for (const auto& other : widgets) {
      if (other.y <= middle && middle <= other.y + other.height) row.push_back(other);
    }
    return row;
  }
  return {};
}

const ShownWidget* find_in(const std::vector<ShownWidget>& row, const std::string& kind, const std::string& text) {
  for (const auto& w : row) {
    if (w.kind == kind && w.text == text) return &w;
  }
  return nullptr;
}

TEST_F(PageRequestsTest, DownloadsLandInTheDownloadFolderUnderTheirNamesAndThePageStays) {
  SampleSite site(work.path(), "downloads");
  const auto widgets = work.path() / "widgets.txt";
  Shell shell(work.path(), display,
              {shell_binary(), {}, {{"GTK_MODULES", QUORVANE_WIDGET_REPORT_MODULE},
                                    {"QUORVANE_TEST_WIDGET_REPORT", widgets.string()}}});
  auto report = site.wait_for_report("downloads", 40s);
  ASSERT_TRUE(report) << shell.stderr_text();
  EXPECT_EQ(json::parse(*report), json({{"url", "https://localhost:47831/club"}, {"title", "Quorvane Club"}}));
  const auto folder = shell.home() / "Downloads";
  for (const char* name : {"fees.csv", "fees (1).csv"}) {
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(folder / name); })) << name;
    EXPECT_EQ(read_text(folder / name), "name,fee\nA. Member,12\n") << name;
  }
  for (const char* name : {"members.csv", "members (1).csv"}) {
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(folder / name); })) << name;
    EXPECT_EQ(read_text(folder / name), "member,paid\nA. Member,yes\n") << name;
  }
  // Nothing else in the folder (no partial files left behind) and nothing in the home folder.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 4u);
  EXPECT_FALSE(std::filesystem::exists(shell.home() / "members.csv"));
  // The club page was loaded once and never replaced by the desk's own page.
  std::size_t club_loads = 0;
  for (const auto& r : site.requests()) club_loads += r == "GET /club" ? 1 : 0;
  EXPECT_EQ(club_loads, 1u);

  // The window shows each download, done, with a way to open it and its folder.
  const std::vector<std::string> names = {"fees.csv", "fees (1).csv", "members.csv", "members (1).csv"};
  EXPECT_TRUE(eventually([&] {
    const auto shown = shown_widgets(widgets);
    for (const auto& name : names) {
      const auto row = row_of(shown, name);
      const auto* open = find_in(row, "button", "Open");
      if (find_in(row, "label", "Done") == nullptr || open == nullptr || !open->enabled) return false;
    }
    return true;
  })) << read_text(widgets);
  const auto row = row_of(shown_widgets(widgets), "members (1).csv");
  const auto* open = find_in(row, "button", "Open");
  const auto* folder_button = find_in(row, "button", "Show in folder");
  ASSERT_TRUE(open && folder_button) << read_text(widgets);
  display.click(open->x + open->width / 2, open->y + open->height / 2);
  display.click(folder_button->x + folder_button->width / 2, folder_button->y + folder_button->height / 2);
  // The desktop's handlers get the file and the folder (GIO hands a local file as its path).
  EXPECT_TRUE(eventually([&] { return shell.opened_urls().size() >= 2; })) << read_text(widgets);
  EXPECT_EQ(shell.opened_urls(), (std::vector<std::string>{(folder / "members (1).csv").string(), folder.string()}));
}

std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator(folder, error)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += n + "\n";
  return out;
}

TEST_F(PageRequestsTest, AHiddenForeignFrameSavesNothingWithoutAClickAndTheWindowKeepsItsSize) {
  SampleSite site(work.path(), "drive-by-downloads");
  const auto widgets = work.path() / "widgets.txt";
  Shell shell(work.path(), display,
              {shell_binary(), {}, {{"GTK_MODULES", QUORVANE_WIDGET_REPORT_MODULE},
                                    {"QUORVANE_TEST_WIDGET_REPORT", widgets.string()}}});
  auto window = display.wait_for_window("Quorvane");
  ASSERT_TRUE(window) << shell.stderr_text();
  const auto folder = shell.home() / "Downloads";
  ASSERT_TRUE(site.wait_for_report("drive-by", 60s)) << shell.stderr_text();
  EXPECT_TRUE(site.wait_for_request("GET /export?name=drive-by-1.csv", 0ms)) << "the frame never tried";
  auto own = site.wait_for_report("own-downloads", 60s);
  ASSERT_TRUE(own) << shell.stderr_text();
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(folder / "own-9.csv"); })) << joined(files_in(folder));
  // Only the page's own exports, and one record for all the refused downloads.
  const auto saved = files_in(folder);
  for (const auto& name : saved) EXPECT_EQ(name.rfind("own-", 0), 0u) << name;
  EXPECT_GE(saved.size(), 5u) << joined(saved);
  const std::string log = read_text(shell.log_file(APP_ID));
  EXPECT_EQ(count_of(log, "started without a click by a document of another origin"), 1u) << log;
  // Every saved file has its row, and the rows took none of the window's size: it is as large
  // as it was, on the screen.
  EXPECT_TRUE(eventually([&] { return find_in(row_of(shown_widgets(widgets), saved.back()), "label", "Done"); }));
  const auto after = display.refresh(*window);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->width, window->width);
  EXPECT_EQ(after->height, window->height);
  EXPECT_LE(after->y + after->height, VirtualDisplay::HEIGHT);
  EXPECT_LE(after->x + after->width, VirtualDisplay::WIDTH);

  // The partner frame's download behind the person's click is saved.
  display.click(after->x + 150, after->y + 50);
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(folder / "timetable.csv"); }, 20s))
      << joined(files_in(folder));
}

TEST_F(PageRequestsTest, AWindowTakesAHandfulOfDownloadsAtOnce) {
  SampleSite site(work.path(), "downloads-at-once");
  const auto widgets = work.path() / "widgets.txt";
  Shell shell(work.path(), display,
              {shell_binary(), {}, {{"GTK_MODULES", QUORVANE_WIDGET_REPORT_MODULE},
                                    {"QUORVANE_TEST_WIDGET_REPORT", widgets.string()}}});
  ASSERT_TRUE(site.wait_for_report("at-once", 60s)) << shell.stderr_text();
  auto downloading = [&] {
    std::size_t n = 0;
    for (const auto& w : shown_widgets(widgets)) n += w.kind == "label" && w.text == "Downloading" ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return downloading() == 4; })) << read_text(widgets);
  // (A refused one got no row at all.)
  std::size_t rows = 0;
  for (const auto& w : shown_widgets(widgets)) rows += w.kind == "button" && w.text == "Close" ? 1 : 0;
  EXPECT_EQ(rows, 4u) << read_text(widgets);
  const std::string log = read_text(shell.log_file(APP_ID));
  EXPECT_EQ(count_of(log, "the window takes 4 at once"), 1u) << log;
}

TEST_F(PageRequestsTest, ADownloadThatWouldLeaveTheDiskShortOfSpaceStopsWithAFailedRow) {
  SampleSite site(work.path(), "downloads");
  const auto widgets = work.path() / "widgets.txt";
  // No disk has an exabyte free.
  Shell shell(work.path(), display,
              {test_shell_binary(), {"--download-free-space-margin", std::to_string(1ull << 60)},
               {{"GTK_MODULES", QUORVANE_WIDGET_REPORT_MODULE}, {"QUORVANE_TEST_WIDGET_REPORT", widgets.string()}}});
  ASSERT_TRUE(site.wait_for_report("downloads", 40s)) << shell.stderr_text();
  // All four (two made in the page, two sent by the server) failed; none shows as cancelled.
  auto shown = [&](const std::string& text) {
    std::size_t n = 0;
    for (const auto& w : shown_widgets(widgets)) n += w.kind == "label" && w.text == text ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return shown("Failed") == 4; })) << read_text(widgets);
  EXPECT_EQ(shown("Cancelled") + shown("Done"), 0u) << read_text(widgets);
  EXPECT_TRUE(eventually([&] { return files_in(shell.home() / "Downloads").empty(); }))
      << joined(files_in(shell.home() / "Downloads"));
  const std::string log = read_text(shell.log_file(APP_ID));
  EXPECT_NE(log.find("it would leave less than"), std::string::npos) << log;
}

TEST_F(PageRequestsTest, ADownloadWithoutEndStopsBeforeTheDiskRunsShortAndLeavesNothing) {
  SampleSite site(work.path(), "endless-download");
  const auto widgets = work.path() / "widgets.txt";
  // The margin is set a little below what the disk of the home folder has free now: the
  // download may write about that much, then it must stop.
  const auto free_now = std::filesystem::space(work.path()).available;
  const std::uintmax_t allowance = std::uintmax_t{48} << 20;
  ASSERT_GT(free_now, allowance * 4);
  Shell shell(work.path(), display,
              {test_shell_binary(), {"--download-free-space-margin", std::to_string(free_now - allowance)},
               {{"GTK_MODULES", QUORVANE_WIDGET_REPORT_MODULE}, {"QUORVANE_TEST_WIDGET_REPORT", widgets.string()}}});
  EXPECT_TRUE(eventually(
      [&] { return find_in(row_of(shown_widgets(widgets), "endless.bin"), "label", "Failed") != nullptr; }, 60s))
      << read_text(widgets);
  EXPECT_TRUE(eventually([&] { return files_in(shell.home() / "Downloads").empty(); }))
      << joined(files_in(shell.home() / "Downloads"));
  const std::string log = read_text(shell.log_file(APP_ID));
  EXPECT_EQ(count_of(log, "it would leave less than"), 1u) << log;
}

TEST_F(PageRequestsTest, DownloadNamesAreOneFormWithoutLineBreaksAndShortEnoughForTheEngine) {
  SampleSite site(work.path(), "download-names");
  Shell shell(work.path(), display);
  ASSERT_TRUE(site.wait_for_report("download-names", 40s)) << shell.stderr_text();
  const auto folder = shell.home() / "Downloads";
  const std::string longest = std::string(240, 'r') + ".csv";  // 244 bytes
  const std::vector<std::string> expected = {"Mitglieder \u00dcbersicht (1).csv", "Mitglieder \u00dcbersicht.csv",
                                             "feeslist.csv", longest};
  EXPECT_TRUE(eventually([&] { return files_in(folder) == expected; })) << joined(files_in(folder));
  for (const auto& name : expected) {
    EXPECT_EQ(read_text(folder / name), "name,fee\nA. Member,12\n") << name;
  }
}

TEST_F(PageRequestsTest, TheDesktopsOwnDownloadFolderIsUsedWhereItNamesOne) {
  SampleSite site(work.path(), "downloads");
  const auto home = work.path() / "home";
  std::filesystem::create_directories(home / ".config");
  std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Exports\"\n";
  Shell shell(work.path(), display);
  ASSERT_TRUE(site.wait_for_report("downloads", 40s)) << shell.stderr_text();
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(home / "Exports/members (1).csv"); }));
  EXPECT_TRUE(std::filesystem::exists(home / "Exports/fees.csv"));
  EXPECT_FALSE(std::filesystem::exists(home / "Downloads"));
}

}  // namespace
}  // namespace quorvane::e2e
