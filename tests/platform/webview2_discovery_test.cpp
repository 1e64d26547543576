// Finding the WebView2 runtime from a machine described in the test: environment, registry
// (ClientState keys) and files.
#include "platform/win32/webview2/runtime_discovery.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

namespace quorvane::platform::webview2 {
namespace {

constexpr const char* STABLE = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const char* BETA = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr const char* CANARY = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
constexpr const char* INSTALLED = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\";

struct Machine {
  std::map<std::string, std::string> environment;
  std::map<std::tuple<RegistryRoot, std::string>, std::string> client_state;  // EBWebView values
  std::map<std::string, std::string> dlls;  // client DLL path → its file version
  // Group policies: (root, policy key, value name) → value.
  std::map<std::tuple<RegistryRoot, std::string, std::string>, std::string> policies;
  std::string fixed_version_folder;
  std::string executable_folder = "C:\\Program Files\\Quorvane";
  std::string executable_name = "Quorvane.exe";
  std::string app_user_model_id;

  // The group policy `name` (BrowserExecutableFolder, ...) of `root` for the value name `who`.
  Machine& policy(RegistryRoot root, const std::string& name, const std::string& who, const std::string& value) {
    policies[{root, "Software\\Policies\\Microsoft\\Edge\\WebView2\\" + name, who}] = value;
    return *this;
  }

  // A runtime installed in `folder` (its DLL there, of the folder's version unless told).
  Machine& runtime(const std::string& folder, std::string version = "") {
    const auto slash = folder.find_last_of('\\');
    dlls[client_dll_in(folder)] = version.empty() ? folder.substr(slash + 1) : version;
    return *this;
  }

