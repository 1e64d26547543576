// The Windows shell backend with the stand-in WebView2 runtime (tests/windows/stand_in_runtime):
// a real window with its web view, the scripts before the first page, the bridge both ways and
// the application's own scheme, as the runtime sees them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "platform/bridge/page_relay.h"
#include "platform/folders/folders.h"
#include "platform/win32/default_paper.h"
#include "platform/win32/win32_backend.h"
#include "support/temp_dir.h"
#include "windows/wine_paths.h"

namespace quorvane::platform {
namespace {

constexpr const char* APP_ID = "com.quorvane.backend-test.desktop";
constexpr const char* CLUB = "https://club.example/club";

// The one record of `name` (a call or an event) whose `key` is `value`, or null.
nlohmann::json find_record(const std::vector<nlohmann::json>& records, const std::string& name, const char* key,
                           const nlohmann::json& value) {
  for (const auto& r : records) {
    if ((r.value("call", "") == name || r.value("event", "") == name) && r.contains(key) && r[key] == value) return r;
  }
  return nullptr;
}

// What the page was told (PostWebMessageAsJson), in order.
std::vector<nlohmann::json> page_messages(const std::vector<nlohmann::json>& records) {
  std::vector<nlohmann::json> out;
  for (const auto& r : records) {
    if (r.value("call", "") == "PostWebMessageAsJson") out.push_back(r["message"]);
  }
  return out;
}

class Win32BackendTest : public ::testing::Test {
 protected:
  testing::TempDir work{"quorvane-backend"};
  std::filesystem::path record = work.path() / "stand-in.jsonl";
  std::filesystem::path pages = work.path() / "pages.json";
  std::filesystem::path runtime = work.path() / "runtime";

  void SetUp() override {
    std::filesystem::create_directories(runtime / "EBWebView" / "x64");
    std::filesystem::copy_file(windows::wine_path(QUORVANE_STAND_IN_RUNTIME),
                               runtime / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    windows::set_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtime);
    windows::set_variable(L"QUORVANE_STAND_IN_RECORD", record);
    windows::set_variable(L"QUORVANE_STAND_IN_PAGES", pages);
  }
  void TearDown() override {
    windows::set_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", {});
    windows::set_variable(L"QUORVANE_STAND_IN_RECORD", {});
    windows::set_variable(L"QUORVANE_STAND_IN_PAGES", {});
  }

  void write_pages(const nlohmann::json& actions) { std::ofstream(pages) << actions.dump(); }

  // The Win32 backend, started with the tests' application id and `options` otherwise; null
  // (the case failed) when it did not start.
  std::shared_ptr<ShellBackend> started_backend(BackendOptions options = {}) {
    options.app_id = APP_ID;
    auto backend = win32::make_win32_backend();
    if (auto started = backend->start(options); !started) {
      ADD_FAILURE() << "the backend did not start: " << started.error();
      return nullptr;
    }
    return backend;
  }

  // The stand-in's own account of this test's copy: objects alive, rules broken.
  nlohmann::json stand_in_report() {
    HMODULE module = GetModuleHandleW((runtime / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll").c_str());
    auto report =
        reinterpret_cast<const char* (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "StandInReport")));
    return report != nullptr ? nlohmann::json::parse(report()) : nlohmann::json();
  }
};

TEST_F(Win32BackendTest, AWindowGetsItsWebViewScriptsFirstAndTheBridgeBothWays) {
  // A page script that makes up a token, and a frame's message: neither is a call of the page.
  // A call nested deeper than the bridge reads is answered unread.
  nlohmann::json deep = nlohmann::json::array();
  for (std::size_t i = 0; i < relay::MAX_CALL_DEPTH; ++i) deep = nlohmann::json::array({std::move(deep)});
  auto actions = nlohmann::json::parse(R"({"https://club.example/club": [
    {"call": {"key": "echo", "args": {"n": 1}}},
    {"call": {"key": "plugin:nothing|here"}},
    {"message": {"token": "0123456789abcdef0123456789abcdef", "id": 41, "key": "echo"}},
    {"message": {"token": "taken-from-nowhere", "id": 42, "key": "echo"}, "source": "https://club.example/frame"},
    {"call": {"key": "progress"}},
    {"request": "quorprint://localhost/1"},
    {"request": "quorprint://localhost/2", "fromOtherOrigin": true},
    {"title": "The club"},
    {"close": true}
  ]})");
  auto& club_actions = actions[CLUB];
  club_actions.insert(club_actions.begin() + 2, nlohmann::json{{"call", {{"key", "echo"}, {"args", {{"deep", deep}}}}}});
  write_pages(actions);

