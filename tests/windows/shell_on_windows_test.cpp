// Quorvane.exe itself with the stand-in WebView2 runtime: the main window as a person finds it
// (its icon is the class's, which Wine shows no other process: the backend's own test sees it),
// the club page loaded after the bridge's scripts, real page commands answered through the
// access table, the print scheme, the start-up record, and a normal end with the window.
#include <windows.h>
#include <winspool.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <thread>
#include <tuple>

#include "platform/folders/folders.h"
#include "platform/win32/default_paper.h"
#include "support/temp_dir.h"
#include "windows/scoped_default_printer.h"
#include "windows/wine_paths.h"

namespace quorvane::windows {
namespace {

using namespace std::chrono_literals;

constexpr const char* START_URL = "https://localhost:47831/club";

template <class Done>
bool eventually(Done done, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The shell's top-level windows of `process`, by title.
std::map<std::wstring, HWND> windows_of(DWORD process) {
  struct Search {
    DWORD process;
    std::map<std::wstring, HWND> found;
  } search{process, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        wchar_t title[128] = {};
        GetClassNameW(window, name, 64);
        GetWindowTextW(window, title, 128);
        if (owner == s->process && std::wstring(name) == L"QuorvaneWindow") s->found[title] = window;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The main window of `process` (a print window's title is "Quorvane — Print").
HWND window_of(DWORD process) {
  const auto windows = windows_of(process);
  const auto main = windows.find(L"Quorvane");
  return main != windows.end() ? main->second : nullptr;
}

// The records of one kind of event, in order.
std::vector<nlohmann::json> events_of(const std::vector<nlohmann::json>& records, const char* event) {
  std::vector<nlohmann::json> out;
  for (const auto& r : records) {
    if (r.value("event", "") == event) out.push_back(r);
  }
  return out;
}

// The desktop's handler of URLs of `scheme` is the recording program while this lives. Wine
// reads the machine's classes before the user's for the schemes it has handlers of its own for
// (https: the host's browser), so the machine's entry is replaced, and put back afterwards.
class ScopedUrlHandler {
 public:
  explicit ScopedUrlHandler(const std::wstring& scheme)
      : key_(L"Software\\Classes\\" + scheme), command_key_(key_ + L"\\shell\\open\\command") {
    wchar_t old[1024] = {};
    DWORD size = sizeof(old);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, command_key_.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, old, &size) ==
        ERROR_SUCCESS) {
      old_command_ = old;
    }
    const std::wstring command = L"\"" + wine_path(QUORVANE_RECORDER).wstring() + L"\" \"%1\"";
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key_.c_str(), L"URL Protocol", REG_SZ, L"", sizeof(wchar_t));
    set_command(command);
  }
  ~ScopedUrlHandler() {
    if (old_command_) {
      set_command(*old_command_);
    } else {
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    }
  }

 private:
  void set_command(const std::wstring& command) {
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, command_key_.c_str(), nullptr, REG_SZ, command.c_str(),
                    static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  }
  std::wstring key_;
  std::wstring command_key_;
  std::optional<std::wstring> old_command_;
};



class ShellOnWindowsTest : public ::testing::Test {
 protected:
  testing::TempDir work{"quorvane-shell"};
  std::filesystem::path record = work.path() / "stand-in.jsonl";
  std::filesystem::path pages = work.path() / "pages.json";
  std::filesystem::path runtime = work.path() / "runtime";
  PROCESS_INFORMATION process{};

  void SetUp() override {
    std::filesystem::create_directories(runtime / "EBWebView" / "x64");
    std::filesystem::copy_file(wine_path(QUORVANE_STAND_IN_RUNTIME),
                               runtime / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    set_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtime);
    set_variable(L"QUORVANE_STAND_IN_RECORD", record);
    set_variable(L"QUORVANE_STAND_IN_PAGES", pages);
    // Each test's shell opens where the shell opens without a saved state.
    std::filesystem::remove(state_file());
  }
  void TearDown() override {
    std::filesystem::remove(state_file());
    if (process.hProcess != nullptr) {
      if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 1);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
    set_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", {});
    RegDeleteKeyExW(HKEY_CURRENT_USER, CLIENT_STATE, KEY_WOW64_32KEY, 0);
    set_variable(L"QUORVANE_STAND_IN_RECORD", {});
    set_variable(L"QUORVANE_STAND_IN_PAGES", {});
    for (const wchar_t* name : {L"QUORVANE_STAND_IN_ENVIRONMENT_FAILURES", L"WEBVIEW2_USER_DATA_FOLDER",
                                L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"QUORVANE_STAND_IN_CONTROLLER_FAILURES",
                                L"QUORVANE_STAND_IN_CLOSE_DURING_CREATION"}) {
      set_variable(name, {});
    }
  }

  // A runtime installed for this user (its client state, as its updater records it) in a
  // folder of `version`, holding the stand-in; the environment no longer names one.
  static constexpr const wchar_t* CLIENT_STATE =
      L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  std::filesystem::path install_runtime(const std::string& version) {
    const auto folder = work.path() / "EdgeWebView" / version;
    std::filesystem::create_directories(folder / "EBWebView" / "x64");
    std::filesystem::copy_file(wine_path(QUORVANE_STAND_IN_RUNTIME), folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    return folder;
  }
  void use_installed_runtime(const std::filesystem::path& folder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, CLIENT_STATE, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring text = folder.wstring();
    RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    set_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", {});
  }

  std::filesystem::path state_file() const { return platform::config_dir(QUORVANE_APP_ID) / ".window-state.json"; }
  std::filesystem::path log_file() const { return platform::local_data_dir(QUORVANE_APP_ID) / "logs" / "Quorvane.log"; }

  // What the page was told, by call number.
  static std::map<std::uint64_t, nlohmann::json> answers(const std::vector<nlohmann::json>& records) {
    std::map<std::uint64_t, nlohmann::json> out;
    for (const auto& r : records) {
      if (r.value("call", "") == "PostWebMessageAsJson" && r["message"].value("quorvane", "") == "answer") {
        out[r["message"]["id"].get<std::uint64_t>()] = r["message"];
      }
    }
    return out;
  }

  // Runs the shell on the page `actions` until the page has `expected` answers, then closes its
  // window; the stand-in's record.
  std::vector<nlohmann::json> run_until_answered(const std::string& actions, std::size_t expected) {
    // The club page's actions only: print windows and pop-ups do nothing of their own.
    std::ofstream(pages) << R"({")" << START_URL << R"(": )" << actions << "}";
    std::filesystem::remove(log_file());
    std::filesystem::remove(record);  // each run's own: an earlier run's answers are not this one's
    start_shell();
    std::vector<nlohmann::json> records;
    EXPECT_TRUE(eventually([&] {
      records = read_json_lines(record);
      return answers(records).size() >= expected;
    })) << "answered: " << answers(records).size();
    HWND window = nullptr;
    EXPECT_TRUE(eventually([&] { return (window = window_of(process.dwProcessId)) != nullptr; }));
    close_shell(window);
    return read_json_lines(record);
  }

  // Runs the shell on the pages `pages_json` (the whole page file) until `done` holds for the
  // stand-in's record (or 60 s passed, as a failure), then closes every window of it; the
  // record and the log.
  // `linger`: how long the shell goes on after that.
  std::pair<std::vector<nlohmann::json>, std::string> run_until(
      const std::string& pages_json, const std::function<bool(const std::vector<nlohmann::json>&)>& done,
      std::chrono::seconds linger = 0s) {
    std::ofstream(pages, std::ios::trunc) << pages_json;
    std::filesystem::remove(log_file());
    std::filesystem::remove(record);
    start_shell();
    std::vector<nlohmann::json> records;
    EXPECT_TRUE(eventually([&] { return done(records = read_json_lines(record)); })) << records.size() << " records";
    std::this_thread::sleep_for(linger);
    HWND window = nullptr;
    EXPECT_TRUE(eventually([&] { return (window = window_of(process.dwProcessId)) != nullptr; }));
    for (const auto& [title, each] : windows_of(process.dwProcessId)) {
      if (each != window) PostMessageW(each, WM_CLOSE, 0, 0);
    }
    close_shell(window);
    return {read_json_lines(record), testing::read_text_file(log_file())};
  }

  // Runs the shell on the page `actions` until the desktop's handler has left `handled_file`
  // (or 20 s passed) and the shell still has only its main window, then closes it.
  std::vector<nlohmann::json> run_until_opened(const std::string& actions, const std::filesystem::path& handled_file) {
    std::ofstream(pages) << R"({")" << START_URL << R"(": )" << actions << "}";
    std::filesystem::remove(record);
    start_shell();
    (void)wait_for_record(handled_file);
    HWND window = nullptr;
    EXPECT_TRUE(eventually([&] { return (window = window_of(process.dwProcessId)) != nullptr; }));
    EXPECT_EQ(windows_of(process.dwProcessId).size(), 1u) << "a window was opened";
    close_shell(window);
    return read_json_lines(record);
  }

  // Closes the shell's main window (when it has one) as a person would, and waits for the
  // shell to end (ending it after 30 s, as a failure).
  void close_shell(HWND window) {
    if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "still running";
      TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    process = {};
  }

  void start_shell() { ASSERT_TRUE(launch_shell(process)); }

  // Starts the shell on the club page, which does nothing of its own, and waits for its main
  // window and the first lines of a fresh log; the window (nothing, as a failure, when either
  // did not come).
  HWND start_on_idle_club_page() {
    std::ofstream(pages) << R"({"https://localhost:47831/club": []})";
    std::filesystem::remove(log_file());
    start_shell();
    HWND window = nullptr;
    if (!eventually([&] { return (window = window_of(process.dwProcessId)) != nullptr; })) {
      ADD_FAILURE() << "the shell opened no window";
      return nullptr;
    }
    if (!eventually([&] { return !testing::read_text_file(log_file()).empty(); }, 30s)) {
      ADD_FAILURE() << "the shell wrote no log";
      return nullptr;
    }
    return window;
  }

  // Waits up to 30 s for the shell to end on its own: its exit status, nothing while it is still
  // running (or when its status cannot be read).
  std::optional<DWORD> wait_for_exit_status() {
    DWORD status = 0;
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.hProcess, &status)) {
      return std::nullopt;
    }
    return status;
  }

  // How a second start of the shell, beside the running one, went.
  struct SecondStart {
    bool ended = false;            // within the time it was given
    DWORD status = ~DWORD{0};      // its exit status; neither 0 nor 1 when it cannot be read
    std::chrono::steady_clock::duration took{};
  };
  // Starts the shell a second time and waits up to `limit` for it to end (ending it then).
  SecondStart start_second_copy(std::chrono::milliseconds limit) {
    SecondStart result;
    PROCESS_INFORMATION second{};
    const auto started = std::chrono::steady_clock::now();
    if (!launch_shell(second)) {
      ADD_FAILURE() << "the second copy could not be started";
      return result;
    }
    result.ended = WaitForSingleObject(second.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    result.took = std::chrono::steady_clock::now() - started;
    GetExitCodeProcess(second.hProcess, &result.status);
    if (!result.ended) TerminateProcess(second.hProcess, 1);
    CloseHandle(second.hProcess);
    CloseHandle(second.hThread);
    return result;
  }

 private:
  static bool launch_shell(PROCESS_INFORMATION& started) {
    std::wstring command = L"\"" + wine_path(QUORVANE_EXECUTABLE).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    return CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started) !=
           FALSE;
  }
};

TEST_F(ShellOnWindowsTest, TheClubPageOpensWithItsBridgeAndTheShellEndsWithItsWindow) {
  std::ofstream(pages) << R"({"https://localhost:47831/club": [
    {"call": {"key": "open_external", "args": {"url": "ftp://files.example/x"}}},
    {"call": {"key": "plugin:nothing|here"}},
    {"request": "quorprint://localhost/4242"}
  ]})";
  start_shell();

  std::vector<nlohmann::json> records;
  ASSERT_TRUE(eventually([&] {
    records = read_json_lines(record);
    return !records.empty() && records.back().value("event", "") == "ResourceResponse";
  })) << "the page's three steps were not all answered";

  HWND window = nullptr;
  ASSERT_TRUE(eventually([&] { return (window = window_of(process.dwProcessId)) != nullptr; }));
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  EXPECT_STREQ(title, L"Quorvane");
  EXPECT_TRUE(IsWindowVisible(window));
  // Made as small as it goes: its minimum inner size.
  SetWindowPos(window, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client{};
  ASSERT_TRUE(eventually([&] {
    GetClientRect(window, &client);
    return client.right - client.left == 1024;
  }, 10s)) << client.right - client.left;
  EXPECT_EQ(client.bottom - client.top, 720);

  // The scripts were all in before the club page was asked for.
  std::size_t scripts = 0;
  nlohmann::json navigated;
  for (const auto& r : records) {
    if (r.value("call", "") == "AddScriptToExecuteOnDocumentCreated") ++scripts;
    if (r.value("call", "") == "Navigate" && navigated.is_null()) navigated = r;
  }
  ASSERT_FALSE(navigated.is_null());
  EXPECT_EQ(navigated["uri"], START_URL);
  EXPECT_GE(scripts, 2u);
  EXPECT_EQ(navigated["scriptsBefore"], scripts);

  std::vector<nlohmann::json> told;
  for (const auto& r : records) {
    if (r.value("call", "") == "PostWebMessageAsJson") told.push_back(r["message"]);
  }
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], nlohmann::json::parse(
                         R"({"quorvane":"answer","id":1,"ok":false,"value":"Blocked external URL: ftp://files.example/x"})"));
  EXPECT_EQ(told[1], nlohmann::json::parse(
                         R"({"quorvane":"answer","id":2,"ok":false,"value":"Command plugin:nothing|here not allowed by ACL"})"));
  EXPECT_EQ(records.back()["response"]["status"], 404);
  EXPECT_EQ(records.back()["response"]["body"], "Print document not found");

  // Closed as a person closes it: the shell ends, and says it started in its log.
  PostMessageW(window, WM_CLOSE, 0, 0);
  const auto status = wait_for_exit_status();
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(*status, 0u);
  EXPECT_NE(testing::read_text_file(log_file()).find(std::string("desktop shell starting at ") + START_URL),
            std::string::npos);
}

