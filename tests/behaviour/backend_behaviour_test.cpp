// What every backend must do for the core, shown on the backend the build has (GTK under Xvfb,
// Win32 under Wine with the stand-in runtime): one source, one list of cases for every backend.
// A case one backend cannot show is skipped there with the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "behaviour/backend_rig.h"
#include "platform/downloads/download_limits.h"
#include "support/temp_dir.h"

namespace quorvane::behaviour {
namespace {

using namespace std::chrono_literals;
using platform::ShellBackend;
using platform::WindowEvent;

// Long enough for a loaded machine; a case that passes ends well before.
constexpr auto CASE_LIMIT = 60s;

class BackendBehaviour : public ::testing::Test {
 protected:
  testing::TempDir work{"quorvane-behaviour"};
  std::unique_ptr<BackendRig> rig = make_rig(work.path());
  std::shared_ptr<ShellBackend> backend;
  std::vector<std::pair<WindowEvent, std::string>> events;
  std::vector<std::string> titles;

  void start() {
    backend = rig->start_backend("com.quorvane.behaviour-" +
                                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                 ".desktop");
    ASSERT_TRUE(backend);
    backend->add_window_observer([this](WindowEvent event, const std::string& label) {
      if (event != WindowEvent::Changed) events.emplace_back(event, label);
    });
  }

  // A window showing `content` (the rig's page `name`); `on_done` runs once its page's title
  // says it is done.
  platform::WindowSettings window(const std::string& label, platform::WindowContent content,
                                  std::function<void()> on_done, const std::string& name = "") {
    platform::WindowSettings settings;
    settings.label = label;
    settings.content = std::move(content);
    settings.title = "Behaviour";
    settings.inner_size = {640, 480};
    settings.on_title_changed = [this, label, name, on_done = std::move(on_done), fired = false](
                                    const platform::WindowHandle&, const std::string& title) mutable {
      titles.push_back(title);
      if (!fired && title.rfind("done", 0) == 0) {
        fired = true;
        rig->page_done(*backend, label, name);
        on_done();
      }
    };
    return settings;
  }

  // Runs the loop until the last window has gone (or the case's limit closes them).
  void run(const std::vector<std::string>& labels) {
    backend->post_to_ui_after(CASE_LIMIT, [this, labels] {
      ADD_FAILURE() << "the case ran into its limit";
      for (const auto& label : labels) (void)backend->close_window(label);
    });
    backend->run_event_loop();
  }

