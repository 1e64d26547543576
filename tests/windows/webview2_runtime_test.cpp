// The WebView2 runtime on a real Windows API (Wine in CI): discovery from this prefix's
// environment, registry and files, and the environment asked of the client DLL — the project's
// stand-in runtime (tests/windows/stand_in_runtime) placed where a runtime would be.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/win32/webview2/com.h"
#include "platform/win32/webview2/runtime_loader.h"
#include "support/temp_dir.h"
#include "windows/wine_paths.h"

namespace quorvane::platform::webview2 {
namespace {

using namespace quorvane::webview2;

constexpr const wchar_t* STABLE_CLIENT_STATE =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Writes (or, with an empty folder, removes) a channel's ClientState entry in the 32-bit view.
void set_client_state(HKEY hive, const std::filesystem::path& folder) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(hive, STABLE_CLIENT_STATE, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  if (folder.empty()) {
    RegDeleteValueW(key, L"EBWebView");
  } else {
    const std::wstring text = folder.wstring();
    RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
}

// Writes a group policy value of the loader (Software\Policies\Microsoft\Edge\WebView2\<policy>).
void set_policy(HKEY hive, const wchar_t* policy, const std::wstring& name, const std::wstring& value) {
  HKEY key = nullptr;
  const std::wstring path = std::wstring(L"Software\\Policies\\Microsoft\\Edge\\WebView2\\") + policy;
  ASSERT_EQ(RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// Hears of the environment's creation; counts its references.
class EnvironmentHandler final : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, ICoreWebView2Environment* environment) override {
    result = error_code;
    got_environment = environment != nullptr;
    invoked_on = GetCurrentThreadId();
    ++invocations;
    return S_OK;
  }

  std::atomic<ULONG> references{1};
  int invocations = 0;
  HRESULT result = S_OK;
  bool got_environment = false;
  DWORD invoked_on = 0;
};

// Runs the thread's message loop until `done` or 10 s have passed.
template <class Done>
bool pump_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  MSG message;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(5);
  }
  return done();
}

// A window for a controller to live in: message-only, which needs no desktop (the backend's
// own windows are tested with the backend).
HWND make_window() {
  static const ATOM window_class = [] {
    WNDCLASSW description{};
    description.lpfnWndProc = DefWindowProcW;
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = L"QuorvaneWebView2Test";
    return RegisterClassW(&description);
  }();
  return CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(window_class)), L"test", 0, 0, 0, 800,
                         600, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// The stand-in's own account: objects still alive, rules broken.
nlohmann::json stand_in_report(const std::string& client_dll) {
  HMODULE module = GetModuleHandleW(std::filesystem::path(client_dll).c_str());
  auto report = reinterpret_cast<const char* (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "StandInReport")));
  return report != nullptr ? nlohmann::json::parse(report()) : nlohmann::json();
}

class WebView2RuntimeTest : public ::testing::Test {
 protected:
  testing::TempDir work{"quorvane-webview2"};

  void TearDown() override {
    windows::set_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", {});
    windows::set_variable(L"QUORVANE_STAND_IN_RECORD", {});
    set_client_state(HKEY_CURRENT_USER, {});
    set_client_state(HKEY_LOCAL_MACHINE, {});
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Policies\\Microsoft\\Edge");
  }

  // A runtime folder holding `dll` (a stand-in build) as its client DLL.
  std::filesystem::path runtime_folder(const std::string& name, const char* dll = QUORVANE_STAND_IN_RUNTIME) {
    const auto folder = work.path() / name;
    std::filesystem::create_directories(folder / "EBWebView" / "x64");
    std::filesystem::copy_file(windows::wine_path(dll), folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    return folder;
  }

  static Result<RuntimeLocation> find() { return find_runtime(machine_facts()); }

  // An environment of `runtime`, once its creation came through the message loop (empty if not).
  ComPtr<ICoreWebView2Environment> environment_of(const RuntimeLocation& runtime) {
    ComPtr<ICoreWebView2Environment> environment;
    auto created = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT error, ICoreWebView2Environment* made) {
          EXPECT_EQ(error, S_OK);
          environment = ComPtr<ICoreWebView2Environment>::copy(made);
          return S_OK;
        });
    EXPECT_TRUE(create_environment(runtime, (work.path() / "profile").wstring(), nullptr, created.get()));
    pump_until([&] { return bool(environment); });
    return environment;
  }
};