// The URIs of the navigations the shell asked for, in order.
std::vector<std::string> navigations_of(const std::vector<nlohmann::json>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    if (r.value("call", "") == "Navigate") out.push_back(r["uri"]);
  }
  return out;
}

// The answer the shell gave to a document or resource request of `uri_start`, or null.
nlohmann::json served(const std::vector<nlohmann::json>& records, const std::string& uri_start) {
  for (const auto& r : records) {
    if (r.value("event", "") == "ResourceResponse" && r["uri"].get<std::string>().rfind(uri_start, 0) == 0) return r;
  }
  return nullptr;
}

bool has_event(const std::vector<nlohmann::json>& records, const char* event, const std::string& uri_start) {
  for (const auto& r : records) {
    if (r.value("event", "") == event && r.value("uri", "").rfind(uri_start, 0) == 0) return true;
  }
  return false;
}

constexpr const char* DESK_PAGE = "quorprint://localhost/desk/unreachable";

TEST_F(ShellOnWindowsTest, ASitePageWithAnErrorStatusStaysAndOnlyANetworkFailureShowsTheDesksPage) {
  // The runtime's IsSuccess is false for each of these; only the last is an outage.
  const std::string calls_bridge = R"([{"call": {"key": "open_external", "args": {"url": "ftp://x.example/"}}}])";
  struct Case {
    const char* name;
    std::string club;  // the club page's entry in the page file
    bool outage;
  };
  const Case cases[] = {
      {"404", R"({"httpStatus": 404, "actions": )" + calls_bridge + "}", false},
      {"503", R"({"httpStatus": 503, "actions": )" + calls_bridge + "}", false},
      {"a download", R"([{"navigate": "https://localhost:47831/export.csv"}, )" + calls_bridge.substr(1), false},
      {"cannot connect", R"({"webError": 12})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = R"({"https://localhost:47831/club": )" + c.club +
                             R"(, "https://localhost:47831/export.csv": {"download": true}})";
    // Shown: the desk's page was served, or the site's page called the bridge; then a while
    // longer, for a failure the shell would wrongly take for an outage to show.
    auto [records, log] = run_until(
        file,
        [&](const std::vector<nlohmann::json>& seen) {
          return c.outage ? !served(seen, DESK_PAGE).is_null() : !answers(seen).empty();
        },
        c.outage ? 0s : 2s);
    const auto asked = navigations_of(records);
    const bool desk_page =
        std::any_of(asked.begin(), asked.end(), [](const std::string& u) { return u.rfind(DESK_PAGE, 0) == 0; });
    EXPECT_EQ(desk_page, c.outage) << nlohmann::json(asked).dump();
    EXPECT_EQ(log.find("cannot reach") != std::string::npos, c.outage) << log;
    if (c.outage) {
      // The desk's page is the shell's own document: asked of its handler, and answered.
      EXPECT_EQ(served(records, DESK_PAGE)["response"]["status"], 200);
      EXPECT_NE(log.find("window main cannot reach https://localhost:47831/club"), std::string::npos) << log;
    } else {
      EXPECT_EQ(answers(records)[1]["value"], "Blocked external URL: ftp://x.example/");
    }
  }
}

TEST_F(ShellOnWindowsTest, HandedOverWebViewsServeTheShellsDocumentsAndKeepTheSitesErrorPages) {
  // A detail window whose page answers 404 (it stays), one whose site cannot be reached (its
  // desk page loads), and a print pop-up whose document asks for a print document.
  auto [records, log] = run_until(R"({
    "https://localhost:47831/club": [
      {"open": "https://localhost:47831/members/7"},
      {"open": "https://localhost:47831/members/8"},
      {"open": "", "features": {"width": 500, "height": 400}}
    ],
    "https://localhost:47831/members/7": {"httpStatus": 404, "actions": [
      {"call": {"key": "open_external", "args": {"url": "ftp://files.example/y"}}}
    ]},
    "https://localhost:47831/members/8": {"webError": 12},
    "about:blank": [{"request": "quorprint://localhost/desk/icon.png"}]
  })", [](const std::vector<nlohmann::json>& seen) {
    return !answers(seen).empty() && !served(seen, DESK_PAGE).is_null() &&
           (has_event(seen, "ResourceResponse", "quorprint://localhost/desk/icon.png") ||
            has_event(seen, "ResourceNotFiltered", "quorprint://localhost/desk/icon.png"));
  });
  // The 404 page is the site's: it reaches the bridge, and no outage is recorded for it.
  EXPECT_EQ(answers(records)[1]["value"], "Blocked external URL: ftp://files.example/y");
  EXPECT_EQ(log.find("cannot reach https://localhost:47831/members/7"), std::string::npos) << log;
  EXPECT_NE(log.find("cannot reach https://localhost:47831/members/8"), std::string::npos) << log;
  // The detail window's desk page and the pop-up's request reach the shell's handler.
  const auto desk = served(records, DESK_PAGE);
  ASSERT_FALSE(desk.is_null());
  EXPECT_NE(desk["uri"].get<std::string>().find("members%2F8"), std::string::npos) << desk.dump();
  EXPECT_EQ(desk["response"]["status"], 200);
  const auto icon = served(records, "quorprint://localhost/desk/icon.png");
  ASSERT_FALSE(icon.is_null()) << "the print pop-up's request was not filtered";
  EXPECT_EQ(icon["response"]["status"], 200);
  // Each handed-over web view got its filters after put_NewWindow (those before are dropped).
  for (const auto& r : events_of(records, "HandedOver")) EXPECT_EQ(r["filtersDropped"], 0) << r.dump();
  EXPECT_EQ(events_of(records, "HandedOver").size(), 3u);
}

