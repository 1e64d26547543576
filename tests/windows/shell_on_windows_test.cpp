// Quorvane.exe itself with the stand-in WebView2 runtime: the main window as a person finds it
// (its icon is the class's, which Wine shows no other process: the backend's own test sees it),
// the club page loaded after the bridge's scripts, real page commands answered through the
// access table, the print scheme, the start-up record, and a normal end with the window.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/folders/folders.h"
#include "support/temp_dir.h"
#include "windows/wine_paths.h"

namespace quorvane::windows {
namespace {

using namespace std::chrono_literals;

constexpr const char* START_URL = "https://localhost:47831/club";

void set_variable(const wchar_t* name, const std::filesystem::path& value) {
  SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

std::vector<nlohmann::json> read_records(const std::filesystem::path& file) {
  std::vector<nlohmann::json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_discarded()) out.push_back(record);  // the last line may be half written
  }
  return out;
}

template <class Done>
bool eventually(Done done, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The top-level window of class QuorvaneWindow that `process` owns.
HWND window_of(DWORD process) {
  struct Search {
    DWORD process;
    HWND found = nullptr;
  } search{process};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (owner == s->process && std::wstring(name) == L"QuorvaneWindow") {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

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
  }
  void TearDown() override {
    if (process.hProcess != nullptr) {
      if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 1);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
    set_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", {});
    set_variable(L"QUORVANE_STAND_IN_RECORD", {});
    set_variable(L"QUORVANE_STAND_IN_PAGES", {});
  }

  void start_shell() {
    std::wstring command = L"\"" + wine_path(QUORVANE_EXECUTABLE).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  }
};

TEST_F(ShellOnWindowsTest, TheClubPageOpensWithItsBridgeAndTheShellEndsWithItsWindow) {
  std::ofstream(pages) << R"({"*": [
    {"call": {"key": "open_external", "args": {"url": "ftp://files.example/x"}}},
    {"call": {"key": "plugin:nothing|here"}},
    {"request": "quorprint://localhost/4242"}
  ]})";
  start_shell();

  std::vector<nlohmann::json> records;
  ASSERT_TRUE(eventually([&] {
    records = read_records(record);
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
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0) << "still running";
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  EXPECT_EQ(status, 0u);
  const auto log_file = platform::local_data_dir(QUORVANE_APP_ID) / "logs" / "Quorvane.log";
  EXPECT_NE(testing::read_text_file(log_file).find(std::string("desktop shell starting at ") + START_URL),
            std::string::npos);
}

}  // namespace
}  // namespace quorvane::windows