TEST_F(WebView2RuntimeTest, FindsTheRuntimeThroughThisMachinesEnvironmentRegistryAndFiles) {
  EXPECT_EQ(find().error(), RUNTIME_MISSING) << "a fresh prefix has no runtime";

  // Installed: the ClientState entry names a versioned folder, this user's or the machine's.
  const auto user_runtime = runtime_folder("121.0.2277.4");
  set_client_state(HKEY_CURRENT_USER, user_runtime);
  auto found = find();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->kind, RuntimeKind::Installed);
  EXPECT_EQ(found->version, "121.0.2277.4");
  EXPECT_TRUE(std::filesystem::exists(found->client_dll));
  const auto machine_runtime = runtime_folder("122.0.2365.92");
  set_client_state(HKEY_LOCAL_MACHINE, machine_runtime);
  EXPECT_EQ(find()->version, "122.0.2365.92") << "the machine's entry comes first";

  // A folder named by the environment: its DLL's own version.
  windows::set_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtime_folder("fixed"));
  found = find();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->kind, RuntimeKind::FixedVersion);
  EXPECT_EQ(found->version, "120.0.2210.91");

  windows::set_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtime_folder("old-fixed", QUORVANE_STAND_IN_RUNTIME_OLD));
  EXPECT_NE(find().error().find("80.0.361.111"), std::string::npos) << find().error();
  // New enough for a web view, too old for the shell's own schemes (it would ignore them and
  // serve nothing of the shell's): refused, with the version to install.
  windows::set_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                        runtime_folder("before-schemes", QUORVANE_STAND_IN_RUNTIME_BEFORE_SCHEMES));
  EXPECT_NE(find().error().find("109.0.1518.78"), std::string::npos) << find().error();
  EXPECT_NE(find().error().find("install the Evergreen WebView2 Runtime (110.0.1587.40 or newer)"), std::string::npos)
      << find().error();
  windows::set_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", work.path() / "nothing-here");
  EXPECT_NE(find().error().find("holds no"), std::string::npos) << find().error();

  windows::set_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", {});
  set_client_state(HKEY_LOCAL_MACHINE, {});
  set_client_state(HKEY_CURRENT_USER, runtime_folder("85.0.564.70"));
  EXPECT_NE(find().error().find("85.0.564.70"), std::string::npos) << "too old: " << find().error();
}

// How IT pins a fixed-version runtime on a fleet of desks: a group policy naming its folder for
// every application or for this executable.
TEST_F(WebView2RuntimeTest, AGroupPolicyPinsAFixedVersionRuntimeForEveryOrForThisApplication) {
  set_client_state(HKEY_CURRENT_USER, runtime_folder("121.0.2277.4"));
  const auto for_all = runtime_folder("fleet");
  set_policy(HKEY_CURRENT_USER, L"BrowserExecutableFolder", L"*", for_all.wstring());
  auto found = find();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->kind, RuntimeKind::FixedVersion);
  EXPECT_EQ(found->client_dll, client_dll_in(for_all.string()));

  wchar_t executable[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, executable, MAX_PATH);
  const auto for_this = runtime_folder("this-executable");
  set_policy(HKEY_CURRENT_USER, L"BrowserExecutableFolder", std::filesystem::path(executable).filename().wstring(),
             for_this.wstring());
  EXPECT_EQ(find()->client_dll, client_dll_in(for_this.string())) << "the executable's own value first";

  // (The application user model id's value, before the executable's, is a unit test's: Wine
  // keeps no explicit id for a process.)

  // The user data folder and the arguments of the policies come with the runtime; a user data
  // folder only as this application's own, never one for every program.
  set_policy(HKEY_CURRENT_USER, L"UserDataFolder", L"*", L"C:\\shared-profile");
  set_policy(HKEY_CURRENT_USER, L"AdditionalBrowserArguments", L"*", L"--lang=de");
  found = find();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->user_data_folder, std::nullopt);
  EXPECT_EQ(found->additional_browser_arguments, "--lang=de");
  set_policy(HKEY_CURRENT_USER, L"UserDataFolder", std::filesystem::path(executable).filename().wstring(),
             L"C:\\desk-profile");
  found = find();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->user_data_folder, "C:\\desk-profile");
}