// The print settings of each Print the stand-in saw, in order.
// One running copy: a second start brings the running copy's main window back and ends with
// status 0, writing nothing to the log; the running copy keeps its one main window.
// The shell's own scheme takes requests that carry an Origin header (fetch, POST, fonts, module
// scripts) from the site's pages and its own, and from no other origin.
TEST_F(ShellOnWindowsTest, TheOwnSchemesResourcesAreForTheSitesAndItsOwnOriginsOnly) {
  const char* icon = "quorprint://localhost/desk/icon.png";
  const auto [records, log] = run_until(R"({"https://localhost:47831/club": [
    {"request": "quorprint://localhost/desk/icon.png", "origin": "https://localhost:47831"},
    {"request": "quorprint://localhost/desk/icon.png", "origin": "quorprint://localhost"},
    {"request": "quorprint://localhost/desk/icon.png", "origin": "https://elsewhere.example"},
    {"request": "quorprint://localhost/desk/icon.png"}
  ]})", [](const std::vector<nlohmann::json>& seen) {
    return std::count_if(seen.begin(), seen.end(), [](const nlohmann::json& r) {
             return r.value("event", "") == "ResourceResponse" || r.value("event", "") == "ResourceRefusedForOrigin";
           }) >= 4;
  });
  const auto created = std::find_if(records.begin(), records.end(), [](const nlohmann::json& r) {
    return r.value("call", "") == "CreateWebViewEnvironmentWithOptionsInternal";
  });
  ASSERT_NE(created, records.end());
  EXPECT_EQ((*created)["schemes"][0]["allowedOrigins"],
            nlohmann::json::parse(R"(["https://localhost:47831", "quorprint://localhost"])"));
  std::vector<std::string> outcomes;
  for (const auto& r : records) {
    if (r.value("uri", "") != icon) continue;
    if (r.value("event", "") == "ResourceResponse") outcomes.push_back(std::to_string(r["response"]["status"].get<int>()));
    if (r.value("event", "") == "ResourceRefusedForOrigin") outcomes.push_back("refused " + r["origin"].get<std::string>());
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"200", "200", "refused https://elsewhere.example", "200"}));
}

TEST_F(ShellOnWindowsTest, ASecondStartRestoresTheRunningMainWindowAndEndsWithStatusZero) {
  HWND window = start_on_idle_club_page();
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(eventually([&] { return IsIconic(window) != FALSE; }, 10s));
  const std::string log_before = testing::read_text_file(log_file());

  const SecondStart second = start_second_copy(30s);
  ASSERT_TRUE(second.ended) << "the second start is still running";
  EXPECT_EQ(second.status, 0u);

  EXPECT_TRUE(eventually([&] { return IsIconic(window) == FALSE && IsWindowVisible(window) != FALSE; }, 10s))
      << "the main window was not restored";
  EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == window; }, 10s)) << "the main window is not in front";
  EXPECT_EQ(windows_of(process.dwProcessId).size(), 1u);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the running copy ended";
  EXPECT_EQ(testing::read_text_file(log_file()), log_before) << "the second start wrote to the log";
  close_shell(window);
}

// Suspends or resumes every thread of a process, as a copy that hangs stands still.
void set_suspended(DWORD process_id, bool suspended) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process_id) continue;
    if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
      if (suspended) {
        SuspendThread(thread);
      } else {
        ResumeThread(thread);
      }
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
}

// A copy that stands still keeps the user's files: a second start ends on its own within
// seconds with status 1, writing nothing to the log, and the copy's window stays its only one.
TEST_F(ShellOnWindowsTest, ASecondStartBesideAHungCopyEndsOnItsOwnWithStatusOne) {
  HWND window = start_on_idle_club_page();
  ASSERT_NE(window, nullptr);
  const std::string log_before = testing::read_text_file(log_file());
  set_suspended(process.dwProcessId, true);
  struct Resumed {
    DWORD id;
    ~Resumed() { set_suspended(id, false); }
  } resume{process.dwProcessId};

  const SecondStart second = start_second_copy(60s);
  ASSERT_TRUE(second.ended) << "the second start is still running";
  EXPECT_EQ(second.status, 1u);
  EXPECT_LT(second.took, std::chrono::seconds(30));
  EXPECT_EQ(testing::read_text_file(log_file()), log_before) << "the second start wrote to the log";

  set_suspended(process.dwProcessId, false);
  EXPECT_EQ(windows_of(process.dwProcessId).size(), 1u);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the running copy ended";
  close_shell(window);
}

std::vector<nlohmann::json> prints_of(const std::vector<nlohmann::json>& records) {
  std::vector<nlohmann::json> out;
  for (const auto& r : records) {
    if (r.value("call", "") == "Print") out.push_back(r["settings"]);
  }
  return out;
}

