// The Win32 side of the platform facilities, on a real Windows API (Wine in CI): per-user
// folders, the log file and the window-state file in them, the clock and process id behind
// window labels, the context thread's stack, the default window icon, and the hand-over of
// URLs to the desktop's default handler.
#include <windows.h>

#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>
#include <thread>

#include "app/log_settings.h"
#include "platform/files/files.h"
#include "platform/folders/folders.h"
#include "platform/logging/logging.h"
#include "platform/process/installer_launch.h"
#include "platform/process/thread.h"
#include "platform/shell/shell.h"
#include "platform/win32/win32_backend.h"
#include "platform/win32/window_icon.h"
#include "platform/window_state/window_state_file.h"
#include "site_windows/window_labels.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"
#include "windows/wine_paths.h"

namespace quorvane {
namespace {

constexpr const char* APP_ID = "com.quorvane.windows-test.desktop";

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)));
  std::filesystem::path folder = path;
  CoTaskMemFree(path);
  return folder;
}

// Removes an application folder when the test ends.
struct RemovedAtEnd {
  std::filesystem::path path;
  ~RemovedAtEnd() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// A machine policy is a non-zero DWORD under HKLM, read in the registry's 64-bit view; anything
// else (no key, no value, zero, a text) sets nothing. The key is this test's own.
TEST(Win32PolicyTest, OnlyANonZeroNumberSetsAMachinePolicy) {
  const std::wstring key = L"Software\\Policies\\QuorvaneTest-" + std::to_wstring(GetCurrentProcessId());
  const std::string key_text(key.begin(), key.end());
  EXPECT_FALSE(platform::machine_policy_set(key_text, "HoldUpdates")) << "no key";
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                            &opened, nullptr),
            ERROR_SUCCESS);
  const auto set_number = [&](DWORD number) {
    RegSetValueExW(opened, L"HoldUpdates", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  };
  EXPECT_FALSE(platform::machine_policy_set(key_text, "HoldUpdates")) << "no value";
  set_number(0);
  EXPECT_FALSE(platform::machine_policy_set(key_text, "HoldUpdates")) << "zero";
  set_number(1);
  EXPECT_TRUE(platform::machine_policy_set(key_text, "HoldUpdates"));
  EXPECT_FALSE(platform::machine_policy_set(key_text, "OtherPolicy"));
  const wchar_t text[] = L"1";
  RegSetValueExW(opened, L"HoldUpdates", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  EXPECT_FALSE(platform::machine_policy_set(key_text, "HoldUpdates")) << "a text";
  RegCloseKey(opened);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
}

TEST(Win32FoldersTest, LogsGoToLocalAppDataAndWindowStateToRoamingAppData) {
  EXPECT_EQ(platform::local_data_dir(APP_ID), known_folder(FOLDERID_LocalAppData) / APP_ID);
  EXPECT_EQ(platform::config_dir(APP_ID), known_folder(FOLDERID_RoamingAppData) / APP_ID);
  EXPECT_NE(platform::local_data_dir(APP_ID), platform::config_dir(APP_ID));
}

TEST(Win32LoggingTest, TheLogServiceWritesItsFileInLocalAppData) {
  RemovedAtEnd cleanup{platform::local_data_dir(APP_ID)};
  auto backend = std::make_shared<testing::FakeBackend>();
  platform::AppBuilder builder(backend);
  builder.add_service(std::make_unique<platform::LogService>(app::make_log_settings("Quorvane")));
  platform::BackendOptions options;
  options.app_id = APP_ID;
  auto app = builder.build(options, nullptr);
  ASSERT_TRUE(app) << app.error();
  platform::log(platform::Level::Info, "first record");
  platform::log(platform::Level::Warn, "second record, {}", "formatted");
  platform::log(platform::Level::Debug, "below the threshold");
  platform::detail::install_log_service(nullptr);

  const auto file = platform::local_data_dir(APP_ID) / "logs" / "Quorvane.log";
  const std::string text = testing::read_text_file(file);
  const std::regex lines(
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[quorvane_desktop_lib\]\[INFO\] first record\n)"
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[quorvane_desktop_lib\]\[WARN\] second record, formatted\n)");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST(Win32LoggingTest, TheSizeRuleHoldsOnAWindowsFile) {
  testing::TempDir dir;
  const auto path = dir.path() / "Quorvane.log";
  auto file = platform::SizeLimitedLogFile::open(path, 100);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE((*file)->write(std::string(60, 'a') + "\n"));
  ASSERT_TRUE((*file)->write(std::string(60, 'b') + "\n"));  // would pass 100: the file begins anew
  EXPECT_EQ(testing::read_text_file(path), std::string(60, 'b') + "\n");
  EXPECT_EQ((*file)->size(), 61u);
}