  auto backend = started_backend();
  ASSERT_TRUE(backend);
  ASSERT_TRUE(backend->register_uri_scheme("quorprint", [](const SchemeRequest& request) {
    if (request.path == "/1") return SchemeResponse{200, "text/html; charset=utf-8", "<p>receipt</p>"};
    return SchemeResponse{404, "text/plain; charset=utf-8", "Print document not found"};
  }));
  std::vector<PageCall> calls;
  std::weak_ptr<ShellBackend> weak = backend;
  backend->set_page_call_handler([&calls, weak](PageCall call, CommandResolver resolver) {
    calls.push_back(call);
    if (call.key == "echo") {
      resolver.resolve(call.args);
    } else if (call.key == "progress") {
      // From another thread, as a download's progress comes.
      std::thread([weak, call, resolver]() mutable {
        if (auto b = weak.lock()) b->send_channel_message(call.window_label, call.page_life, 7, {{"done", 1}});
        resolver.resolve(nullptr);
      }).join();
    } else {
      resolver.reject("Command " + call.key + " not allowed by ACL");
    }
  });
  backend->add_page_script("window.pageScript = 1;");

  std::vector<std::string> titles;
  WindowSettings settings;
  settings.label = "main";
  settings.content = WindowContent::external(CLUB);
  settings.title = "Quorvane";
  // Wine's screen without a display is 1024 × 768: a size that fits it (the system would
  // shrink a window larger than the screen to the screen).
  settings.inner_size = {900, 600};
  settings.min_inner_size = LogicalSize{800, 500};
  settings.centred = true;
  settings.on_title_changed = [&titles](const WindowHandle&, const std::string& title) { titles.push_back(title); };
  auto window = backend->create_window(std::move(settings));
  ASSERT_TRUE(window) << window.error();

  // The window as a person would find it, looked at from inside the loop.
  struct Seen {
    std::wstring title;
    RECT client{};
    RECT outer{};
    RECT work{};
    POINT minimum{};
    bool icon = false;
    bool visible = false;
  } seen;
  ASSERT_TRUE(backend->post_to_ui([&seen] {
    HWND window = FindWindowW(L"QuorvaneWindow", L"Quorvane");
    if (window == nullptr) return;
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    seen.title = title;
    GetClientRect(window, &seen.client);
    GetWindowRect(window, &seen.outer);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &seen.work, 0);
    MINMAXINFO limits{};
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), GetDpiForWindow(window));
    seen.minimum = {limits.ptMinTrackSize.x - (frame.right - frame.left),
                    limits.ptMinTrackSize.y - (frame.bottom - frame.top)};
    seen.icon = GetClassLongPtrW(window, GCLP_HICON) != 0;
    seen.visible = IsWindowVisible(window) != FALSE;
  }));
  // Never longer than this, whatever happens.
  backend->post_to_ui_after(std::chrono::seconds(30), [&backend] { (void)backend->close_window("main"); });
  backend->run_event_loop();
  EXPECT_FALSE(backend->has_window("main")) << "the page's window.close() closed it, which ended the loop";

  EXPECT_EQ(seen.title, L"Quorvane");
  EXPECT_EQ(seen.client.right - seen.client.left, 900);
  EXPECT_EQ(seen.client.bottom - seen.client.top, 600);
  EXPECT_EQ(seen.minimum.x, 800);
  EXPECT_EQ(seen.minimum.y, 500);
  EXPECT_NEAR(seen.outer.left + seen.outer.right, seen.work.left + seen.work.right, 1) << "centred across";
  EXPECT_NEAR(seen.outer.top + seen.outer.bottom, seen.work.top + seen.work.bottom, 1) << "centred down";
  EXPECT_TRUE(seen.icon) << "the application's icon";
  EXPECT_TRUE(seen.visible);

  const auto records = windows::read_json_lines(record);
  const auto created = find_record(records, "CreateWebViewEnvironmentWithOptionsInternal", "runtimeType", 1);
  ASSERT_FALSE(created.is_null());
  EXPECT_EQ(created["userDataFolder"], (local_data_dir(APP_ID) / "WebView2").string());
  EXPECT_EQ(created["schemes"], nlohmann::json::parse(
                                    R"([{"name":"quorprint","treatAsSecure":true,"hasAuthority":true,"allowedOrigins":[]}])"));
  // The runtime version the declarations are of (SDK 1.0.3719.77), not the oldest one accepted.
  EXPECT_EQ(created["targetCompatibleBrowserVersion"], "144.0.3719.77");
  // The page API, the application's script and the relay, all in before the first page.
  const auto navigated = find_record(records, "Navigate", "uri", CLUB);
  ASSERT_FALSE(navigated.is_null());
  EXPECT_EQ(navigated["scriptsBefore"], 3);

  ASSERT_EQ(calls.size(), 3u) << "the made-up token and the frame never reach the handler";
  EXPECT_EQ(calls[0].key, "echo");
  EXPECT_EQ(calls[0].document_url, CLUB);
  EXPECT_EQ(calls[0].window_label, "main");
  EXPECT_FALSE(calls[0].served_locally);

  const auto told = page_messages(records);
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"quorvane":"answer","id":1,"ok":true,"value":{"n":1}},
    {"quorvane":"answer","id":2,"ok":false,"value":"Command plugin:nothing|here not allowed by ACL"},
    {"quorvane":"answer","id":3,"ok":false,"value":"malformed page call: nested deeper than 64 levels"},
    {"quorvane":"answer","id":41,"ok":false,"value":"Command echo not allowed by ACL"},
    {"quorvane":"channel","channel":7,"message":{"done":1}},
    {"quorvane":"answer","id":4,"ok":true,"value":null}
  ])");
  ASSERT_EQ(told.size(), expected.size()) << nlohmann::json(told).dump(1);
  for (std::size_t i = 0; i < told.size(); ++i) EXPECT_EQ(told[i], expected[i]) << i;

  const auto served = find_record(records, "ResourceResponse", "uri", "quorprint://localhost/1");
  EXPECT_EQ(served["response"], nlohmann::json::parse(
                                    R"({"status":200,"reason":"OK","headers":"Content-Type: text/html; charset=utf-8","body":"<p>receipt</p>"})"));
  // Asked by a frame of another origin: only a filter with request source kinds takes it.
  const auto missing = find_record(records, "ResourceResponse", "uri", "quorprint://localhost/2");
  ASSERT_FALSE(missing.is_null()) << "not filtered";
  EXPECT_EQ(missing["response"]["status"], 404);
  EXPECT_EQ(missing["response"]["body"], "Print document not found");

  EXPECT_NE(std::find(titles.begin(), titles.end(), "The club"), titles.end());

  backend.reset();
  const auto report = stand_in_report();
  EXPECT_EQ(report["live"], nlohmann::json::array()) << report.dump();
  EXPECT_EQ(report["violations"], nlohmann::json::array()) << report.dump();
}