TEST_F(ShellOnWindowsTest, EachPaperReachesTheRuntimeAsItsPrintSettings) {
  // One at a time, so that the order of the prints is the order of the calls.
  const std::string html = R"("html": "<p>receipt</p>")";
  std::vector<std::string> calls = {
      R"({"key": "print_html", "args": {)" + html + R"(, "widthMm": 80, "heightMm": 297}})",
      R"({"key": "print_html", "args": {)" + html + R"(, "widthMm": 297, "heightMm": 210}})",
      R"({"key": "print_html", "args": {)" + html + R"(, "widthMm": 80}})",
      R"({"key": "print_url", "args": {"url": "https://localhost:47831/receipt"}})",
      R"({"key": "print_now", "args": {}})"};
  std::vector<nlohmann::json> printed;
  for (const auto& call : calls) {
    const auto records = run_until_answered(R"([{"call": )" + call + "}]", 1);
    EXPECT_EQ(answers(records)[1], nlohmann::json::parse(R"({"quorvane":"answer","id":1,"ok":true,"value":null})"))
        << call;
    const auto prints = prints_of(records);
    ASSERT_EQ(prints.size(), 1u) << call;
    printed.push_back(prints[0]);
  }
  const double inch = 25.4;
  auto custom = [&](double width, std::optional<double> height, const char* orientation) {
    nlohmann::json values = {{"orientation", orientation}, {"pageWidth", width / inch},
                             {"pageHeight", height ? *height / inch : 11.0},
                             {"marginTop", 0.0}, {"marginBottom", 0.0}, {"marginLeft", 0.0}, {"marginRight", 0.0},
                             {"backgrounds", true}, {"headerAndFooter", false}, {"mediaSize", "custom"}};
    return values;
  };
  auto expect_values = [](const nlohmann::json& seen, const nlohmann::json& expected, const char* what) {
    for (const auto& [key, value] : expected.items()) {
      if (value.is_number()) {
        EXPECT_NEAR(seen["values"][key].get<double>(), value.get<double>(), 1e-9) << what << " " << key;
      } else {
        EXPECT_EQ(seen["values"][key], value) << what << " " << key;
      }
    }
  };
  auto expect_paper = [](const nlohmann::json& seen, double width, double height, const char* what) {
    ASSERT_TRUE(seen["paper"].is_object()) << what << ": " << seen.dump();
    EXPECT_NEAR(seen["paper"]["widthMm"].get<double>(), width, 1e-6) << what;
    EXPECT_NEAR(seen["paper"]["heightMm"].get<double>(), height, 1e-6) << what;
  };
  expect_values(printed[0], custom(80, 297, "portrait"), "80 x 297");
  expect_paper(printed[0], 80, 297, "80 x 297");
  // A wide paper: the sheet standing, turned (not turned twice).
  expect_values(printed[1], custom(210, 297, "landscape"), "297 x 210");
  expect_paper(printed[1], 297, 210, "297 x 210");
  // A width alone: the default printer's own paper length where its driver gives one (as this
  // prefix's printers say), else the runtime's height, untouched.
  const auto facts = platform::win32::default_printer_paper_facts();
  const auto length = facts ? platform::win32::paper_length_mm(*facts) : std::nullopt;
  SCOPED_TRACE(length ? "the default printer's paper is " + std::to_string(*length) + " mm long" : "no printer paper");
  expect_values(printed[2], custom(80, length, "portrait"), "80 wide");
  EXPECT_EQ(std::count(printed[2]["set"].begin(), printed[2]["set"].end(), "pageHeight"), length ? 1 : 0);
  // The printer's own paper: nothing but backgrounds, header and footer, and portrait.
  const auto printer_default = nlohmann::json::parse(R"(["backgrounds","headerAndFooter","orientation"])");
  EXPECT_EQ(printed[3]["set"], printer_default) << "print_url";
  EXPECT_EQ(printed[4]["set"], printer_default) << "print_now";
}

// The paper is fitted to what the default printer's driver says it takes: a paper it cannot take
// is recorded as refused and printed on the printer's own paper (the runtime would print it
// there anyway and call it a success), and the print's record names the printer it went to,
// which is the one that is the default at that moment.
TEST_F(ShellOnWindowsTest, APaperThePrinterCannotTakeIsRecordedAndPrintedOnThePrintersOwn) {
  struct Case {
    const char* paper;    // print_html's size arguments; none: print_now, on the printer's own paper
    const char* refused;  // the sizes of the refusal's record; none: taken
    double width_mm, height_mm;
    bool printers_own;
  };
  const Case office_cases[] = {
      {R"("widthMm": 80)", "(80mm x 0mm)", 210, 297, true},
      {R"("widthMm": 80, "heightMm": 200)", "(80mm x 200mm)", 210, 297, true},
      {R"("widthMm": 210, "heightMm": 297)", nullptr, 210, 297, false},
      {R"("widthMm": 297, "heightMm": 210)", nullptr, 297, 210, false},
  };
  const Case till_cases[] = {
      {R"("widthMm": 80, "heightMm": 297)", nullptr, 80, 297, false},
      {R"("widthMm": 80, "heightMm": 200)", "(80mm x 200mm)", 80, 297, true},
      {nullptr, nullptr, 80, 297, true},
  };
  const std::pair<std::wstring, std::string> printers[] = {
      {L"Quorvane Test Office", printer_description({{"A4", 595.28, 841.89}})},
      {L"Quorvane Test Till", printer_description({{"X80MMY297MM", 226.77, 841.89}})},
  };
  for (int p = 0; p < 2; ++p) {
    ScopedDefaultPrinter printer(printers[p].first, printers[p].second);
    const std::string printer_name(printers[p].first.begin(), printers[p].first.end());
    for (const Case& c : p == 0 ? std::span<const Case>(office_cases) : std::span<const Case>(till_cases)) {
      SCOPED_TRACE(printer_name + ", " + (c.paper != nullptr ? c.paper : "print_now"));
      const auto records = run_until_answered(
          c.paper != nullptr
              ? R"([{"call": {"key": "print_html", "args": {"html": "<p>receipt</p>", )" + std::string(c.paper) + "}}}]"
              : std::string(R"([{"call": {"key": "print_now", "args": {}}}])"),
          1);
      // The print goes ahead on the printer's own paper: paper comes out, as on every system.
      EXPECT_EQ(answers(records)[1]["ok"], true) << answers(records)[1].dump();
      const auto prints = prints_of(records);
      ASSERT_EQ(prints.size(), 1u);
      EXPECT_EQ(prints[0]["printer"], printer_name);
      ASSERT_TRUE(prints[0]["paper"].is_object()) << prints[0].dump();
      EXPECT_NEAR(prints[0]["paper"]["widthMm"].get<double>(), c.width_mm, 0.2) << prints[0].dump();
      EXPECT_NEAR(prints[0]["paper"]["heightMm"].get<double>(), c.height_mm, 0.2) << prints[0].dump();
      EXPECT_EQ(prints[0]["paper"].value("printersOwn", false), c.printers_own) << prints[0].dump();
      EXPECT_EQ(prints[0]["values"]["scaleFactor"], 1.0);
      for (const auto& r : records) EXPECT_FALSE(r.contains("violation")) << r.dump();
      const std::string log = testing::read_text_file(log_file());
      if (c.refused != nullptr) {
        EXPECT_NE(log.find(std::string("[print] the printer rejected the custom paper size ") + c.refused +
                           ": media=false width=true height=true margins=true orientation=true"),
                  std::string::npos)
            << log;
      } else {
        EXPECT_EQ(log.find("[print] the printer rejected"), std::string::npos) << log;
      }
      EXPECT_NE(log.find("[print] the print job was accepted by the printer " + printer_name), std::string::npos) << log;
    }
  }
}