TEST(Win32FilesTest, TheUpdateFolderIsTheUsersAndTheSystemsOnly) {
  auto folder = platform::make_private_temp_folder("quorvane-acl-test-");
  ASSERT_TRUE(folder) << folder.error();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(folder->c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  // (Wine keeps the list as the folder's Unix mode and reads it back from there: whether it is
  // protected from inheritance is not kept.)
  std::vector<std::wstring> allowed;
  ASSERT_NE(dacl, nullptr);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* header = static_cast<ACE_HEADER*>(ace);
    ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
    LPWSTR sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid));
    allowed.push_back(sid);
    LocalFree(sid);
  }
  LocalFree(descriptor);
  // This user (the token's) and SYSTEM.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  LPWSTR user_sid = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &user_sid));
  std::vector<std::wstring> expected = {user_sid, L"S-1-5-18"};
  std::sort(expected.begin(), expected.end());
  LocalFree(user_sid);
  std::sort(allowed.begin(), allowed.end());
  EXPECT_EQ(allowed, expected) << folder->string();
  std::filesystem::remove_all(*folder);
}

// Reading a file back takes a plain file within its cap and refuses a link (a reparse point),
// a folder and an oversized file; the lock on the user's files has one holder at a time.
TEST(Win32FilesTest, ReadingBackTakesOnlyAPlainFileAndTheLockHasOneHolder) {
  RemovedAtEnd cleanup{platform::local_data_dir(APP_ID)};
  const auto folder = platform::local_data_dir(APP_ID);
  std::filesystem::create_directories(folder / "folder");
  std::ofstream(folder / "plain", std::ios::binary) << "{}";
  std::ofstream(folder / "over-cap", std::ios::binary) << std::string(65, 'x');
  auto plain = platform::read_own_file(folder / "plain", 64);
  ASSERT_TRUE(plain && *plain) << (plain ? "missing" : plain.error());
  EXPECT_EQ(**plain, "{}");
  auto missing = platform::read_own_file(folder / "missing", 64);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto over = platform::read_own_file(folder / "over-cap", 64);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "it holds 65 bytes, more than the 64 allowed");
  EXPECT_FALSE(platform::read_own_file(folder / "folder", 64));
  // Where the system lets this user make a symbolic link, it is never read through: refused
  // as a link (Windows), or not found at all (Wine resolves such a link to no file).
  if (CreateSymbolicLinkW((folder / "link").c_str(), (folder / "plain").c_str(),
                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    auto link = platform::read_own_file(folder / "link", 64);
    EXPECT_FALSE(link && *link) << "read through the link: " << **link;
    if (!link) {
      EXPECT_EQ(link.error(), "it is a link, not a file");
    }
  }

  auto first = platform::ExclusiveFileLock::try_take(folder / "instance.lock");
  ASSERT_TRUE(first && *first) << (first ? "held elsewhere" : first.error());
  auto second = platform::ExclusiveFileLock::try_take(folder / "instance.lock");
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second) << "taken twice";
  first->reset();
  auto again = platform::ExclusiveFileLock::try_take(folder / "instance.lock");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(*again) << "the first holder let go";
}

TEST(Win32WindowStateFileTest, TheFileInRoamingAppDataIsReplacedWhole) {
  RemovedAtEnd cleanup{platform::config_dir(APP_ID)};
  const auto path = platform::config_dir(APP_ID) / ".window-state.json";
  platform::WindowStates states;
  states["main"] = {1440, 900, 240, 90, 0, 0, false, true, true, false};
  ASSERT_TRUE(platform::write_window_state_file(path, states));
  states["main"].width = 1280;
  ASSERT_TRUE(platform::write_window_state_file(path, states));  // over the existing file
  EXPECT_EQ(platform::read_window_state_file(path), states);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1) << "no temporary file left";
}