TEST_F(WebView2RuntimeTest, TheEnvironmentIsAskedOfTheClientDllAndAnswersThroughTheMessageLoop) {
  const auto record = work.path() / "stand-in.jsonl";
  windows::set_variable(L"QUORVANE_STAND_IN_RECORD", record);
  const auto profile = work.path() / "profile";
  set_client_state(HKEY_CURRENT_USER, runtime_folder("121.0.2277.4"));
  auto runtime = find();
  ASSERT_TRUE(runtime.has_value()) << runtime.error();

  EnvironmentHandler handler;
  ASSERT_TRUE(create_environment(*runtime, profile.wstring(), nullptr, &handler).has_value());
  EXPECT_EQ(handler.invocations, 0) << "the completion comes through the message loop, not inside the call";
  pump_until([&] { return handler.invocations > 0; });
  EXPECT_EQ(handler.invocations, 1);
  EXPECT_EQ(handler.result, S_OK);
  EXPECT_TRUE(handler.got_environment);
  EXPECT_EQ(handler.invoked_on, GetCurrentThreadId());
  EXPECT_EQ(handler.references, 1u) << "what the runtime took, it gave back";

  const auto call = nlohmann::json::parse(testing::read_text_file(record));
  EXPECT_EQ(call["checkRunningInstance"], true);
  EXPECT_EQ(call["runtimeType"], 0) << "an installed runtime";
  EXPECT_EQ(call["userDataFolder"], profile.string());
  EXPECT_EQ(call["thread"], GetCurrentThreadId());
}

// Environment, controller in a real window, web view: the way the backend will go, against the
// stand-in, which then holds nothing and saw no rule broken.
TEST_F(WebView2RuntimeTest, AWebViewComesThroughTheMessageLoopAndEverythingIsGivenBack) {
  const auto record = work.path() / "stand-in.jsonl";
  windows::set_variable(L"QUORVANE_STAND_IN_RECORD", record);
  set_client_state(HKEY_CURRENT_USER, runtime_folder("121.0.2277.4"));
  auto runtime = find();
  ASSERT_TRUE(runtime.has_value()) << runtime.error();
  HWND window = make_window();
  ASSERT_NE(window, nullptr) << GetLastError();
  {
    ComPtr<ICoreWebView2Environment> environment = environment_of(*runtime);
    ASSERT_TRUE(environment);

    ComPtr<ICoreWebView2Controller> controller;
    auto controller_created = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [&](HRESULT error, ICoreWebView2Controller* created) {
          EXPECT_EQ(error, S_OK);
          controller = ComPtr<ICoreWebView2Controller>::copy(created);
          return S_OK;
        });
    ASSERT_EQ(environment->CreateCoreWebView2Controller(window, controller_created.get()), S_OK);
    ASSERT_TRUE(pump_until([&] { return bool(controller); }));
    ASSERT_EQ(controller->put_Bounds(RECT{0, 0, 1440, 900}), S_OK);
    ComPtr<ICoreWebView2> view;
    ASSERT_EQ(controller->get_CoreWebView2(view.put()), S_OK);
    ComPtr<ICoreWebView2Settings> settings;
    ASSERT_EQ(view->get_Settings(settings.put()), S_OK);
    EXPECT_EQ(settings->put_AreDevToolsEnabled(FALSE), S_OK);

    int completed = 0;
    std::wstring title;
    EventRegistrationToken token{};
    auto on_completed = make_callback<ICoreWebView2NavigationCompletedEventHandler>(
        [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
          BOOL success = FALSE;
          args->get_IsSuccess(&success);
          completed += success ? 1 : 0;
          return S_OK;
        });
    ASSERT_EQ(view->add_NavigationCompleted(on_completed.get(), &token), S_OK);
    auto on_title = make_callback<ICoreWebView2DocumentTitleChangedEventHandler>([&](ICoreWebView2* sender, IUnknown*) {
      LPWSTR text = nullptr;
      sender->get_DocumentTitle(&text);
      title = text;
      CoTaskMemFree(text);
      return S_OK;
    });
    ASSERT_EQ(view->add_DocumentTitleChanged(on_title.get(), &token), S_OK);

    // The page's scripts are in place before the first navigation.
    bool script_added = false;
    auto on_script = make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [&](HRESULT error, LPCWSTR) {
          script_added = error == S_OK;
          return S_OK;
        });
    ASSERT_EQ(view->AddScriptToExecuteOnDocumentCreated(L"window.relay = 1;", on_script.get()), S_OK);
    ASSERT_TRUE(pump_until([&] { return script_added; }));
    ASSERT_EQ(view->Navigate(L"https://localhost:47831/club"), S_OK);
    EXPECT_EQ(completed, 0) << "events come through the message loop";
    ASSERT_TRUE(pump_until([&] { return completed == 1 && !title.empty(); }));
    EXPECT_EQ(title, L"https://localhost:47831/club");

    EXPECT_EQ(controller->Close(), S_OK);
    EXPECT_NE(view->Navigate(L"https://localhost:47831/club"), S_OK) << "a closed web view refuses";
  }
  DestroyWindow(window);
  const auto report = stand_in_report(runtime->client_dll);
  EXPECT_EQ(report["live"], nlohmann::json::array()) << report;
  EXPECT_EQ(report["violations"], nlohmann::json::array()) << report;

  std::vector<nlohmann::json> calls;
  std::istringstream lines(testing::read_text_file(record));
  for (std::string line; std::getline(lines, line);) calls.push_back(nlohmann::json::parse(line));
  auto navigate = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.value("call", "") == "Navigate"; });
  ASSERT_NE(navigate, calls.end());
  EXPECT_EQ((*navigate)["scriptsBefore"], 1);
}