TEST_F(ShellOnWindowsTest, WhatThePrinterAndTheRuntimeSayReachesThePageAndTheLog) {
  struct Case {
    const char* what;
    const char* without;
    const char* status;
    const char* answer;   // null: the print succeeds
    const char* logged;
  };
  const Case cases[] = {
      {"printer unavailable", "", "1", "The default printer is not available (offline, no paper, or not installed)",
       "[print] The default printer is not available (offline, no paper, or not installed)"},
      {"failed on the printer", "", "2", "The print job failed on the printer",
       "[print] The print job failed on the printer"},
      // Settings the printer cannot take: a failure, never the page's null.
      {"settings the printer cannot take", "", "invalid",
       "Print failed: Err(HRESULT(0x80070057)) / status COREWEBVIEW2_PRINT_STATUS(2)",
       "[print] Print failed: Err(HRESULT(0x80070057)) / status COREWEBVIEW2_PRINT_STATUS(2)"},
      {"a runtime that cannot print silently", "ICoreWebView2_16", "0",
       "WebView2 runtime is too old for silent printing (needs 1.0.1901.0+)",
       "[print] WebView2 runtime is too old for silent printing: the runtime has no ICoreWebView2_16"},
      // A runtime without the environment's print settings is older still: it cannot print
      // silently either, and is told so rather than that settings could not be made.
      {"a runtime that makes no print settings", "ICoreWebView2Environment6", "0",
       "WebView2 runtime is too old for silent printing (needs 1.0.1901.0+)",
       "[print] WebView2 runtime is too old for silent printing: the runtime has no ICoreWebView2_16"},
      {"a runtime without custom paper", "ICoreWebView2PrintSettings2", "0", nullptr,
       "[print] the printer rejected the custom paper size (80mm x 297mm): media=false width=true height=true "
       "margins=true orientation=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": without " + c.without + ", status " + c.status);
    set_variable(L"QUORVANE_STAND_IN_WITHOUT", std::filesystem::path(c.without));
    set_variable(L"QUORVANE_STAND_IN_PRINT_STATUS", std::filesystem::path(c.status));
    const auto records = run_until_answered(
        R"([{"call": {"key": "print_html", "args": {"html": "<p>x</p>", "widthMm": 80, "heightMm": 297}}}])", 1);
    const auto answer = answers(records)[1];
    if (c.answer != nullptr) {
      EXPECT_EQ(answer["ok"], false);
      EXPECT_EQ(answer["value"], c.answer);
    } else {
      EXPECT_EQ(answer["ok"], true) << answer.dump();
    }
    EXPECT_NE(testing::read_text_file(log_file()).find(c.logged), std::string::npos)
        << testing::read_text_file(log_file());
  }
  set_variable(L"QUORVANE_STAND_IN_WITHOUT", {});
  set_variable(L"QUORVANE_STAND_IN_PRINT_STATUS", {});
}

TEST_F(ShellOnWindowsTest, NewWindowsAreMadeInTheOpenersEnvironmentAndHandedBackUnderItsRequest) {
  std::ofstream(pages) << R"({
    "https://localhost:47831/club": [
      {"open": "https://localhost:47831/members/7"},
      {"open": "", "features": {"width": 500, "height": 400}},
      {"open": "ftp://files.example/x"},
      {"open": "quorprint://localhost/1"},
      {"open": "club-app:members"},
      {"open": "data:text/html,<p>receipt</p>", "features": {"width": 500, "height": 400}}
    ],
    "https://localhost:47831/members/7": [
      {"call": {"key": "open_external", "args": {"url": "ftp://files.example/y"}}}
    ]})";
  start_shell();
  std::vector<nlohmann::json> records;
  ASSERT_TRUE(eventually([&] {
    records = read_json_lines(record);
    return events_of(records, "NewWindowRequested").size() == 6 && !answers(records).empty();
  })) << "the page's requests were not all answered";
  const auto requests = events_of(records, "NewWindowRequested");

  // The detail window and the print pop-up: each a fresh web view of the opener's environment,
  // with the bridge's scripts in, handed back before the opener went on.
  for (std::size_t i : {0u, 1u}) {
    SCOPED_TRACE(requests[i].dump());
    EXPECT_EQ(requests[i]["handled"], false);
    EXPECT_EQ(requests[i]["deferred"], true);
    ASSERT_TRUE(requests[i].contains("newWindow"));
    EXPECT_EQ(requests[i]["newWindow"]["sameEnvironment"], true);
    EXPECT_EQ(requests[i]["newWindow"]["fresh"], true);
    EXPECT_GE(requests[i]["newWindow"]["scripts"], 2);
  }
  // Other schemes open nothing.
  for (std::size_t i : {2u, 3u, 4u}) {
    EXPECT_EQ(requests[i]["handled"], true) << requests[i].dump();
    EXPECT_FALSE(requests[i].contains("newWindow")) << requests[i].dump();
  }
  // The detail window's page reaches the bridge as the club page does.
  EXPECT_EQ(answers(records)[1]["value"], "Blocked external URL: ftp://files.example/y");
  // A data: document gets its print pop-up, but the runtime refuses to load it there (the
  // contract says so): the window stays blank.
  EXPECT_EQ(requests[5]["handled"], false) << requests[5].dump();
  EXPECT_TRUE(requests[5].contains("newWindow")) << requests[5].dump();
  EXPECT_EQ(events_of(records, "TopFrameNavigationBlocked").size(), 1u);

  // (The two print pop-ups share their title, and their size.)
  std::map<std::wstring, HWND> windows;
  ASSERT_TRUE(eventually([&] { return (windows = windows_of(process.dwProcessId)).size() == 3; }, 10s))
      << windows.size();
  // The detail window's title follows its page (the stand-in's pages are titled by their URL).
  EXPECT_TRUE(windows.contains(L"https://localhost:47831/members/7"));
  ASSERT_TRUE(windows.contains(L"Quorvane \u2014 Print"));
  RECT client{};
  GetClientRect(windows[L"Quorvane \u2014 Print"], &client);
  EXPECT_EQ(client.right - client.left, 500);
  EXPECT_EQ(client.bottom - client.top, 400);

  // Every window closed (those of one title one after another).
  EXPECT_TRUE(eventually([&] {
    for (const auto& [title, window] : windows_of(process.dwProcessId)) PostMessageW(window, WM_CLOSE, 0, 0);
    return WaitForSingleObject(process.hProcess, 200) == WAIT_OBJECT_0;
  }, 30s)) << "still running";
}

TEST_F(ShellOnWindowsTest, ForeignLinksGoToTheDesktopsHandlerAsOneEncodedArgumentAndOpenNothing) {
  struct Case {
    const wchar_t* scheme;
    const char* url;
    const char* handed_over;
  };
  const Case cases[] = {
      {L"https", "https://elsewhere.example/page?a=1", "https://elsewhere.example/page?a=1"},
      // A quote of the page's would end the handler's "%1" and start arguments of its own.
      {L"mailto", R"(mailto:"desk office"@example.org?subject=a" --x "b)",
       "mailto:%22desk%20office%22@example.org?subject=a%22%20--x%20%22b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ScopedUrlHandler handler(c.scheme);
    const auto handled_file = work.path() / "handler.json";
    std::filesystem::remove(handled_file);
    ScopedRecordFile handled(handled_file);
    const auto records = run_until_opened(nlohmann::json::array({{{"open", c.url}}}).dump(), handled_file);
    const auto requests = events_of(records, "NewWindowRequested");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["handled"], true);
    const auto seen = wait_for_record(handled_file);
    ASSERT_TRUE(seen) << "the handler was not started";
    EXPECT_EQ((*seen)["arguments"], nlohmann::json::array({c.handed_over}));
  }
}

TEST_F(ShellOnWindowsTest, APageWhoseProcessEndsIsLoadedAgainWithANewTokenAndItsPrintFailsAtOnce) {
  // The first load prints (a print the runtime never answers) and loses its process; the second
  // calls the bridge.
  set_variable(L"QUORVANE_STAND_IN_PRINT_STATUS", std::filesystem::path("never"));
  const auto records = run_until_answered(R"([
    {"call": {"key": "print_now", "args": {}}, "load": 1},
    {"crash": "render", "load": 1, "whilePrinting": true, "errorPageStatus": 9},
    {"call": {"key": "open_external", "args": {"url": "ftp://files.example/x"}}, "load": 2}
  ])", 1);
  set_variable(L"QUORVANE_STAND_IN_PRINT_STATUS", {});

  std::vector<nlohmann::json> loads;
  for (const auto& r : records) {
    if (r.value("call", "") == "Navigate") loads.push_back(r);
  }
  // The runtime's own error page in between (here ending as a network failure would) starts
  // neither a second recovery nor the desk's page.
  EXPECT_EQ(events_of(records, "ErrorPage").size(), 1u);
  ASSERT_EQ(loads.size(), 2u) << "loaded again once";
  EXPECT_EQ(loads[1]["uri"], START_URL);
  // The relay was replaced (a new token) before the page was loaded again.
  std::size_t removed = 0;
  for (const auto& r : records) {
    if (r.value("call", "") == "RemoveScriptToExecuteOnDocumentCreated" && r["removed"] == true) ++removed;
  }
  EXPECT_EQ(removed, 1u);
  EXPECT_EQ(loads[1]["scriptsBefore"], loads[0]["scriptsBefore"]);
  // The new page reaches the bridge; the dead page's print answer is dropped with it.
  const auto told = answers(records);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told.at(1)["value"], "Blocked external URL: ftp://files.example/x");
  const std::string log = testing::read_text_file(log_file());
  EXPECT_NE(log.find("the web process of window main crashed; loading https://localhost:47831/club again"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[print] cause reported by the printing system: the window's web process crashed"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("the desk's own page shows"), std::string::npos) << log;
}

TEST_F(ShellOnWindowsTest, AHungPageIsRecordedOncePerEpisodeAndAFramesEndedProcessLeavesThePage) {
  // Two hangs, each reported again and again, each over before the limit; then a frame's
  // process ends. The page goes on through all of it, never loaded again.
  const auto records = run_until_answered(R"([
    {"hang": 6, "every": 100},
    {"call": {"key": "open_external", "args": {"url": "ftp://files.example/1"}}},
    {"hang": 4, "every": 100, "afterAnswers": 1},
    {"call": {"key": "open_external", "args": {"url": "ftp://files.example/2"}}},
    {"crash": "frame", "afterAnswers": 2},
    {"call": {"key": "open_external", "args": {"url": "ftp://files.example/3"}}}
  ])", 3);
  EXPECT_EQ(answers(records).size(), 3u);
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const nlohmann::json& r) { return r.value("call", "") == "Navigate"; }),
            1)
      << "the page was loaded again";
  const std::string log = testing::read_text_file(log_file());
  std::size_t episodes = 0;
  for (std::size_t at = log.find("is not answering"); at != std::string::npos; at = log.find("is not answering", at + 1)) {
    ++episodes;
  }
  EXPECT_EQ(episodes, 2u) << log;
  EXPECT_EQ(log.find("loading https://localhost:47831/club again"), std::string::npos) << log;
}