TEST_F(Win32BackendTest, PermissionRequestsKeepTheRuntimesQuestionForTheSiteOnly) {
  // Kinds: 4 notifications, 2 camera, 3 geolocation, 6 clipboard read.
  // The top document asks, a frame of its own origin asks, and frames of other origins ask (the
  // site's own subdomain among them: refused, as on Linux). The runtime names only their origins.
  write_pages(nlohmann::json::parse(R"({"https://club.example/club": [
    {"permission": 4},
    {"permission": 4, "source": "https://club.example/frame/news"},
    {"permission": 2, "source": "https://desk.club.example/photo"},
    {"permission": 3, "source": "https://maps.example/embed"},
    {"permission": 6, "source": "http://club.example/plain"},
    {"close": true}
  ]})"));
  auto backend = started_backend();
  ASSERT_TRUE(backend);
  backend->set_page_call_handler([](PageCall, CommandResolver resolver) { resolver.reject("no"); });
  PermissionPolicy policy;
  policy.may_ask = [](const Url& document) {
    return document.scheme() == "https" &&
           (document.host() == "club.example" || document.host().ends_with(".club.example"));
  };
  backend->set_permission_policy(policy);
  WindowSettings settings;
  settings.label = "main";
  settings.content = WindowContent::external(CLUB);
  settings.inner_size = {900, 600};
  ASSERT_TRUE(backend->create_window(std::move(settings)));
  backend->post_to_ui_after(std::chrono::seconds(30), [&backend] { (void)backend->close_window("main"); });
  backend->run_event_loop();

  const auto records = windows::read_json_lines(record);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"https://club.example/club", "default"},
      {"https://club.example/frame/news", "default"},
      {"https://desk.club.example/photo", "deny"},
      {"https://maps.example/embed", "deny"},
      {"http://club.example/plain", "deny"},
  };
  for (const auto& [uri, state] : expected) {
    const auto request = find_record(records, "PermissionRequested", "uri", uri);
    ASSERT_FALSE(request.is_null()) << uri;
    EXPECT_EQ(request["state"], state) << uri;
  }
  const auto report = stand_in_report();
  EXPECT_EQ(report["violations"], nlohmann::json::array()) << report.dump();
}

