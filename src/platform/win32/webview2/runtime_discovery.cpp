#include "platform/win32/webview2/runtime_discovery.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <vector>

namespace quorvane::platform::webview2 {

namespace {

constexpr std::array<const char*, 4> CHANNELS = {
    "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // Stable (the WebView2 Runtime)
    "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // Beta
    "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // Dev
    "{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // Canary
};
constexpr const char* CLIENT_STATE = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
// The loader's group policies: one key per setting, its values named by who asks.
//   https://learn.microsoft.com/en-us/deployedge/microsoft-edge-webview-policies
constexpr const char* POLICIES = "Software\\Policies\\Microsoft\\Edge\\WebView2\\";

// A loader setting's value and what named it (for the texts of a failed start).
struct Setting {
  std::string value;
  std::string named_by;
};

// Whether a group policy's "*" value, the one for every application, counts for the setting.
enum class EveryApplication { Applies, NotForThisSetting };

// The environment variable, else the group policy: HKLM before HKCU, and in each the value
// named by the application user model id, then the executable's name, then "*" (the
// reference's Globals page, CreateCoreWebView2EnvironmentWithOptions). A variable set to
// nothing is not set. The user data folder is never one for every application: a folder
// shared by every program would mix their profiles, and the reference rules "*" out for it.
//   https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl
std::optional<Setting> loader_setting(const RuntimeFacts& facts, const char* variable, const char* policy,
                                      EveryApplication every = EveryApplication::Applies) {
  if (facts.environment) {
    if (auto value = facts.environment(variable); value && !value->empty()) return Setting{*value, variable};
  }
  if (!facts.policy_value) return std::nullopt;
  std::vector<std::string> names;
  if (!facts.app_user_model_id.empty()) names.push_back(facts.app_user_model_id);
  if (!facts.executable_name.empty()) names.push_back(facts.executable_name);
  if (every == EveryApplication::Applies) names.emplace_back("*");
  for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
    for (const auto& name : names) {
      if (auto value = facts.policy_value(root, std::string(POLICIES) + policy, name)) {
        return Setting{*value, std::string("the group policy ") + policy};
      }
    }
  }
  return std::nullopt;
}

// "C:\..." (or "C:/...") and "\\server\share\...": anything else is the executable's folder's.
bool is_absolute(const std::string& path) {
  const auto slash = [](char c) { return c == '\\' || c == '/'; };
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && slash(path[2]);
  const bool unc = path.size() >= 2 && slash(path[0]) && slash(path[1]);
  return drive || unc;
}

std::string against_executable(const RuntimeFacts& facts, const std::string& path) {
  if (is_absolute(path) || facts.executable_folder.empty()) return path;
  std::string folder = facts.executable_folder;
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder + "\\" + path;
}

// A fixed-version runtime is never one inside a browser install: the loader refuses such a
// folder (ERROR_NOT_SUPPORTED).
bool inside_browser_install(std::string folder) {
  for (char& c : folder) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folder.find("\\edge\\application\\") != std::string::npos ||
         folder.ends_with("\\edge\\application");
}

std::optional<std::vector<unsigned long>> parse_version(std::string_view text) {
  std::vector<unsigned long> parts;
  while (true) {
    unsigned long part = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), part);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    parts.push_back(part);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) break;
    if (text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
  }
  return parts;
}

std::string last_component(std::string path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string too_old(const std::string& version, const std::string& where) {
  return "the Microsoft Edge WebView2 Runtime " + version + " (" + where + ") is too old: Quorvane needs " +
         std::string(MINIMUM_RUNTIME_VERSION) + " or newer; install the Evergreen WebView2 Runtime (" +
         std::string(MINIMUM_RUNTIME_VERSION) + " or newer) from Microsoft, then start Quorvane again";
}

// A runtime folder chosen by name (environment or application): it is used or the start fails;
// nothing else is tried in its place.
Result<RuntimeLocation> named_folder(const RuntimeFacts& facts, const std::string& folder, const std::string& named_by) {
  if (inside_browser_install(folder)) {
    return fail("the WebView2 Runtime folder " + folder + " (" + named_by +
                ") is inside a Microsoft Edge browser install, which the runtime does not run from");
  }
  RuntimeLocation found{folder, client_dll_in(folder), "", RuntimeKind::FixedVersion};
  if (!facts.file_exists(found.client_dll)) {
    return fail("the WebView2 Runtime folder " + folder + " (" + named_by + ") holds no " + found.client_dll);
  }
  auto version = facts.file_version(found.client_dll);
  if (!version || !parse_version(*version)) {
    return fail("the WebView2 Runtime in " + folder + " (" + named_by + ") has no readable version");
  }
  found.version = *version;
  if (!version_at_least(found.version, MINIMUM_RUNTIME_VERSION)) return fail(too_old(found.version, folder));
  return found;
}

}  // namespace