// What the stand-in reports: a method the backend never means to call, a call from another thread.
TEST_F(WebView2RuntimeTest, TheStandInReportsCallsThatBreakTheRules) {
  set_client_state(HKEY_CURRENT_USER, runtime_folder("121.0.2277.4"));
  auto runtime = find();
  ASSERT_TRUE(runtime.has_value()) << runtime.error();
  ComPtr<ICoreWebView2Environment> environment = environment_of(*runtime);
  ASSERT_TRUE(environment);
  EXPECT_EQ(environment->unused_7_remove_NewBrowserVersionAvailable(), E_NOTIMPL);
  std::thread([&] { environment->CreateCoreWebView2Controller(nullptr, nullptr); }).join();
  environment.reset();

  const auto violations = stand_in_report(runtime->client_dll)["violations"];
  ASSERT_EQ(violations.size(), 2u) << violations;
  EXPECT_EQ(violations[0], "unexpected call of ICoreWebView2Environment::remove_NewBrowserVersionAvailable (slot 7)");
  EXPECT_NE(violations[1].get<std::string>().find("CreateCoreWebView2Controller called from thread"), std::string::npos);
}

TEST_F(WebView2RuntimeTest, AClientDllThatCannotServeIsRefusedWithItsReason) {
  EnvironmentHandler handler;
  RuntimeLocation without_export{"", "", "121.0.2277.4", RuntimeKind::Installed};
  without_export.client_dll = client_dll_in(runtime_folder("121.0.2277.4", QUORVANE_STAND_IN_RUNTIME_NO_EXPORT).string());
  auto refused = create_environment(without_export, L"C:\\profile", nullptr, &handler);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("has no CreateWebViewEnvironmentWithOptionsInternal"), std::string::npos)
      << refused.error();

  RuntimeLocation missing{"", client_dll_in((work.path() / "gone").string()), "121.0.2277.4", RuntimeKind::Installed};
  refused = create_environment(missing, L"C:\\profile", nullptr, &handler);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("cannot be loaded"), std::string::npos) << refused.error();
  EXPECT_EQ(handler.invocations, 0);
  EXPECT_EQ(handler.references, 1u);
}

}  // namespace
}  // namespace quorvane::platform::webview2