// A window that keeps its first document (a print window) cancels the page's own navigations
// once that document has committed: the page stays, and the window's hook hears where it
// tried to go.
TEST_F(Win32BackendTest, AWindowThatKeepsItsFirstDocumentCancelsThePagesNavigations) {
  write_pages(nlohmann::json::parse(R"({"https://club.example/club": [
    {"navigate": "https://foreign.example/receipt"},
    {"navigate": "https://club.example/club?again"},
    {"close": true}
  ]})"));
  auto backend = started_backend();
  ASSERT_TRUE(backend);
  std::vector<std::string> refused, committed;
  WindowSettings settings;
  settings.label = "print-1";
  settings.content = WindowContent::external(CLUB);
  settings.keeps_first_document = true;
  settings.on_navigation_refused = [&refused](const WindowHandle&, const std::string& url) { refused.push_back(url); };
  settings.on_page_load = [&committed](const WindowHandle&, const PageLoadEvent& event) {
    if (event.kind == PageLoadEvent::Kind::Committed) committed.push_back(event.url);
  };
  ASSERT_TRUE(backend->create_window(std::move(settings)));
  backend->post_to_ui_after(std::chrono::seconds(30), [&backend] { (void)backend->close_window("print-1"); });
  backend->run_event_loop();

  EXPECT_EQ(committed, std::vector<std::string>{CLUB});
  EXPECT_EQ(refused, (std::vector<std::string>{"https://foreign.example/receipt", "https://club.example/club?again"}));
  const auto records = windows::read_json_lines(record);
  EXPECT_TRUE(find_record(records, "NavigationCancelled", "uri", "https://foreign.example/receipt").is_object());
  EXPECT_FALSE(find_record(records, "NavigationCompleted", "uri", "https://foreign.example/receipt").is_object());
  backend.reset();
  EXPECT_EQ(stand_in_report()["violations"], nlohmann::json::array());
}

// A page that hangs for longer than the limit is taken as one whose process ended, once; the
// page loaded again goes on.
TEST_F(Win32BackendTest, APageHungPastTheLimitIsTakenAsEndedOnce) {
  write_pages(nlohmann::json::parse(R"({"https://club.example/club": [
    {"hang": 40, "every": 50, "load": 1},
    {"call": {"key": "echo", "args": {"n": 2}}, "load": 2},
    {"close": true, "load": 2}
  ]})"));
  BackendOptions options;
  options.page_unresponsive_limit = std::chrono::milliseconds(400);
  auto backend = started_backend(options);
  ASSERT_TRUE(backend);
  backend->set_page_call_handler([](PageCall call, CommandResolver resolver) { resolver.resolve(call.args); });
  std::vector<WebProcessEnded> ended;
  WindowSettings settings;
  settings.label = "main";
  settings.content = WindowContent::external(CLUB);
  settings.title = "Quorvane";
  settings.inner_size = {800, 500};
  std::weak_ptr<ShellBackend> weak = backend;
  settings.on_web_process_ended = [&ended, weak](const WindowHandle&, const WebProcessEnded& why) {
    ended.push_back(why);
    if (auto b = weak.lock()) (void)b->load_url("main", CLUB);
  };
  ASSERT_TRUE(backend->create_window(std::move(settings)));
  backend->post_to_ui_after(std::chrono::seconds(30), [&backend] { (void)backend->close_window("main"); });
  backend->run_event_loop();

  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].reason, "stopped answering");
  EXPECT_EQ(ended[0].url, CLUB);
  const auto records = windows::read_json_lines(record);
  const auto reports = std::count_if(records.begin(), records.end(), [](const nlohmann::json& r) {
    return r.value("event", "") == "ProcessFailed" && r.value("kind", "") == "unresponsive";
  });
  EXPECT_GE(reports, 8) << "taken as ended only past the limit";
  EXPECT_LT(reports, 40) << "the page loaded again answers";
  const auto told = page_messages(records);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], nlohmann::json::parse(R"({"quorvane":"answer","id":1,"ok":true,"value":{"n":2}})"));
  backend.reset();
  EXPECT_EQ(stand_in_report()["violations"], nlohmann::json::array());
}