  // Runs `check` on the UI thread after `delay`, then again until it says true or `tries` run out.
  void poll(std::chrono::milliseconds delay, int tries, std::function<bool()> check, std::function<void()> then) {
    backend->post_to_ui_after(delay, [this, delay, tries, check = std::move(check), then = std::move(then)]() mutable {
      if (check() || tries <= 1) {
        then();
      } else {
        poll(delay, tries - 1, std::move(check), std::move(then));
      }
    });
  }
};

TEST_F(BackendBehaviour, AWindowOpensIsRetitledAndClosesEndingTheLoop) {
  start();
  platform::WindowState seen;
  std::string renamed;
  auto settings = window("main", rig->page("blank", {}), [&] {
    auto state = backend->window_state("main");
    if (state) seen = *state;
    EXPECT_TRUE(backend->has_window("main"));
    EXPECT_TRUE(backend->set_window_title("main", "Renamed"));
    auto again = backend->window_state("main");
    if (again) renamed = again->title;
    EXPECT_TRUE(backend->close_window("main"));
  });
  ASSERT_TRUE(backend->create_window(std::move(settings)));
  run({"main"});
  EXPECT_TRUE(seen.visible);
  EXPECT_EQ(seen.title, "Behaviour");
  EXPECT_EQ(renamed, "Renamed");
  EXPECT_FALSE(backend->has_window("main"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), std::make_pair(WindowEvent::Ready, std::string("main")));
  EXPECT_EQ(events.back(), std::make_pair(WindowEvent::Destroyed, std::string("main")));
}

TEST_F(BackendBehaviour, AWindowTakesTheSizeItIsGiven) {
  start();
  platform::WindowGeometry wanted;
  wanted.width = 700;
  wanted.height = 500;
  std::optional<platform::WindowGeometry> got;
  auto settings = window("main", rig->page("blank", {}), [&] {
    ASSERT_TRUE(backend->set_window_geometry("main", wanted, platform::STATE_SIZE));
    poll(
        100ms, 50,
        [&] {
          auto geometry = backend->window_geometry("main");
          if (geometry) got = *geometry;
          return got && got->width == wanted.width && got->height == wanted.height;
        },
        [&] { (void)backend->close_window("main"); });
  });
  ASSERT_TRUE(backend->create_window(std::move(settings)));
  run({"main"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, wanted.width);
  EXPECT_EQ(got->height, wanted.height);
}

// A page's calls reach the program's handler with the window and document they came from, and
// each answer, a value or a refusal, reaches the page in order.
TEST_F(BackendBehaviour, PageCallsReachTheHandlerAndTheirAnswersThePage) {
  start();
  std::vector<platform::PageCall> calls;
  backend->set_page_call_handler([&calls](platform::PageCall call, platform::CommandResolver resolver) {
    calls.push_back(call);
    if (call.key == "echo") {
      resolver.resolve(call.args);
    } else {
      resolver.reject("Command " + call.key + " not allowed by ACL");
    }
  });
  auto settings = window("main", rig->page("calls", {call("echo", {{"n", 1}}), call("refused"), call("echo", {{"n", 2}})}),
                         [&] { (void)backend->close_window("main"); });
  ASSERT_TRUE(backend->create_window(std::move(settings)));
  run({"main"});

  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.window_label, "main");
    EXPECT_EQ(call.document_url, rig->page_url("calls"));
  }
  EXPECT_EQ(calls[1].key, "refused");
  EXPECT_EQ(rig->answers("calls", titles), nlohmann::json::parse(R"([
    {"ok": true, "value": {"n": 1}},
    {"ok": false, "value": "Command refused not allowed by ACL"},
    {"ok": true, "value": {"n": 2}}])"));
}

// A page's window.open reaches the window's hook with the URL asked for; a request the hook
// denies opens no window.
TEST_F(BackendBehaviour, ANewWindowRequestReachesTheHookAndADeniedOneOpensNothing) {
  start();
  std::vector<std::string> requested;
  auto settings = window("main", rig->page("opener", {open_window("https://elsewhere.example/offer")}), [&] {
    // Long enough for a window that should not open to have shown up.
    backend->post_to_ui_after(500ms, [&] { (void)backend->close_window("main"); });
  });
  settings.on_new_window = [&requested](const platform::NewWindowRequest& request) -> platform::NewWindowAnswer {
    requested.push_back(request.url.href());
    return platform::NewWindowDeny{};
  };
  ASSERT_TRUE(backend->create_window(std::move(settings)));
  run({"main"});
  EXPECT_EQ(requested, std::vector<std::string>{"https://elsewhere.example/offer"});
  for (const auto& [event, label] : events) EXPECT_EQ(label, "main") << "no other window was made";
}

// The engine process of a page ends: the window's hook hears of it with the page it showed, and
// the window stays open, its page gone, until it is loaded again.
TEST_F(BackendBehaviour, AnEndedPageProcessIsReportedWithTheWindowsPage) {
  start();
  std::vector<platform::WebProcessEnded> ended;
  auto settings = window("main", rig->page("ending", {}, true), [] {}, "ending");
  settings.on_web_process_ended = [&](const platform::WindowHandle&, const platform::WebProcessEnded& what) {
    ended.push_back(what);
    backend->post_to_ui_after(200ms, [&] { (void)backend->close_window("main"); });
  };
  ASSERT_TRUE(backend->create_window(std::move(settings)));
  run({"main"});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].url, rig->page_url("ending"));
  EXPECT_FALSE(ended[0].reason.empty());
}