TEST_F(ShellOnWindowsTest, TheMainWindowOpensWhereItWasLeftMaximisedOrNotAndOnAScreen) {
  std::ofstream(pages) << "{}";
  // Runs the shell until its main window is there, does `with` to it, closes it; its frame then.
  auto run = [&](const std::function<void(HWND)>& with) {
    start_shell();
    HWND window = nullptr;
    EXPECT_TRUE(eventually([&] { return (window = window_of(process.dwProcessId)) != nullptr; }));
    RECT frame{};
    // The window exists a moment before its saved state is put on it; it is shown after.
    if (window != nullptr && eventually([&] { return IsWindowVisible(window) != FALSE; })) {
      GetWindowRect(window, &frame);
      with(window);
    }
    close_shell(window);
    return frame;
  };
  auto saved_main = [&] { return nlohmann::json::parse(testing::read_text_file(state_file()))["main"]; };

  // Moved by the person at the desk, then closed.
  (void)run([](HWND window) {
    SetWindowPos(window, nullptr, 37, 23, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    std::this_thread::sleep_for(500ms);
  });
  ASSERT_TRUE(std::filesystem::exists(state_file())) << "written at exit";
  EXPECT_EQ(saved_main()["x"], 37);
  EXPECT_EQ(saved_main()["y"], 23);
  EXPECT_EQ(saved_main()["maximized"], false);
  // Wine's screen is smaller than the main window's first size, which a restart would fit into
  // the screen's work area again (moving it): a size that fits, which the window's minimum
  // turns into the minimum.
  auto states = nlohmann::json::parse(testing::read_text_file(state_file()));
  states["main"]["width"] = 900;
  states["main"]["height"] = 600;
  std::ofstream(state_file(), std::ios::trunc) << states.dump();

  // Opens there; maximised and closed.
  RECT frame = run([](HWND window) {
    ShowWindow(window, SW_MAXIMIZE);
    std::this_thread::sleep_for(500ms);
  });
  EXPECT_EQ(frame.left, 37);
  EXPECT_EQ(frame.top, 23);
  EXPECT_EQ(saved_main()["maximized"], true);
  EXPECT_EQ(saved_main()["x"], 37) << "the place it goes back to is kept: " << saved_main().dump();

  // Opens maximised, and goes back to where it was.
  bool maximised = false;
  RECT restored{};
  (void)run([&](HWND window) {
    maximised = eventually([&] { return IsZoomed(window) != FALSE; });
    ShowWindow(window, SW_RESTORE);
    GetWindowRect(window, &restored);
  });
  EXPECT_TRUE(maximised);
  EXPECT_EQ(restored.left, 37);
  EXPECT_EQ(restored.top, 23);

  // A place on a screen that is no longer there: it opens on the screen there is.
  states = nlohmann::json::parse(testing::read_text_file(state_file()));
  states["main"]["x"] = 5000;
  states["main"]["y"] = 4000;
  states["main"]["prev_x"] = 5000;
  states["main"]["prev_y"] = 4000;
  std::ofstream(state_file(), std::ios::trunc) << states.dump();
  frame = run([](HWND) {});
  const int screen_width = GetSystemMetrics(SM_CXSCREEN), screen_height = GetSystemMetrics(SM_CYSCREEN);
  EXPECT_LT(frame.left, screen_width);
  EXPECT_LT(frame.top, screen_height);
  EXPECT_GT(frame.right, 0);
  EXPECT_GT(frame.bottom, 0);
}

TEST_F(ShellOnWindowsTest, F5AndCtrlRLoadThePageAgain) {
  const auto records = run_until_answered(R"([
    {"key": "F5", "load": 1},
    {"key": "R", "load": 2},
    {"key": "R", "ctrl": true, "load": 2},
    {"call": {"key": "open_external", "args": {"url": "ftp://files.example/x"}}, "load": 3}
  ])", 1);
  std::vector<nlohmann::json> keys = events_of(records, "AcceleratorKeyPressed");
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0]["handled"], true) << "F5";
  EXPECT_EQ(keys[1]["handled"], false) << "R alone is the page's";
  EXPECT_EQ(keys[2]["handled"], true) << "Ctrl+R";
  std::size_t reloads = 0;
  for (const auto& r : records) {
    if (r.value("call", "") == "Reload") ++reloads;
  }
  EXPECT_EQ(reloads, 2u);
  for (const auto& r : records) {
    if (r.value("call", "") == "Reload") {
      EXPECT_EQ(r["insideKeyHandler"], false) << "the runtime waits for the handler";
    }
  }
  // The page loaded the third time reaches the bridge.
  EXPECT_EQ(answers(records).at(1)["value"], "Blocked external URL: ftp://files.example/x");
}

TEST_F(ShellOnWindowsTest, APrintDuringTheRuntimesOwnPrintDialogFailsAndTheNextOnePrints) {
  const auto records = run_until_answered(R"([
    {"printUI": "open"},
    {"call": {"key": "print_now", "args": {}}},
    {"printUI": "close", "afterAnswers": 1},
    {"call": {"key": "print_now", "args": {}}}
  ])", 2);
  const auto told = answers(records);
  ASSERT_EQ(told.size(), 2u) << "the view's queue was left busy";
  EXPECT_EQ(told.at(1)["ok"], false);
  // The runtime's E_ABORT, in the contract's words for a completion with an error code.
  EXPECT_EQ(told.at(1)["value"], "Print failed: Err(HRESULT(0x80004004)) / status COREWEBVIEW2_PRINT_STATUS(2)");
  EXPECT_EQ(told.at(2)["ok"], true) << told.at(2).dump();
  EXPECT_EQ(events_of(records, "PrintAborted").size(), 1u);
  EXPECT_EQ(prints_of(records).size(), 2u);
}

TEST_F(ShellOnWindowsTest, APrintWindowIsShownOutOfSightWithoutTheFocusOrATaskBarEntry) {
  // A print the runtime never answers keeps its window there to be looked at.
  set_variable(L"QUORVANE_STAND_IN_PRINT_STATUS", std::filesystem::path("never"));
  struct Seen {
    bool visible = false;
    bool foreground = true;
    LONG_PTR ex_style = 0;
    RECT frame{};
  };
  std::optional<Seen> seen;
  (void)run_until(R"({"https://localhost:47831/club": [
    {"call": {"key": "print_html", "args": {"html": "<p>x</p>", "widthMm": 80, "heightMm": 297}}}
  ]})", [&](const std::vector<nlohmann::json>& records) {
    if (prints_of(records).empty()) return false;
    const auto windows = windows_of(process.dwProcessId);
    const auto print = windows.find(L"Quorvane \u2014 Print");
    if (print == windows.end()) return false;
    seen = Seen{IsWindowVisible(print->second) != FALSE, GetForegroundWindow() == print->second,
                GetWindowLongPtrW(print->second, GWL_EXSTYLE), {}};
    GetWindowRect(print->second, &seen->frame);
    return true;
  });
  set_variable(L"QUORVANE_STAND_IN_PRINT_STATUS", {});
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->visible) << "a web view whose window was never shown is hidden to its page";
  EXPECT_FALSE(seen->foreground);
  EXPECT_NE(seen->ex_style & WS_EX_TOOLWINDOW, 0) << "no task-bar entry";
  EXPECT_LE(seen->frame.right, 0) << "out of sight";
  EXPECT_LE(seen->frame.bottom, 0) << "out of sight";
}