// The default printer's paper length, from what its driver says (DEVMODE, DeviceCapabilities).
TEST(DefaultPrinterPaper, TheLengthIsTheDevmodesOwnElseThatOfThePaperItNames) {
  const std::vector<std::pair<WORD, POINT>> papers = {{DMPAPER_A4, {2100, 2970}}, {DMPAPER_LETTER, {2159, 2794}}};
  struct Case {
    const char* what;
    win32::PrinterPaperFacts facts;
    std::optional<double> length_mm;
  };
  const Case cases[] = {
      {"a length of its own", {DM_PAPERLENGTH | DM_PAPERSIZE, DMPAPER_A4, 1500, papers}, 150.0},
      {"a paper it names", {DM_PAPERSIZE, DMPAPER_LETTER, 0, papers}, 279.4},
      {"a zero length, a paper it names", {DM_PAPERLENGTH | DM_PAPERSIZE, DMPAPER_A4, 0, papers}, 297.0},
      {"a paper the driver does not offer", {DM_PAPERSIZE, DMPAPER_A3, 0, papers}, std::nullopt},
      {"neither", {0, DMPAPER_A4, 2970, papers}, std::nullopt},
      {"a length past the largest paper", {DM_PAPERLENGTH, 0, 20000, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto length = win32::paper_length_mm(c.facts);
    ASSERT_EQ(length.has_value(), c.length_mm.has_value()) << c.what;
    if (length) {
      EXPECT_NEAR(*length, *c.length_mm, 1e-9) << c.what;
    }
  }
}

// A page's paper fitted to the printer's: as every backend chooses (a named paper within a
// millimetre, upright or across, else a size of its own inside the driver's range), else the
// printer's own paper, refused.
TEST(DefaultPrinterPaper, APaperIsFittedToThePrintersPapersOrLeftToThePrinter) {
  win32::PrinterPaperFacts a4_only{DM_PAPERSIZE, DMPAPER_A4, 0, {{DMPAPER_A4, {2100, 2970}}}, POINT{2100, 2970},
                                   POINT{2100, 2970}, "Office"};
  // A roll: one paper of its own, and lengths from 50 mm to 3 m at 80 mm wide.
  win32::PrinterPaperFacts roll{DM_PAPERSIZE, 256, 0, {{256, {800, 2970}}}, POINT{800, 500}, POINT{800, 30000}, "Till"};
  win32::PrinterPaperFacts no_papers{DM_PAPERSIZE, DMPAPER_A4, 0, {}, std::nullopt, std::nullopt, "Unknown"};
  struct Case {
    const char* what;
    const win32::PrinterPaperFacts* printer;
    PaperSize asked;
    std::optional<PaperSize> sheet;  // none: the printer's own paper
    PrintOrientation orientation;
    bool refused;
  };
  const Case cases[] = {
      {"A4 on A4", &a4_only, {210, 297.0}, PaperSize{210, 297.0}, PrintOrientation::Portrait, false},
      {"within a millimetre of A4", &a4_only, {209.4, 297.8}, PaperSize{210, 297.0}, PrintOrientation::Portrait, false},
      {"A4 across", &a4_only, {297, 210.0}, PaperSize{210, 297.0}, PrintOrientation::Landscape, false},
      {"a receipt on an A4-only printer", &a4_only, {80, 200.0}, std::nullopt, PrintOrientation::Portrait, true},
      {"a width alone on an A4-only printer", &a4_only, {80, std::nullopt}, std::nullopt, PrintOrientation::Portrait,
       true},
      {"a width alone on A4's own width", &a4_only, {210, std::nullopt}, PaperSize{210, 297.0},
       PrintOrientation::Portrait, false},
      {"a receipt on the roll", &roll, {80, 200.0}, PaperSize{80, 200.0}, PrintOrientation::Portrait, false},
      {"a receipt across the roll", &roll, {200, 80.0}, PaperSize{80, 200.0}, PrintOrientation::Landscape, false},
      {"wider than the roll", &roll, {100, 200.0}, std::nullopt, PrintOrientation::Portrait, true},
      {"a driver that names no papers: as asked", &no_papers, {80, 200.0}, PaperSize{80, 200.0},
       PrintOrientation::Portrait, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageSetup page;
    page.paper = c.asked;
    page.margins = PageMargins{};
    const auto fitted = win32::page_for_printer(page, *c.printer);
    EXPECT_EQ(fitted.paper_refused, c.refused);
    ASSERT_EQ(fitted.page.paper.has_value(), c.sheet.has_value());
    if (c.sheet) {
      EXPECT_NEAR(fitted.page.paper->width_mm, c.sheet->width_mm, 1e-9);
      ASSERT_TRUE(fitted.page.paper->height_mm.has_value());
      EXPECT_NEAR(*fitted.page.paper->height_mm, *c.sheet->height_mm, 1e-9);
    }
    EXPECT_EQ(fitted.page.orientation, c.orientation);
    EXPECT_TRUE(fitted.page.margins.has_value()) << "the page keeps its margins";
  }
  // The printer's own paper is left as it is.
  EXPECT_FALSE(win32::page_for_printer(PageSetup{}, a4_only).page.paper.has_value());
}

}  // namespace
}  // namespace quorvane::platform
