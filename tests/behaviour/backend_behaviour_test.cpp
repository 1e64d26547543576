// What every backend must do for the core, shown on the backend the build has (GTK under Xvfb,
// Win32 under Wine with the stand-in runtime): one source, one list of cases for every backend.
// A case one backend cannot show is skipped there with the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <variant>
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
// the window stays open, its page gone, until it is loaded again. What the ended page had asked
// is never answered into the page loaded in its place, even when its answer comes after.
TEST_F(BackendBehaviour, AnEndedPageProcessIsReportedWithTheWindowsPage) {
  start();
  std::vector<platform::PageCall> calls;
  std::vector<platform::CommandResolver> unanswered;
  backend->set_page_call_handler([&](platform::PageCall call, platform::CommandResolver resolver) {
    calls.push_back(call);
    unanswered.push_back(std::move(resolver));
    if (unanswered.size() < 2) return;
    // The page loaded again has called: the ended page's call is answered first, then its own.
    unanswered[0].resolve("to the ended page");
    unanswered[1].resolve("to the page loaded again");
    poll(100ms, 50, [&] { return !rig->answers("ending", titles).empty(); },
         [&] { backend->post_to_ui_after(200ms, [&] { (void)backend->close_window("main"); }); });
  });
  std::vector<platform::WebProcessEnded> ended;
  auto settings = window("main", rig->page_calling_then_ending("ending", "hold"), [] {}, "ending");
  settings.on_web_process_ended = [&](const platform::WindowHandle& window, const platform::WebProcessEnded& what) {
    ended.push_back(what);
    (void)window.load(what.url);
  };
  ASSERT_TRUE(backend->create_window(std::move(settings)));
  run({"main"});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].url, rig->page_url("ending"));
  EXPECT_FALSE(ended[0].reason.empty());
  ASSERT_EQ(calls.size(), 2u) << "the ended page's call and the one of the page loaded again";
  EXPECT_NE(calls[0].page_life, calls[1].page_life);
  EXPECT_EQ(rig->answers("ending", titles), nlohmann::json::parse(R"([{"ok": true, "value": "to the page loaded again"}])"));
}

// A reload key asks the window's reload hook once however long it is held (its repeats ask
// nothing), and one the hook leaves to the engine loads the page again, once.
TEST_F(BackendBehaviour, AHeldReloadKeyAsksTheReloadHookOnceAndOneItLeavesReloadsThePage) {
  start();
  int asked = 0;
  int committed = 0;
  auto settings = window(
      "main", rig->page_holding_f5("held", 3),
      [&] {
        poll(
            100ms, 100, [&] { return committed >= 2; },
            // Long enough for a reload of a repeat to have come as well.
            [&] { backend->post_to_ui_after(500ms, [&] { (void)backend->close_window("main"); }); });
      },
      "held");
  settings.on_reload_requested = [&](const platform::WindowHandle&) {
    ++asked;
    return false;
  };
  settings.on_page_load = [&](const platform::WindowHandle&, const platform::PageLoadEvent& event) {
    if (event.kind == platform::PageLoadEvent::Kind::Committed) ++committed;
  };
  ASSERT_TRUE(backend->create_window(std::move(settings)));
  run({"main"});
  EXPECT_EQ(asked, 1) << "the first press only";
  EXPECT_EQ(committed, 2) << "the first load and one reload";
}

// ---- permission requests ----

using Asker = BackendRig::Asker;

// The program's policy over answers kept in the case's own folder, with the rig's camera pages.
class PermissionBehaviour : public BackendBehaviour {
 protected:
  std::shared_ptr<platform::PermissionStore> kept =
      std::make_shared<platform::PermissionStore>(work.path() / "permissions.json");
  std::vector<std::string> questions;

  std::string site() const { return platform::Url::parse(rig->camera_page_url("any"))->origin(); }