std::string client_dll_in(std::string folder) {
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

bool version_at_least(std::string_view version, std::string_view minimum) {
  const auto have = parse_version(version);
  const auto need = parse_version(minimum);
  if (!have || !need) return false;
  for (std::size_t i = 0; i < std::max(have->size(), need->size()); ++i) {
    const unsigned long a = i < have->size() ? (*have)[i] : 0;
    const unsigned long b = i < need->size() ? (*need)[i] : 0;
    if (a != b) return a > b;
  }
  return true;
}

bool prefers_least_stable_channel(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  // Saturates as a 32-bit long does: "4294967297" is not 1.
  std::int64_t number = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    number = std::min<std::int64_t>(number * 10 + (value[i] - '0'), std::int64_t{INT32_MAX} + 1);
  }
  return !negative && number == 1;
}

std::array<bool, 4> release_channels(std::string_view value) {
  std::array<bool, 4> wanted{};
  bool any = false;
  while (!value.empty()) {
    const auto comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.size() == 1 && item[0] >= '0' && item[0] <= '3') {
      wanted[static_cast<std::size_t>(item[0] - '0')] = true;
      any = true;
    }
  }
  if (!any) wanted.fill(true);
  return wanted;
}

namespace {

Result<RuntimeLocation> locate_runtime(const RuntimeFacts& facts) {
  if (auto folder = loader_setting(facts, "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "BrowserExecutableFolder");
      folder && !folder->value.empty()) {
    return named_folder(facts, against_executable(facts, folder->value), folder->named_by);
  }
  if (!facts.fixed_version_folder.empty()) {
    return named_folder(facts, against_executable(facts, facts.fixed_version_folder),
                        "the application's fixed-version runtime");
  }
  // The channels searched (ReleaseChannels) and their order (ChannelSearchKind), by the names
  // of the current reference, else the release channel preference of earlier ones, which the
  // reference still reads.
  //   https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environmentoptions7
  std::vector<const char*> channels;
  const auto wanted = release_channels(
      loader_setting(facts, "WEBVIEW2_RELEASE_CHANNELS", "ReleaseChannels").value_or(Setting{}).value);
  for (std::size_t i = 0; i < CHANNELS.size(); ++i) {
    if (wanted[i]) channels.push_back(CHANNELS[i]);
  }
  auto order = loader_setting(facts, "WEBVIEW2_CHANNEL_SEARCH_KIND", "ChannelSearchKind");
  if (!order) order = loader_setting(facts, "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "ReleaseChannelPreference");
  if (order && prefers_least_stable_channel(order->value)) std::reverse(channels.begin(), channels.end());
  // An installed runtime that is too old is passed over for another channel; said only when
  // nothing else is found.
  std::optional<std::string> old_one;
  for (const char* channel : channels) {
    for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
      auto folder = facts.registry_string(root, std::string(CLIENT_STATE) + channel, "EBWebView");
      if (!folder || folder->empty()) continue;
      RuntimeLocation found{*folder, client_dll_in(*folder), last_component(*folder), RuntimeKind::Installed};
      if (!facts.file_exists(found.client_dll) || !parse_version(found.version)) continue;
      if (!version_at_least(found.version, MINIMUM_RUNTIME_VERSION)) {
        if (!old_one) old_one = too_old(found.version, found.folder);
        continue;
      }
      return found;
    }
  }
  return fail(old_one.value_or(std::string(RUNTIME_MISSING)));
}

}  // namespace

Result<RuntimeLocation> find_runtime(const RuntimeFacts& facts) {
  auto found = locate_runtime(facts);
  if (!found) return found;
  if (auto folder = loader_setting(facts, "WEBVIEW2_USER_DATA_FOLDER", "UserDataFolder", EveryApplication::NotForThisSetting);
      folder && !folder->value.empty()) {
    found->user_data_folder = against_executable(facts, folder->value);
  }
  if (auto arguments = loader_setting(facts, "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "AdditionalBrowserArguments")) {
    found->additional_browser_arguments = arguments->value;
  }
  return found;
}

}  // namespace quorvane::platform::webview2