TEST(Win32ProcessTest, TheClockAndProcessIdAreTheSystemsOwn) {
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  const std::uint64_t ns = platform::precise_wall_clock_ns();
  const auto after = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_GE(ns / 1'000'000'000u, before);
  EXPECT_LE(ns / 1'000'000'000u, after);
  EXPECT_EQ(platform::current_process_id(), GetCurrentProcessId());

  const std::string a = site_windows::window_label_suffix();
  const std::string b = site_windows::window_label_suffix();
  EXPECT_NE(a, b);
  for (const auto& suffix : {a, b}) {
    EXPECT_FALSE(suffix.empty());
    EXPECT_EQ(suffix.find_first_not_of("0123456789"), std::string::npos) << suffix;
    EXPECT_NE(suffix[0], '0') << suffix;
  }
}

// Uses most of `bytes` of stack, touching every page.
[[gnu::noinline]] int use_stack(std::size_t bytes) {
  if (bytes < 64 * 1024) return 1;
  volatile char block[60 * 1024];
  for (std::size_t i = 0; i < sizeof block; i += 4096) block[i] = static_cast<char>(i);
  return block[4096] + use_stack(bytes - sizeof block);
}

TEST(Win32ProcessTest, TheContextThreadHasTheStackItAskedFor) {
  // Far more than the 1 MiB a Windows thread gets by default.
  int result = 0;
  auto ran = platform::run_on_thread_with_stack(8 * 1024 * 1024, [&] { result = use_stack(6 * 1024 * 1024); });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_NE(result, 0);
}

TEST(Win32IconTest, TheDefaultWindowIconIsTheApplicationIconAtTheSystemSize) {
  // This test program carries the executable's resources.
  auto icon = platform::win32::load_default_window_icon();
  ASSERT_TRUE(icon) << icon.error();
  const int size = platform::icon_size_or_default(GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(icon->width, size);
  EXPECT_EQ(icon->height, platform::icon_size_or_default(GetSystemMetrics(SM_CYICON)));
  ASSERT_EQ(icon->pixels.size(), static_cast<std::size_t>(icon->width) * icon->height * 4);
  // Real alpha: a transparent corner and an opaque centre.
  const auto alpha_at = [&](int x, int y) { return icon->pixels[(static_cast<std::size_t>(y) * icon->width + x) * 4 + 3]; };
  EXPECT_EQ(alpha_at(0, 0), 0);
  EXPECT_EQ(alpha_at(size / 2, size / 2), 255);
}

TEST(Win32ShellExecuteTest, FailureCodesReadAsTheSystemsReasons) {
  const std::pair<long long, const char*> cases[] = {
      {0, "the system is out of memory or resources"},
      {SE_ERR_OOM, "the system is out of memory or resources"},
      {SE_ERR_SHARE, "a sharing violation occurred"},
      {SE_ERR_NOASSOC, "no application is associated with the installer"},
      {SE_ERR_DDEFAIL, "the DDE transaction failed"},
      {SE_ERR_DDEBUSY, "the DDE transaction failed"},
      {SE_ERR_DDETIMEOUT, "the DDE transaction failed"},
      {SE_ERR_DLLNOTFOUND, "the specified DLL was not found"},
      {ERROR_FILE_NOT_FOUND, "ShellExecuteW failed with code 2"},
      {SE_ERR_ACCESSDENIED, "ShellExecuteW failed with code 5"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(platform::shell_execute_failure_text(code), text) << code;
  auto missing = platform::shell_open("C:\\no\\such\\installer.exe", "/P /UPDATE");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "ShellExecuteW failed with code 2");
}

TEST(Win32OpenerTest, AUrlReachesItsDefaultHandlerAsOneArgument) {
  // A URL scheme whose handler is the recording program. It is registered in the merged
  // classes view itself: Wine does not merge the user's own classes into it.
  const std::wstring scheme_key = L"quorvane-test";
  const std::wstring command = L"\"" + windows::wine_path(QUORVANE_RECORDER).wstring() + L"\" \"%1\"";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, scheme_key.c_str(), L"URL Protocol", REG_SZ, L"", sizeof(wchar_t)),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, (scheme_key + L"\\shell\\open\\command").c_str(), nullptr, REG_SZ,
                            command.c_str(), static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  testing::TempDir dir;
  const auto record = dir.path() / "opened.json";
  windows::ScopedRecordFile recording(record);

  // As the link policy hands URLs over: serialised, so without spaces.
  const std::string url = "quorvane-test://desk/receipt?id=1&copy=2#top";
  auto opened = platform::win32::make_win32_backend()->open_with_default_handler(url);
  const auto started = opened ? windows::wait_for_record(record) : std::nullopt;
  RegDeleteTreeW(HKEY_CLASSES_ROOT, scheme_key.c_str());
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(started) << "the handler did not start";
  EXPECT_EQ((*started)["arguments"], nlohmann::json::array({url}));
}

}  // namespace
}  // namespace quorvane