  // The rig's secure site may be asked, but for the documents in `not_asked`.
  void give_policy(std::set<std::string> not_asked = {}) {
    backend->set_permission_policy(platform::make_permission_policy(
        [site = site(), not_asked](const platform::Url& document) {
          return document.origin() == site && !not_asked.contains(document.href());
        },
        kept));
  }

  // Shows the camera page `name` until it is done, answering the shell's questions with
  // `allow` as they come; how each request ended.
  std::vector<std::string> run_camera_page(const std::string& name, const std::vector<Asker>& askers,
                                           bool allow = false) {
    bool done = false;
    const auto hear_questions = [this, allow] {
      for (auto& text : rig->answer_questions(allow)) questions.push_back(std::move(text));
    };
    EXPECT_TRUE(backend->create_window(window("main", rig->camera_page(name, askers), [&done] { done = true; })));
    poll(
        100ms, 400,
        [&] {
          hear_questions();
          return done;
        },
        [this] { (void)backend->close_window("main"); });
    run({"main"});
    hear_questions();
    return rig->camera_outcomes(name, titles);
  }
};

TEST_F(PermissionBehaviour, AKeptAllowIsGrantedWithoutAQuestion) {
  start();
  ASSERT_TRUE(kept->remember(site(), {platform::PermissionKind::Camera}, true));
  give_policy();
  EXPECT_EQ(run_camera_page("kept-allow", {Asker::TopDocument}), std::vector<std::string>{"allowed"});
  EXPECT_EQ(questions, std::vector<std::string>{});
}

TEST_F(PermissionBehaviour, AKeptDenyIsRefusedWithoutAQuestion) {
  start();
  ASSERT_TRUE(kept->remember(site(), {platform::PermissionKind::Camera}, false));
  give_policy();
  EXPECT_EQ(run_camera_page("kept-deny", {Asker::TopDocument}), std::vector<std::string>{"refused"});
  EXPECT_EQ(questions, std::vector<std::string>{});
}

// Not even an answer kept for its origin holds for a document the policy may not ask.
TEST_F(PermissionBehaviour, ADocumentThePolicyMayNotAskIsRefusedWithoutAQuestion) {
  start();
  ASSERT_TRUE(kept->remember(site(), {platform::PermissionKind::Camera}, true));
  give_policy({rig->camera_page_url("not-asked")});
  EXPECT_EQ(run_camera_page("not-asked", {Asker::TopDocument}), std::vector<std::string>{"refused"});
  EXPECT_EQ(questions, std::vector<std::string>{});
}

// A frame of the top document's origin shares its answers; one of another origin is refused,
// though the top document's origin is allowed.
TEST_F(PermissionBehaviour, AFrameOfAnotherOriginIsRefusedWithoutAQuestion) {
  start();
  ASSERT_TRUE(kept->remember(site(), {platform::PermissionKind::Camera}, true));
  give_policy();
  EXPECT_EQ(run_camera_page("frames", {Asker::FrameOfItsOrigin, Asker::FrameOfAnotherOrigin}),
            (std::vector<std::string>{"allowed", "refused"}));
  EXPECT_EQ(questions, std::vector<std::string>{});
}

// Nothing kept: the site's top document is asked (the shell's question, or the engine's own),
// a frame of another origin still is not.
TEST_F(PermissionBehaviour, ARequestNothingIsKeptForIsPutToThePerson) {
  start();
  give_policy();
  const auto outcomes = run_camera_page("asked", {Asker::FrameOfAnotherOrigin, Asker::TopDocument});
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0], "refused");
  ASSERT_EQ(questions.size(), 1u);
  if (rig->shell_asks()) {
    EXPECT_EQ(questions[0], platform::permission_question(*platform::Url::parse(rig->camera_page_url("asked")),
                                                          {platform::PermissionKind::Camera}));
    EXPECT_EQ(outcomes[1], "refused") << "answered Don't allow";
  } else {
    EXPECT_EQ(outcomes[1], "asked");
  }
}