// Holding F5 down repeats the key some thirty times a second: the page is loaded again once.
TEST_F(ShellOnWindowsTest, AReloadKeyHeldDownReloadsOnce) {
  const auto records = run_until_answered(R"([
    {"key": "F5", "repeat": 30, "load": 1},
    {"call": {"key": "open_external", "args": {"url": "ftp://files.example/x"}}, "load": 2}
  ])", 1);
  const auto pressed = events_of(records, "AcceleratorKeyPressed");
  ASSERT_EQ(pressed.size(), 31u);
  for (const auto& press : pressed) EXPECT_EQ(press["handled"], true) << "a repeat is not the runtime's either";
  EXPECT_TRUE(events_of(records, "RuntimeReload").empty());
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const nlohmann::json& r) { return r.value("call", "") == "Reload"; }),
            1);
}

TEST_F(ShellOnWindowsTest, EveryReloadKeyGoesThroughTheWindowsReloadHook) {
  const char* keys[] = {R"("key": "F5", "ctrl": true)", R"("key": "F5", "shift": true)",
                        R"("key": "R", "ctrl": true, "shift": true)", R"("key": "BrowserRefresh")"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    const auto records = run_until_answered(std::string(R"([{)") + key + R"(, "load": 1},
      {"call": {"key": "open_external", "args": {"url": "ftp://files.example/x"}}, "load": 2}])", 1);
    const auto pressed = events_of(records, "AcceleratorKeyPressed");
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0]["handled"], true);
    EXPECT_TRUE(events_of(records, "RuntimeReload").empty()) << "the runtime reloaded past the hook";
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const nlohmann::json& r) { return r.value("call", "") == "Reload"; }),
              1);
  }
}

TEST_F(ShellOnWindowsTest, TheBrowsersOwnFeaturesAreOffAndDeveloperToolsOnlyInADevelopmentBuild) {
  const auto records = run_until_answered(R"([{"contextMenu": "image"},
      {"call": {"key": "open_external", "args": {"url": "ftp://files.example/x"}}}])", 1);
  std::map<std::string, bool> set;
  for (const auto& r : records) {
    const std::string call = r.value("call", "");
    if (call.rfind("Settings.", 0) == 0) set[call.substr(9)] = r["value"];
  }
  EXPECT_EQ(set.at("AreDevToolsEnabled"), QUORVANE_DEVELOPMENT_BUILD);
  EXPECT_EQ(set.at("AreBrowserAcceleratorKeysEnabled"), false);
  EXPECT_EQ(set.at("IsGeneralAutofillEnabled"), false);
  EXPECT_EQ(set.at("IsPasswordAutosaveEnabled"), false);
  EXPECT_EQ(set.at("IsSwipeNavigationEnabled"), false);
  // The context menu as WebKitGTK's: no page saving, the image's own entries kept, the
  // developer entry only in a development build.
  const auto menus = events_of(records, "ContextMenuShown");
  ASSERT_EQ(menus.size(), 1u);
  std::vector<std::string> expected = {"back", "forward", "reload", "print", "openImageInNewWindow", "saveImageAs",
                                       "copyImage", "copyImageLocation"};
  if (QUORVANE_DEVELOPMENT_BUILD) expected.push_back("inspect");
  EXPECT_EQ(menus[0]["items"], nlohmann::json(expected));
}

TEST_F(ShellOnWindowsTest, PrintsOfOneWindowAtOnceAreAllAnswered) {
  const auto records = run_until_answered(R"([
    {"call": {"key": "print_now", "args": {}}},
    {"call": {"key": "print_now", "args": {}}},
    {"call": {"key": "print_now", "args": {}}}
  ])", 3);
  const auto told = answers(records);
  ASSERT_EQ(told.size(), 3u);
  for (const auto& [id, answer] : told) EXPECT_EQ(answer["ok"], true) << id;
  const auto prints = prints_of(records);
  ASSERT_EQ(prints.size(), 3u) << "one after another, each with its own settings";
  // The printer's own paper: nothing set but backgrounds, header and footer, and portrait.
  for (const auto& settings : prints) {
    EXPECT_EQ(settings["set"], nlohmann::json::parse(R"(["backgrounds","headerAndFooter","orientation"])"));
    EXPECT_EQ(settings["values"]["backgrounds"], true);
    EXPECT_EQ(settings["values"]["headerAndFooter"], false);
    EXPECT_EQ(settings["values"]["orientation"], "portrait");
  }
}