// What is in `folder` (file names), and what one of them holds ("" for none).
std::set<std::string> files_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A page's own download needs no click: it is saved in the Download folder given to the backend
// under a safe name no file there has, never where the engine would put it of its own accord.
TEST_F(BackendBehaviour, APagesOwnDownloadIsSavedUnderASafeUnusedNameInTheDownloadFolder) {
  const auto folder = rig->download_folder();
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "report.csv") << "kept";
  start();
  auto settings = window("main", rig->download_page("own", {{".report.csv", "a;b\n"}}), [&] {
    poll(100ms, 100, [&] { return read_file(folder / "report (1).csv") == "a;b\n"; },
         [&] { (void)backend->close_window("main"); });
  });
  ASSERT_TRUE(backend->create_window(std::move(settings)));
  run({"main"});
  EXPECT_EQ(files_in(folder), (std::set<std::string>{"report.csv", "report (1).csv"}));
  EXPECT_EQ(read_file(folder / "report.csv"), "kept") << "a file that was there is never written over";
  EXPECT_EQ(read_file(folder / "report (1).csv"), "a;b\n");
  EXPECT_TRUE(files_in(rig->engine_download_folder()).empty());
}

// A download of another origin that nobody clicked for is refused before anything is written;
// the page's own one after it is saved.
TEST_F(BackendBehaviour, AnotherOriginsDownloadWithoutAClickIsRefusedAndWritesNothing) {
  const auto folder = rig->download_folder();
  start();
  auto settings =
      window("main", rig->download_page("foreign", {{"offer.exe", "MZ", true}, {"fees.csv", "1;2\n"}}), [&] {
        poll(100ms, 100, [&] { return read_file(folder / "fees.csv") == "1;2\n"; }, [&] {
          // Time for a download that should not be written to show up.
          backend->post_to_ui_after(500ms, [&] { (void)backend->close_window("main"); });
        });
      });
  ASSERT_TRUE(backend->create_window(std::move(settings)));
  run({"main"});
  EXPECT_EQ(files_in(folder), std::set<std::string>{"fees.csv"});
  EXPECT_TRUE(files_in(rig->engine_download_folder()).empty());
}

// A window takes so many downloads under way at once; one more is refused and writes nothing.
TEST_F(BackendBehaviour, OneDownloadMoreThanAWindowTakesAtOnceIsRefused) {
  const auto folder = rig->download_folder();
  const std::size_t taken = platform::MAX_DOWNLOADS_AT_ONCE;
  std::vector<PageDownload> downloads;
  for (std::size_t i = 1; i <= taken + 1; ++i) {
    downloads.push_back({"part-" + std::to_string(i) + ".bin", std::string(1024, 'x'), false, true});
  }
  auto under_way = [&](std::size_t i) {
    return rig->written_or_being_written(folder / ("part-" + std::to_string(i) + ".bin"));
  };
  start();
  auto settings = window("main", rig->download_page("at-once", downloads), [&] {
    poll(
        100ms, 100,
        [&] {
          for (std::size_t i = 1; i <= taken; ++i) {
            if (!under_way(i)) return false;
          }
          return true;
        },
        [&] { backend->post_to_ui_after(500ms, [&] { (void)backend->close_window("main"); }); });
  });
  ASSERT_TRUE(backend->create_window(std::move(settings)));
  run({"main"});
  for (std::size_t i = 1; i <= taken; ++i) EXPECT_TRUE(under_way(i)) << "download " << i;
  EXPECT_FALSE(under_way(taken + 1)) << "the one too many";
  EXPECT_TRUE(files_in(rig->engine_download_folder()).empty());
}

}  // namespace
}  // namespace quorvane::behaviour
