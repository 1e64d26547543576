// Where the WebView2 runtime is, decided from facts of the machine that the caller gathers
// (environment, registry, files): a pure function, so that every rule can be tested anywhere.
//
//   auto runtime = find_runtime(machine_facts());   // win32 side: runtime_loader.h
//   runtime->client_dll   // "<folder>\EBWebView\x64\EmbeddedBrowserWebView.dll"
//
// The rules are those of the runtime's own loader (CreateCoreWebView2EnvironmentWithOptions,
// the reference's "Globals" page, and the WebView2 group policies page):
// - each of the loader's settings is taken from its environment variable, else from its group
//   policy, Software\Policies\Microsoft\Edge\WebView2\<Setting> in HKLM, then in HKCU, whose
//   value is named by the application user model id, else the executable's file name, else "*"
//   (never "*" for the user data folder):
//     WEBVIEW2_BROWSER_EXECUTABLE_FOLDER    BrowserExecutableFolder     a fixed-version runtime
//     WEBVIEW2_USER_DATA_FOLDER             UserDataFolder              replaces the application's
//     WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS AdditionalBrowserArguments  appended to the application's
//     WEBVIEW2_RELEASE_CHANNELS             ReleaseChannels             the channels searched ("0,2")
//     WEBVIEW2_CHANNEL_SEARCH_KIND          ChannelSearchKind           1: Canary first
//     WEBVIEW2_RELEASE_CHANNEL_PREFERENCE   ReleaseChannelPreference    the same, where the above is unset
//   a folder that is not absolute is the executable's folder's;
// - the folder so named, then the application's own fixed-version folder (if it has one), is used
//   or the start fails: nothing else is tried in its place;
// - else the installed runtime of each release channel (Stable, Beta, Dev, Canary; reversed by
//   the release channel preference), as recorded under
//   SOFTWARE\Microsoft\EdgeUpdate\ClientState\{channel} in the 32-bit registry view, the
//   machine's install before this user's ("first at the machine level, and then per user").
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvane::platform::webview2 {

// The oldest runtime with every interface the shell cannot do without: the newest of them,
// custom scheme registration (ICoreWebView2EnvironmentOptions4, introduced in SDK 1.0.1587.40,
// which requires runtime 110.0.1587.40: an older runtime ignores the registration silently and
// nothing of the shell's own schemes loads), after the web view, controller, settings, scripts,
// web messages, resource requests and new-window requests (SDK 1.0.622.22, runtime 86.0.616.0).
// What the shell can do without is asked for and answered as missing when it is used: silent
// printing (ICoreWebView2_16, 1.0.1901.177) with its own text, HTTP status codes
// (NavigationCompletedEventArgs2, 1.0.1245.22), request source kinds (ICoreWebView2_22,
// 1.0.2365.46), downloads (ICoreWebView2_4, 1.0.902.49).
//   https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environmentoptions4
//   https://learn.microsoft.com/en-us/microsoft-edge/webview2/release-notes/sdk/1-0-1587-40
inline constexpr std::string_view MINIMUM_RUNTIME_VERSION = "110.0.1587.40";

// The runtime version of the SDK the interface declarations come from (SDK 1.0.3719.77, "for
// full API compatibility ... requires WebView2 Runtime version 144.0.3719.77 or later"): what
// the environment options report as TargetCompatibleBrowserVersion, as the SDK's own loader does.
//   https://learn.microsoft.com/en-us/microsoft-edge/webview2/release-notes/sdk/1-0-3719-77
inline constexpr std::string_view DECLARATIONS_RUNTIME_VERSION = "144.0.3719.77";

enum class RuntimeKind { Installed, FixedVersion };
enum class RegistryRoot { LocalMachine, CurrentUser };

struct RuntimeLocation {
  std::string folder;      // the runtime's version folder
  std::string client_dll;  // the DLL that creates environments
  std::string version;     // "120.0.2210.91"
  RuntimeKind kind = RuntimeKind::Installed;
  // The machine's word on what the application asks of the runtime (environment or policy):
  // a user data folder that replaces the application's, and arguments added to its own.
  std::optional<std::string> user_data_folder = std::nullopt;
  std::string additional_browser_arguments = {};
};

// What discovery may ask of the machine. Paths are UTF-8 with backslashes.
struct RuntimeFacts {
  std::function<std::optional<std::string>(const std::string& name)> environment;
  // A REG_SZ value in the 32-bit view of the registry.
  std::function<std::optional<std::string>(RegistryRoot root, const std::string& key, const std::string& value)>
      registry_string;
  // A value of a group policy key (under Software\Policies, not redirected): REG_SZ as it is,
  // REG_DWORD as its decimal text. May be empty: no policies.
  std::function<std::optional<std::string>(RegistryRoot root, const std::string& key, const std::string& value)>
      policy_value;
  std::function<bool(const std::string& path)> file_exists;
  // The file version of a DLL ("120.0.2210.91"), from its version resource.
  std::function<std::optional<std::string>(const std::string& path)> file_version;
  // The application's own fixed-version runtime folder; empty when it has none.
  std::string fixed_version_folder;
  // Who is asking: the executable's folder ("C:\Program Files\Quorvane") and file name
  // ("Quorvane.exe"), and the process's application user model id (empty without one).
  std::string executable_folder;
  std::string executable_name;
  std::string app_user_model_id;
};

// The texts of a failed discovery.
inline constexpr std::string_view RUNTIME_MISSING =
    "the Microsoft Edge WebView2 Runtime is not installed: install the Evergreen WebView2 Runtime "
    "(110.0.1587.40 or newer) from Microsoft, then start Quorvane again";

Result<RuntimeLocation> find_runtime(const RuntimeFacts& facts);

// The release channel preference as the loader reads it: the text's leading integer
// (whitespace and a sign allowed, the rest ignored, C's strtol with a 32-bit long) is 1.
bool prefers_least_stable_channel(std::string_view value);

// The channels a ReleaseChannels value names, Stable, Beta, Dev, Canary: a comma-separated list
// of their numbers 0 to 3 (the reference's example: "0,2" and "2,0" are Stable and Dev). Items
// that are none of them are passed over; a value naming none searches every channel, as an
// unset one does.
std::array<bool, 4> release_channels(std::string_view value);

// The client DLL inside a runtime folder.
std::string client_dll_in(std::string folder);

// Compares dotted versions numerically ("110.0.1587.41" >= "86.0.616.0"); false when
// `version` is not one.
bool version_at_least(std::string_view version, std::string_view minimum);

}  // namespace quorvane::platform::webview2