TEST_F(PermissionBehaviour, TheAnswerToTheShellsQuestionIsKeptAndAskedNoMore) {
  if (!rig->shell_asks()) {
    GTEST_SKIP() << "the runtime puts its own question and keeps its own answers; the shell hears none of them";
  }
  start();
  give_policy();
  EXPECT_EQ(run_camera_page("answered", {Asker::TopDocument, Asker::TopDocument}, true),
            (std::vector<std::string>{"allowed", "allowed"}));
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_EQ(kept->answer(site(), platform::PermissionKind::Camera), true);
}

// A print of the window's document through the backend's print adapter, once its page is done;
// the window closes once the print has been answered (or did not start).
struct PrintSeen {
  std::optional<platform::PrintStart> start;
  std::optional<platform::PrintCompletion> completion;
};

void print_then_close(ShellBackend& backend, BackendRig& rig, const std::string& label, PrintSeen& seen) {
  backend.with_native_webview(label, [&backend, &rig, label, &seen](Result<platform::NativeWebView*> native) {
    const auto close = [&backend, label] {
      backend.post_to_ui_after(0ms, [&backend, label] { (void)backend.close_window(label); });
    };
    if (!native) {
      ADD_FAILURE() << "no web view: " << native.error();
      close();
      return;
    }
    auto adapter = rig.print_adapter(**native);
    platform::PrintRequest request;  // the printer's own paper
    request.on_completed = [&seen, close](platform::PrintCompletion completion) {
      seen.completion = std::move(completion);
      close();
    };
    seen.start = adapter->print(std::move(request));
    if (!std::holds_alternative<platform::PrintStarted>(*seen.start)) close();
  });
}

std::string describe(const PrintSeen& seen) {
  if (!seen.start) return "never asked";
  if (const auto* refused = std::get_if<platform::PrintNotStarted>(&*seen.start)) return "not started: " + refused->why;
  if (!seen.completion) return "started, never answered";
  const auto& c = *seen.completion;
  return "status " + std::to_string(c.status) + (c.error ? ", error " + c.error->display : "") +
         (c.withdrawn ? ", withdrawn" : "") + ", printer '" + c.printer + "', detail '" + c.detail + "'";
}

TEST_F(BackendBehaviour, APrintWithoutADefaultPrinterIsAnsweredPrinterUnavailable) {
  rig->without_default_printer();
  start();
  PrintSeen seen;
  ASSERT_TRUE(backend->create_window(window("main", rig->page("print-nowhere", {}),
                                            [&] { print_then_close(*backend, *rig, "main", seen); })));
  run({"main"});
  ASSERT_TRUE(seen.completion) << describe(seen);
  EXPECT_FALSE(seen.completion->error) << describe(seen);
  EXPECT_FALSE(seen.completion->withdrawn) << describe(seen);
  EXPECT_EQ(seen.completion->status, platform::PRINT_STATUS_PRINTER_UNAVAILABLE) << describe(seen);
}

TEST_F(BackendBehaviour, APrintOnAWorkingPrinterSucceedsNamingThePrinter) {
  const std::string printer = rig->with_working_printer();
  start();
  PrintSeen seen;
  ASSERT_TRUE(backend->create_window(window("main", rig->page("print-here", {}),
                                            [&] { print_then_close(*backend, *rig, "main", seen); })));
  run({"main"});
  ASSERT_TRUE(seen.completion) << describe(seen);
  EXPECT_FALSE(seen.completion->error) << describe(seen);
  EXPECT_FALSE(seen.completion->withdrawn) << describe(seen);
  EXPECT_EQ(seen.completion->status, platform::PRINT_STATUS_SUCCEEDED) << describe(seen);
  EXPECT_EQ(seen.completion->printer, printer) << describe(seen);
  ASSERT_TRUE(std::holds_alternative<platform::PrintStarted>(*seen.start));
  EXPECT_TRUE(std::get<platform::PrintStarted>(*seen.start).applied.all()) << "the printer's own paper is no refusal";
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