// The shell runs under its own application user model id (the one its installer gives the
// Start-menu shortcut), set before the runtime's group policies are read: a policy named by that
// id is the shell's, before the one for every program. (Wine keeps no process id of this kind,
// and its shortcuts no property store: the policy is what shows it here.)
TEST_F(ShellOnWindowsTest, TheShellRunsUnderItsOwnApplicationIdAndItsPoliciesApply) {
  const std::wstring key = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments";
  auto put = [&](const wchar_t* name, const wchar_t* value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value,
                    static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
  };
  put(L"*", L"--for-every-program");
  put(std::filesystem::path(QUORVANE_APP_ID).wstring().c_str(), L"--for-the-shell");
  const auto records = run_until_answered(R"([{"call": {"key": "open_external", "args": {"url": "ftp://x.example/"}}}])", 1);
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  const auto created = std::find_if(records.begin(), records.end(), [](const nlohmann::json& r) {
    return r.value("call", "") == "CreateWebViewEnvironmentWithOptionsInternal";
  });
  ASSERT_NE(created, records.end());
  EXPECT_EQ((*created)["additionalBrowserArguments"], "--for-the-shell");
}

// The runtime cannot start its browser: the environment is asked for again, with what the
// machine says of it (its user data folder, its arguments), at once and then after a wait, until
// it comes; the club page shows then.
TEST_F(ShellOnWindowsTest, AnEnvironmentThatFailsIsAskedForAgainWithWhatTheMachineSays) {
  const auto profile = work.path() / "desk-profile";
  set_variable(L"WEBVIEW2_USER_DATA_FOLDER", profile);
  set_variable(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", std::filesystem::path("--lang=de"));
  for (const int failures : {1, 2}) {
    SCOPED_TRACE(std::to_string(failures) + " failures");
    set_variable(L"QUORVANE_STAND_IN_ENVIRONMENT_FAILURES", std::filesystem::path(std::to_string(failures)));
    const auto records =
        run_until_answered(R"([{"call": {"key": "open_external", "args": {"url": "ftp://x.example/"}}}])", 1);
    std::vector<nlohmann::json> asked;
    for (const auto& r : records) {
      if (r.value("call", "") == "CreateWebViewEnvironmentWithOptionsInternal") asked.push_back(r);
    }
    ASSERT_EQ(asked.size(), static_cast<std::size_t>(failures + 1));
    EXPECT_EQ(events_of(records, "EnvironmentCreationFailed").size(), static_cast<std::size_t>(failures));
    for (const auto& each : asked) {
      EXPECT_EQ(each["userDataFolder"], profile.string());
      EXPECT_EQ(each["additionalBrowserArguments"], "--lang=de");
    }
    EXPECT_EQ(answers(records).at(1)["value"], "Blocked external URL: ftp://x.example/");
    const std::string log = testing::read_text_file(log_file());
    EXPECT_NE(log.find("the WebView2 Runtime cannot create its environment: "), std::string::npos) << log;
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
  }
}

// A page the runtime gives no chrome.webview cannot call the shell: said once, for that page only.
TEST_F(ShellOnWindowsTest, APageWithoutTheRuntimesMessageChannelIsSaidOnceInTheLog) {
  const std::string missing = "window main: the page https://localhost:47831/club has no chrome.webview";
  for (const bool without : {true, false}) {
    SCOPED_TRACE(without ? "without chrome.webview" : "with it");
    const std::string club = std::string(R"({"withoutWebView": )") + (without ? "true" : "false") +
                             R"(, "actions": [{"call": {"key": "open_external", "args": {"url": "ftp://x.example/"}}}]})";
    // Past the relay's wait, for a record that should not be there to show.
    auto [records, log] = run_until(
        std::string(R"({"https://localhost:47831/club": )") + club + "}",
        [](const std::vector<nlohmann::json>& seen) { return !events_of(seen, "NavigationCompleted").empty(); }, 5s);
    std::size_t said = 0;
    for (auto at = log.find(missing); at != std::string::npos; at = log.find(missing, at + 1)) ++said;
    EXPECT_EQ(said, without ? 1u : 0u) << log;
    EXPECT_EQ(answers(records).empty(), without) << "its call went nowhere";
    EXPECT_EQ(events_of(records, "PageCallNotPosted").size(), without ? 1u : 0u);
  }
}


// What a scanner types once the club page is there reaches the page without a click: after the
// start (the window was shown before its web view existed) and after the browser process ended
// and the web view was made anew, from a new environment; the page prints then too.
TEST_F(ShellOnWindowsTest, AKeyTypedAfterStartAndAfterARecoveryReachesThePageWithoutAClick) {
  const auto records = run_until_answered(R"([
    {"type": "4711\r", "webView": 1},
    {"crash": "browser", "webView": 1},
    {"type": "0815\r", "webView": 2, "load": 1},
    {"key": "F5", "webView": 2, "load": 1},
    {"call": {"key": "print_now", "args": {}}, "webView": 2, "load": 2}
  ])", 1);
  const auto typed = events_of(records, "Typed");
  ASSERT_EQ(typed.size(), 2u);
  for (const auto& each : typed) EXPECT_EQ(each["reachedPage"], true) << each.dump();
  // The reload key reached the page too, and went through the shell.
  const auto keys = events_of(records, "AcceleratorKeyPressed");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]["handled"], true);
  EXPECT_TRUE(events_of(records, "KeyNotReceived").empty());
  std::size_t environments = 0;
  for (const auto& r : records) environments += r.value("call", "") == "CreateWebViewEnvironmentWithOptionsInternal";
  EXPECT_EQ(environments, 2u) << "the web view was made again in a new environment";
  EXPECT_EQ(answers(records).at(1)["ok"], true) << answers(records).at(1).dump();
  const std::string log = testing::read_text_file(log_file());
  EXPECT_NE(log.find("the browser process of window main was ended; making its web view again"), std::string::npos)
      << log;
}

// A web view that cannot be made is made again from a new environment, a few times, but not
// when the runtime says the user data folder is in use with other options; the club page shows
// when one is made.
TEST_F(ShellOnWindowsTest, AFailedWebViewIsMadeAgainFromANewEnvironmentUnlessTheRuntimeSaysItIsNoUse) {
  struct Case {
    const char* failures;
    std::size_t creations;
    bool shows_page;
  };
  const Case cases[] = {
      {"E_UNEXPECTED", 2, true},
      {"E_FAIL,E_FAIL", 3, true},
      {"ERROR_INVALID_STATE", 1, false},
      {"E_FAIL,E_FAIL,E_FAIL", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    set_variable(L"QUORVANE_STAND_IN_CONTROLLER_FAILURES", std::filesystem::path(c.failures));
    const std::size_t failed = std::count(c.failures, c.failures + std::strlen(c.failures), ',') + 1;
    auto [records, log] = run_until(
        R"({"https://localhost:47831/club": [{"call": {"key": "open_external", "args": {"url": "ftp://x.example/"}}}]})",
        [&](const std::vector<nlohmann::json>& seen) {
          return c.shows_page ? !answers(seen).empty() : events_of(seen, "ControllerCreationFailed").size() >= c.creations;
        },
        c.shows_page ? 0s : 2s);
    std::size_t creations = 0, environments = 0;
    for (const auto& r : records) {
      creations += r.value("call", "") == "CreateCoreWebView2Controller";
      environments += r.value("call", "") == "CreateWebViewEnvironmentWithOptionsInternal";
    }
    EXPECT_EQ(creations, c.creations);
    EXPECT_EQ(environments, c.creations) << "each attempt from a new environment";
    EXPECT_EQ(events_of(records, "ControllerCreationFailed").size(), std::min(failed, c.creations));
    EXPECT_EQ(!answers(records).empty(), c.shows_page);
    EXPECT_EQ(log.find("cannot be made: ") != std::string::npos, true) << log;
    EXPECT_EQ(log.find("[ERROR] the web view of window main cannot be made") != std::string::npos, !c.shows_page) << log;
  }
}

// A window closed while its web view is being made: the runtime ends the creation with E_ABORT,
// which is no error, and the shell ends as it does with its window.
TEST_F(ShellOnWindowsTest, AWindowClosedWhileItsWebViewIsMadeEndsTheShellWithoutAnError) {
  set_variable(L"QUORVANE_STAND_IN_CLOSE_DURING_CREATION", std::filesystem::path("1"));
  std::ofstream(pages) << "{}";
  std::filesystem::remove(log_file());
  std::filesystem::remove(record);
  start_shell();
  const auto status = wait_for_exit_status();
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(*status, 0u);
  EXPECT_EQ(events_of(read_json_lines(record), "ControllerCreationAborted").size(), 1u);
  const std::string log = testing::read_text_file(log_file());
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
}

// A newer runtime installed while the shell runs (NewBrowserVersionAvailable) is switched to:
// once no print is under way, every web view closes, and once the old browser process has let go,
// a new environment comes from the runtime found anew (its own client DLL); the page is loaded
// again, has the keyboard, and prints.
TEST_F(ShellOnWindowsTest, ANewerRuntimeIsSwitchedToAfterThePrintAndTheWindowGoesOnWorking) {
  const auto old_runtime = install_runtime("120.0.2210.91");
  const auto new_runtime = install_runtime("121.0.2277.5");
  use_installed_runtime(old_runtime);

  auto ok_prints = [](const std::vector<nlohmann::json>& seen) {
    std::size_t n = 0;
    for (const auto& r : seen) {
      n += r.value("call", "") == "PostWebMessageAsJson" && r["message"].value("quorvane", "") == "answer" &&
           r["message"].value("ok", false);
    }
    return n;
  };
  nlohmann::json page = nlohmann::json::array({
      {{"call", {{"key", "print_now"}, {"args", nlohmann::json::object()}}}},
      {{"newRuntime", new_runtime.string()}},
      {{"type", "4711\r"}},
  });
  auto [records, log] = run_until(nlohmann::json{{START_URL, page}}.dump(),
                                  [&](const std::vector<nlohmann::json>& seen) { return ok_prints(seen) >= 2; });

  std::vector<nlohmann::json> asked;
  for (const auto& r : records) {
    if (r.value("call", "") == "CreateWebViewEnvironmentWithOptionsInternal") asked.push_back(r);
  }
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]["runtimeFolder"], old_runtime.string());
  EXPECT_EQ(asked[1]["runtimeFolder"], new_runtime.string()) << "the client DLL found anew";
  // In order: the announcement, the old browser process's end, the new environment.
  auto at = [&](const std::function<bool(const nlohmann::json&)>& is) {
    return std::find_if(records.begin(), records.end(), is) - records.begin();
  };
  const auto announced = at([](const nlohmann::json& r) { return r.value("event", "") == "NewBrowserVersionAvailable"; });
  const auto exited = at([](const nlohmann::json& r) { return r.value("event", "") == "BrowserProcessExited"; });
  const auto renewed = at([&](const nlohmann::json& r) { return r == asked[1]; });
  EXPECT_LT(announced, exited);
  EXPECT_LT(exited, renewed);
  EXPECT_EQ(ok_prints(records), 2u) << "the print under way at the announcement was not interrupted";
  const auto typed = events_of(records, "Typed");
  ASSERT_FALSE(typed.empty());
  EXPECT_EQ(typed.back()["reachedPage"], true);
  EXPECT_NE(log.find("a newer WebView2 Runtime is installed"), std::string::npos) << log;
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
}

// A browser process that ends after its runtime was uninstalled: discovery, run again, finds no
// runtime, and only then does the shell end, with its fatal status.
TEST_F(ShellOnWindowsTest, WithNoRuntimeLeftToFindARecoveryEndsTheShell) {
  use_installed_runtime(install_runtime("120.0.2210.91"));
  std::ofstream(pages) << nlohmann::json{{START_URL, {{{"uninstallRuntime", true}}, {{"crash", "browser"}}}}}.dump();
  std::filesystem::remove(record);
  start_shell();
  const auto status = wait_for_exit_status();
  ASSERT_TRUE(status) << "still running";
  EXPECT_NE(*status, 0u);
  const auto records = read_json_lines(record);
  EXPECT_EQ(events_of(records, "BrowserProcessEnded").size(), 1u);
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const nlohmann::json& r) {
                            return r.value("call", "") == "CreateWebViewEnvironmentWithOptionsInternal";
                          }),
            1);
}

}  // namespace
}  // namespace quorvane::windows