  RuntimeFacts facts() const {
    RuntimeFacts facts;
    facts.environment = [this](const std::string& name) -> std::optional<std::string> {
      auto it = environment.find(name);
      return it == environment.end() ? std::nullopt : std::optional(it->second);
    };
    facts.registry_string = [this](RegistryRoot root, const std::string& key,
                                   const std::string& value) -> std::optional<std::string> {
      auto it = client_state.find({root, key});
      return it == client_state.end() || value != "EBWebView" ? std::nullopt : std::optional(it->second);
    };
    facts.file_exists = [this](const std::string& path) { return dlls.count(path) > 0; };
    facts.file_version = [this](const std::string& path) -> std::optional<std::string> {
      auto it = dlls.find(path);
      return it == dlls.end() ? std::nullopt : std::optional(it->second);
    };
    facts.policy_value = [this](RegistryRoot root, const std::string& key,
                                const std::string& value) -> std::optional<std::string> {
      auto it = policies.find({root, key, value});
      return it == policies.end() ? std::nullopt : std::optional(it->second);
    };
    facts.fixed_version_folder = fixed_version_folder;
    facts.executable_folder = executable_folder;
    facts.executable_name = executable_name;
    facts.app_user_model_id = app_user_model_id;
    return facts;
  }
};

TEST(WebView2DiscoveryTest, FindsTheRuntimeWhereTheRuntimesOwnLoaderWould) {
  const std::string stable = std::string(INSTALLED) + "120.0.2210.91";
  const std::string beta = std::string(INSTALLED) + "121.0.2277.4";
  struct Case {
    const char* name;
    Machine machine;
    std::string folder;
    std::string version;
    RuntimeKind kind;
  };
  Case cases[] = {
      {"the stable channel, machine-wide", {}, stable, "120.0.2210.91", RuntimeKind::Installed},
      {"the stable channel, this user's", {}, stable, "120.0.2210.91", RuntimeKind::Installed},
      {"a machine-wide entry whose DLL is gone, this user's is there", {}, stable, "120.0.2210.91",
       RuntimeKind::Installed},
      {"stable too old, beta new enough", {}, beta, "121.0.2277.4", RuntimeKind::Installed},
      {"canary first when the environment prefers it", {}, beta, "121.0.2277.4", RuntimeKind::Installed},
      {"the environment's folder before any installed one", {}, "D:\\WebView2\\Fixed", "118.0.2088.76",
       RuntimeKind::FixedVersion},
      {"the application's fixed-version folder", {}, "C:\\Quorvane\\runtime", "119.0.2151.97",
       RuntimeKind::FixedVersion},
  };
  cases[0].machine.runtime(stable).client_state[{RegistryRoot::LocalMachine, STABLE}] = stable;
  cases[1].machine.runtime(stable).client_state[{RegistryRoot::CurrentUser, STABLE}] = stable;
  cases[2].machine.runtime(stable).client_state[{RegistryRoot::CurrentUser, STABLE}] = stable;
  cases[2].machine.client_state[{RegistryRoot::LocalMachine, STABLE}] = std::string(INSTALLED) + "119.0.1.1";
  cases[3].machine.runtime(std::string(INSTALLED) + "80.0.361.111").runtime(beta);
  cases[3].machine.client_state[{RegistryRoot::LocalMachine, STABLE}] = std::string(INSTALLED) + "80.0.361.111";
  cases[3].machine.client_state[{RegistryRoot::LocalMachine, BETA}] = beta;
  cases[4].machine.runtime(stable).runtime(beta).environment["WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"] = "1";
  cases[4].machine.client_state[{RegistryRoot::LocalMachine, STABLE}] = stable;
  cases[4].machine.client_state[{RegistryRoot::CurrentUser, CANARY}] = beta;
  cases[5].machine.runtime(stable).runtime("D:\\WebView2\\Fixed", "118.0.2088.76");
  cases[5].machine.client_state[{RegistryRoot::LocalMachine, STABLE}] = stable;
  cases[5].machine.environment["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "D:\\WebView2\\Fixed\\";
  cases[6].machine.runtime("C:\\Quorvane\\runtime", "119.0.2151.97").fixed_version_folder = "C:\\Quorvane\\runtime";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_runtime(c.machine.facts());
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(client_dll_in(found->folder), client_dll_in(c.folder));
    EXPECT_EQ(found->client_dll, client_dll_in(c.folder));
    EXPECT_EQ(found->version, c.version);
    EXPECT_EQ(found->kind, c.kind);
  }
}

TEST(WebView2DiscoveryTest, SaysWhatIsMissingOrTooOld) {
  struct Case {
    const char* name;
    Machine machine;
    std::string error;
  };
  // Older than the first runtime with custom scheme registration (newer than the first with
  // everything else).
  const std::string old = std::string(INSTALLED) + "109.0.1518.78";
  Case cases[] = {
      {"nothing installed", {}, std::string(RUNTIME_MISSING)},
      {"a ClientState entry without its DLL", {}, std::string(RUNTIME_MISSING)},
      {"only a runtime too old", {},
       "the Microsoft Edge WebView2 Runtime 109.0.1518.78 (" + old +
           ") is too old: Quorvane needs 110.0.1587.40 or newer; install the Evergreen WebView2 Runtime "
           "(110.0.1587.40 or newer) from Microsoft, then start Quorvane again"},
      {"the environment's folder without the DLL (an installed one is not used instead)", {},
       "the WebView2 Runtime folder D:\\rt (WEBVIEW2_BROWSER_EXECUTABLE_FOLDER) holds no "
       "D:\\rt\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
      {"the environment's folder too old", {},
       "the Microsoft Edge WebView2 Runtime 80.0.1.0 (D:\\rt) is too old: Quorvane needs 110.0.1587.40 or newer; "
       "install the Evergreen WebView2 Runtime (110.0.1587.40 or newer) from Microsoft, then start Quorvane again"},
  };
  cases[1].machine.client_state[{RegistryRoot::LocalMachine, STABLE}] = std::string(INSTALLED) + "120.0.2210.91";
  cases[2].machine.runtime(old).client_state[{RegistryRoot::LocalMachine, STABLE}] = old;
  cases[3].machine.environment["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "D:\\rt";
  cases[3].machine.runtime(std::string(INSTALLED) + "120.0.2210.91");
  cases[3].machine.client_state[{RegistryRoot::LocalMachine, STABLE}] = std::string(INSTALLED) + "120.0.2210.91";
  cases[4].machine.environment["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "D:\\rt";
  cases[4].machine.runtime("D:\\rt", "80.0.1.0");
  EXPECT_NE(RUNTIME_MISSING.find(MINIMUM_RUNTIME_VERSION), std::string_view::npos) << "names the version to install";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_runtime(c.machine.facts());
    ASSERT_FALSE(found.has_value()) << found->folder;
    EXPECT_EQ(found.error(), c.error);
  }
}

// What IT sets for a fleet of desks (group policies) and what a person sets for one process
// (environment variables), and which wins.
TEST(WebView2DiscoveryTest, HonoursTheLoadersEnvironmentVariablesAndGroupPolicies) {
  const std::string stable = std::string(INSTALLED) + "120.0.2210.91";
  const std::string pinned = "\\\\fileserver\\WebView2\\119.0.2151.97";
  constexpr auto HKLM = RegistryRoot::LocalMachine;
  constexpr auto HKCU = RegistryRoot::CurrentUser;
  struct Case {
    const char* name;
    Machine machine;
    std::string folder;
    RuntimeKind kind = RuntimeKind::FixedVersion;
    std::optional<std::string> user_data_folder = std::nullopt;
    std::string arguments = "";
  };
  Case cases[] = {
      {"a fixed-version runtime pinned for every application", {}, pinned},
      {"pinned for this executable, before the one for every application", {}, pinned},
      {"pinned for the application user model id, before the executable's name", {}, pinned},
      {"the machine's policy before this user's", {}, pinned},
      {"this user's policy when the machine has none", {}, pinned},
      {"the environment before the policy", {}, "D:\\WebView2\\Fixed"},
      {"a relative folder is the executable's folder's", {}, "C:\\Program Files\\Quorvane\\runtime"},
      {"a policy for another executable is not this one's", {}, stable, RuntimeKind::Installed},
      {"the user data folder and arguments of the policy", {}, stable, RuntimeKind::Installed,
       "C:\\Program Files\\Quorvane\\profile", "--lang=de"},
      {"the user data folder and arguments of the environment, before the policy's", {}, stable,
       RuntimeKind::Installed, "E:\\profiles\\desk", "--disable-gpu"},
      {"an environment variable set to nothing is not set", {}, pinned, RuntimeKind::FixedVersion,
       "C:\\policy-profile"},
      {"no user data folder for every application", {}, stable, RuntimeKind::Installed, std::nullopt, "--lang=de"},
  };
  for (auto& c : cases) {
    c.machine.runtime(stable).runtime(pinned).runtime("D:\\WebView2\\Fixed", "121.0.1.1");
    c.machine.runtime("C:\\Program Files\\Quorvane\\runtime", "122.0.1.1");
    c.machine.client_state[{HKLM, STABLE}] = stable;
  }
  cases[0].machine.policy(HKLM, "BrowserExecutableFolder", "*", pinned);
  cases[1].machine.policy(HKLM, "BrowserExecutableFolder", "*", "D:\\WebView2\\Fixed")
      .policy(HKLM, "BrowserExecutableFolder", "Quorvane.exe", pinned);
  cases[2].machine.app_user_model_id = "Quorvane.Desk";
  cases[2].machine.policy(HKLM, "BrowserExecutableFolder", "Quorvane.exe", "D:\\WebView2\\Fixed")
      .policy(HKLM, "BrowserExecutableFolder", "Quorvane.Desk", pinned);
  cases[3].machine.policy(HKCU, "BrowserExecutableFolder", "Quorvane.exe", "D:\\WebView2\\Fixed")
      .policy(HKLM, "BrowserExecutableFolder", "*", pinned);
  cases[4].machine.policy(HKCU, "BrowserExecutableFolder", "*", pinned);
  cases[5].machine.policy(HKLM, "BrowserExecutableFolder", "*", pinned)
      .environment["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "D:\\WebView2\\Fixed";
  cases[6].machine.policy(HKLM, "BrowserExecutableFolder", "*", "runtime");
  cases[7].machine.policy(HKLM, "BrowserExecutableFolder", "Other.exe", pinned);
  cases[8].machine.policy(HKLM, "UserDataFolder", "Quorvane.exe", "profile")
      .policy(HKCU, "AdditionalBrowserArguments", "*", "--lang=de");
  cases[9].machine.policy(HKLM, "UserDataFolder", "*", "C:\\policy-profile")
      .policy(HKLM, "AdditionalBrowserArguments", "*", "--lang=de");
  cases[9].machine.environment["WEBVIEW2_USER_DATA_FOLDER"] = "E:\\profiles\\desk";
  cases[9].machine.environment["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"] = "--disable-gpu";
  cases[10].machine.policy(HKLM, "BrowserExecutableFolder", "*", pinned)
      .policy(HKLM, "UserDataFolder", "Quorvane.exe", "C:\\policy-profile");
  cases[10].machine.environment["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "";
  cases[10].machine.environment["WEBVIEW2_USER_DATA_FOLDER"] = "";
  cases[11].machine.policy(HKLM, "UserDataFolder", "*", "C:\\shared-profile")
      .policy(HKCU, "UserDataFolder", "*", "C:\\shared-profile")
      .policy(HKLM, "AdditionalBrowserArguments", "*", "--lang=de");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_runtime(c.machine.facts());
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->client_dll, client_dll_in(c.folder));
    EXPECT_EQ(found->kind, c.kind);
    EXPECT_EQ(found->user_data_folder, c.user_data_folder);
    EXPECT_EQ(found->additional_browser_arguments, c.arguments);
  }

  // A pinned folder that is not there fails the start, naming the policy: the installed
  // runtime is not used in its place.
  Machine broken;
  broken.runtime(stable).client_state[{HKLM, STABLE}] = stable;
  broken.policy(HKLM, "BrowserExecutableFolder", "*", "E:\\gone");
  EXPECT_EQ(find_runtime(broken.facts()).error(),
            "the WebView2 Runtime folder E:\\gone (the group policy BrowserExecutableFolder) holds no "
            "E:\\gone\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  // Nor is a browser's own install a fixed-version runtime.
  Machine browser;
  browser.runtime("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.91");
  browser.environment["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] =
      "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.91";
  EXPECT_NE(find_runtime(browser.facts()).error().find("inside a Microsoft Edge browser install"), std::string::npos);
}

TEST(WebView2DiscoveryTest, TheReleaseChannelPreferenceIsReadAsTheLoaderReadsIt) {
  // The loader takes the text's leading integer (strtol, base 10) and compares it with 1.
  const std::pair<const char*, bool> values[] = {
      {"1", true},     {" 1", true},  {"+1", true},  {"01", true}, {"1x", true}, {"1.0", true},
      {"0", false},    {"2", false},  {"-1", false}, {"", false},  {"x1", false}, {"0x1", false},
      {"true", false}, {"4294967297", false},
  };
  for (const auto& [value, reversed] : values) {
    EXPECT_EQ(prefers_least_stable_channel(value), reversed) << '"' << value << '"';
  }
  // From the environment or from the policy (REG_SZ, or a REG_DWORD as its number's text).
  const std::string stable = std::string(INSTALLED) + "120.0.2210.91";
  const std::string canary = std::string(INSTALLED) + "123.0.2400.0";
  Machine machine;
  machine.runtime(stable).runtime(canary).client_state[{RegistryRoot::LocalMachine, STABLE}] = stable;
  machine.client_state[{RegistryRoot::CurrentUser, CANARY}] = canary;
  EXPECT_EQ(find_runtime(machine.facts())->folder, stable);
  machine.policy(RegistryRoot::CurrentUser, "ReleaseChannelPreference", "*", "1");
  EXPECT_EQ(find_runtime(machine.facts())->folder, canary);
  machine.environment["WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"] = "0";
  EXPECT_EQ(find_runtime(machine.facts())->folder, stable) << "the environment before the policy";
}

// The channel settings by the current names (the channels searched, their order), and the
// preference of earlier runtimes where the order is not given by its current name.
TEST(WebView2DiscoveryTest, TheChannelsSearchedAndTheirOrderFollowTheLoadersSettings) {
  const std::string stable = std::string(INSTALLED) + "120.0.2210.91";
  const std::string beta = std::string(INSTALLED) + "121.0.2277.4";
  const std::string canary = std::string(INSTALLED) + "123.0.2400.0";
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::map<std::string, std::string> policies;  // for Quorvane.exe, machine-wide
    std::string folder;                          // empty: none found
  };
  const Case cases[] = {
      {"nothing set: the most stable", {}, {}, stable},
      {"search kind 1: the least stable", {{"WEBVIEW2_CHANNEL_SEARCH_KIND", "1"}}, {}, canary},
      {"search kind 0", {{"WEBVIEW2_CHANNEL_SEARCH_KIND", "0"}}, {}, stable},
      {"search kind by policy", {}, {{"ChannelSearchKind", "1"}}, canary},
      {"the current name before the earlier one",
       {{"WEBVIEW2_CHANNEL_SEARCH_KIND", "0"}, {"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1"}}, {}, stable},
      {"the earlier name alone", {{"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1"}}, {}, canary},
      {"only beta and canary", {{"WEBVIEW2_RELEASE_CHANNELS", "1,3"}}, {}, beta},
      {"only beta and canary, least stable first",
       {{"WEBVIEW2_RELEASE_CHANNELS", " 3 , 1"}, {"WEBVIEW2_CHANNEL_SEARCH_KIND", "1"}}, {}, canary},
      {"only dev: none installed", {{"WEBVIEW2_RELEASE_CHANNELS", "2"}}, {}, ""},
      {"channels by policy", {}, {{"ReleaseChannels", "3"}}, canary},
      {"a value naming no channel searches them all", {{"WEBVIEW2_RELEASE_CHANNELS", "7,x"}}, {}, stable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    machine.runtime(stable).runtime(beta).runtime(canary);
    machine.client_state[{RegistryRoot::LocalMachine, STABLE}] = stable;
    machine.client_state[{RegistryRoot::LocalMachine, BETA}] = beta;
    machine.client_state[{RegistryRoot::CurrentUser, CANARY}] = canary;
    machine.environment = c.environment;
    for (const auto& [name, value] : c.policies) machine.policy(RegistryRoot::LocalMachine, name, "Quorvane.exe", value);
    auto found = find_runtime(machine.facts());
    if (c.folder.empty()) {
      EXPECT_FALSE(found.has_value());
    } else {
      ASSERT_TRUE(found.has_value()) << found.error();
      EXPECT_EQ(found->folder, c.folder);
    }
  }
}

TEST(WebView2DiscoveryTest, ComparesVersionsByNumber) {
  EXPECT_TRUE(version_at_least("86.0.616.0", "86.0.616.0"));
  EXPECT_TRUE(version_at_least("110.0.1587.41", "86.0.616.0"));
  EXPECT_TRUE(version_at_least("86.0.700", "86.0.616.0"));
  EXPECT_FALSE(version_at_least("86.0.99.0", "86.0.616.0"));
  EXPECT_FALSE(version_at_least("9.0.0.0", "86.0.616.0"));
  for (const char* text : {"", "120", "120.0.x.1", "120..1", ".120", "120.0.1.", "-1.0"}) {
    EXPECT_EQ(version_at_least(text, "0"), std::string(text) == "120") << text;
  }
}

}  // namespace
}  // namespace quorvane::platform::webview2
