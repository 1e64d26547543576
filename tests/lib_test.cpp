#include "lib.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "platform/files/files.h"
#include "platform/logging/logging.h"
#include "support/environment.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

namespace quorvane {
namespace {

using testing::FakeBackend;

// Records the order in which services are initialised.
class RecordingService : public platform::Service {
 public:
  RecordingService(std::string name, std::vector<std::string>& order, std::optional<std::string> failure = {})
      : name_(std::move(name)), order_(order), failure_(std::move(failure)) {}
  std::string name() const override { return name_; }
  Result<void> initialise(const platform::AppHandle&) override {
    order_.push_back(name_);
    if (failure_) return fail(*failure_);
    return {};
  }

 private:
  std::string name_;
  std::vector<std::string>& order_;
  std::optional<std::string> failure_;
};

std::shared_ptr<config::AppContext> test_context() {
  auto context = std::make_shared<config::AppContext>();
  context->config = *config::make_shell_config("https://quorvane.com", "", false);
  return context;
}

TEST(AppBuilderTest, InitialisesServicesAndSchemesInRegistrationOrder) {
  auto backend = std::make_shared<FakeBackend>();
  std::vector<std::string> order;
  platform::AppBuilder builder(backend);
  builder.add_service(std::make_unique<RecordingService>("log", order))
      .add_service(std::make_unique<RecordingService>("opener", order))
      .register_uri_scheme("quorprint", [](const platform::SchemeRequest&) { return platform::SchemeResponse{}; })
      .add_service(std::make_unique<RecordingService>("window-state", order));
  ASSERT_TRUE(builder.build({}, test_context()));
  EXPECT_EQ(order, (std::vector<std::string>{"log", "opener", "window-state"}));
  EXPECT_EQ(backend->events, (std::vector<std::string>{"start", "scheme:quorprint"}));
}

TEST(AppBuilderTest, StopsAtTheFirstServiceThatFails) {
  std::vector<std::string> order;
  platform::AppBuilder builder(std::make_shared<FakeBackend>());
  builder.add_service(std::make_unique<RecordingService>("log", order, "disk full"))
      .add_service(std::make_unique<RecordingService>("opener", order));
  auto app = builder.build({}, test_context());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "disk full");
  EXPECT_EQ(order, std::vector<std::string>{"log"});
}

TEST(AssemblyTest, RegistersTheLoggingServiceFirst) {
  platform::AppBuilder builder(std::make_shared<FakeBackend>());
  assemble_application(builder, *test_context());
  const auto registrations = builder.registrations();
  ASSERT_FALSE(registrations.empty());
  EXPECT_EQ(registrations.front(), "log");
}

TEST(AssemblyTest, RegistersTheWindowStateServiceAfterThePrintSchemeAndPagesCannotCallIt) {
  auto backend = std::make_shared<FakeBackend>();
  platform::AppBuilder builder(backend);
  auto context = test_context();
  assemble_application(builder, *context);
  const auto registrations = builder.registrations();
  const auto scheme = std::find(registrations.begin(), registrations.end(), "scheme:quorprint");
  ASSERT_NE(scheme, registrations.end());
  ASSERT_NE(scheme + 1, registrations.end());
  EXPECT_EQ(*(scheme + 1), "window-state");

  testing::TempDir dir;
  testing::set_environment("XDG_DATA_HOME", (dir.path() / "data"));
  testing::set_environment("XDG_CONFIG_HOME", (dir.path() / "config"));
  auto app = builder.build({}, context);
  ASSERT_TRUE(app) << app.error();
  for (const char* key : {"plugin:window-state|save_window_state", "plugin:window-state|restore_state",
                          "plugin:window-state|filename"}) {
    auto [ok, answer] = backend->call(key, {{"flags", 63}, {"label", "main"}}, "main", "https://quorvane.com/club");
    EXPECT_FALSE(ok) << key;
    EXPECT_EQ(answer, std::string("Command ") + key + " not allowed by ACL");
  }
  platform::detail::install_log_service(nullptr);
  testing::unset_environment("XDG_DATA_HOME");
  testing::unset_environment("XDG_CONFIG_HOME");
}

TEST(DispatchTest, UnknownNamesAreLeftToTheBridge) {
  for (const char* name : {"PRINT_HTML", "print_htm", "", "plugin:window|close"}) {
    platform::CommandInvocation invocation;
    invocation.command = name;
    EXPECT_FALSE(dispatch_command(invocation)) << name;
  }
}

#if !defined(_WIN32)  // the log folder is moved through XDG_DATA_HOME (tests/windows covers the Windows folders)
TEST(StartupTest, AWindowIconThatCouldNotBeMadeIsAWarningAndStartUpGoesOn) {
  testing::TempDir dir;
  testing::set_environment("XDG_DATA_HOME", (dir.path() / "data"));
  testing::set_environment("XDG_CONFIG_HOME", (dir.path() / "config"));
  auto backend = std::make_shared<FakeBackend>();
  backend->icon_problem = "icon-16.png: Unrecognized image file format";
  backend->on_window_created = [&](const std::string& label) { backend->windows[label].closed = true; };
  run_application(backend);
  testing::unset_environment("XDG_DATA_HOME");
  testing::unset_environment("XDG_CONFIG_HOME");

  std::string log;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "data")) {
    if (entry.path().filename() == "Quorvane.log") log = testing::read_text_file(entry.path());
  }
  EXPECT_NE(log.find("[quorvane_desktop_lib][WARN] failed to load the default window icon from the application "
                     "icon resource: icon-16.png: Unrecognized image file format\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("desktop shell starting at"), std::string::npos);
  EXPECT_TRUE(backend->windows.count("main"));
}

// Whether any copy opened a log below `data` (the lock file beside it is no file of the log's).
bool log_folder_exists(const std::filesystem::path& data) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(data, ec); !ec && it != decltype(it)(); ++it) {
    if (it->path().filename() == "logs") return true;
  }
  return false;
}

// One running copy: a start that finds another copy opens nothing of its own (no toolkit, no
// log, no window state, no window); the copy that runs brings its main window forward, and
// only that one, each time a later start reaches it. Without a way to tell, it runs.
TEST(StartupTest, OnlyTheFirstCopyRunsAndALaterStartBringsItsMainWindowForward) {
  struct Case {
    Result<platform::InstanceClaim> claim;
    bool runs;
  };
  const Case cases[] = {{platform::InstanceClaim::AnotherRuns, false},
                        {platform::InstanceClaim::Only, true},
                        {fail(std::string("no session bus")), true}};
  for (const auto& c : cases) {
    testing::TempDir dir;
    testing::set_environment("XDG_DATA_HOME", (dir.path() / "data"));
    testing::set_environment("XDG_CONFIG_HOME", (dir.path() / "config"));
    auto backend = std::make_shared<FakeBackend>();
    backend->instance_claim = c.claim;
    backend->on_window_created = [&](const std::string& label) {
      if (label != "main") return;
      backend->started_again();  // a later start while it runs
      backend->windows[label].closed = true;
    };
    run_application(backend);
    platform::detail::install_log_service(nullptr);
    testing::unset_environment("XDG_DATA_HOME");
    testing::unset_environment("XDG_CONFIG_HOME");

    ASSERT_FALSE(backend->events.empty());
    EXPECT_EQ(backend->events.front().rfind("claim ", 0), 0u) << "the claim comes before anything else";
    EXPECT_EQ(log_folder_exists(dir.path() / "data"), c.runs);
    EXPECT_EQ(backend->windows.count("main"), c.runs ? 1u : 0u);
    EXPECT_EQ(std::count(backend->events.begin(), backend->events.end(), "start"), c.runs ? 1 : 0);
    if (c.runs) {
      const std::vector<std::pair<std::string, platform::WindowAction>> forward = {{"main", platform::WindowAction::Focus}};
      EXPECT_EQ(backend->window_actions, forward);
    }
  }
}

// The lock on this user's files (log, window state, kept answers) taken as a copy starts.
std::filesystem::path files_lock(const std::filesystem::path& data) {
  return data / (*config::build_app_context())->config.app_id / "instance.lock";
}

// A copy that holds the files' lock runs; a later start tells it and ends without a claim of
// its own, the toolkit, the log or a window, or, when the holder ends while it waits, runs.
TEST(StartupTest, TheCopyHoldingTheFilesLockRunsAndALaterStartOnlyReachesIt) {
  struct Case {
    const char* name;
    bool holder_ends_while_waiting;
    bool runs;
  };
  const Case cases[] = {{"the holder answers", false, false}, {"the holder ends meanwhile", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::set_environment("XDG_DATA_HOME", (dir.path() / "data"));
    testing::set_environment("XDG_CONFIG_HOME", (dir.path() / "config"));
    auto holder = platform::ExclusiveFileLock::try_take(files_lock(dir.path() / "data"));
    ASSERT_TRUE(holder && *holder);
    auto backend = std::make_shared<FakeBackend>();
    std::vector<std::chrono::milliseconds> waits;
    backend->reach_running = [&](std::chrono::milliseconds wait) -> Result<void> {
      waits.push_back(wait);
      if (!c.holder_ends_while_waiting) return {};
      holder->reset();  // it wrote its last file and ended
      return fail(std::string("it has no name on this session bus"));
    };
    bool held_while_running = false;
    backend->on_window_created = [&](const std::string& label) {
      if (label != "main") return;
      auto again = platform::ExclusiveFileLock::try_take(files_lock(dir.path() / "data"));
      held_while_running = again && !*again;
      backend->windows[label].closed = true;
    };
    run_application(backend);
    platform::detail::install_log_service(nullptr);
    testing::unset_environment("XDG_DATA_HOME");
    testing::unset_environment("XDG_CONFIG_HOME");

    ASSERT_EQ(waits.size(), 1u);
    EXPECT_GT(waits.front(), std::chrono::seconds(4)) << "the whole wait, from the start";
    EXPECT_EQ(backend->events.front(), "reach " + (*config::build_app_context())->config.app_id);
    EXPECT_EQ(std::count(backend->events.begin(), backend->events.end(), "start"), c.runs ? 1 : 0);
    EXPECT_EQ(backend->windows.count("main"), c.runs ? 1u : 0u);
    EXPECT_EQ(log_folder_exists(dir.path() / "data"), c.runs);
    EXPECT_EQ(held_while_running, c.runs) << "a running copy holds the lock";
  }
}
// A lock that cannot be had at all (here a folder stands in the lock file's place) does not
// keep the desk from its shell: the copy runs, claims the session as before and says why.
TEST(StartupTest, ALockThatCannotBeHadIsAWarningAndTheCopyRuns) {
  testing::TempDir dir;
  testing::set_environment("XDG_DATA_HOME", (dir.path() / "data"));
  testing::set_environment("XDG_CONFIG_HOME", (dir.path() / "config"));
  std::filesystem::create_directories(files_lock(dir.path() / "data"));
  auto backend = std::make_shared<FakeBackend>();
  backend->on_window_created = [&](const std::string& label) { backend->windows[label].closed = true; };
  run_application(backend);
  platform::detail::install_log_service(nullptr);
  testing::unset_environment("XDG_DATA_HOME");
  testing::unset_environment("XDG_CONFIG_HOME");

  EXPECT_EQ(backend->events.front().rfind("claim ", 0), 0u);
  EXPECT_TRUE(backend->windows.count("main"));
  std::string log;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "data")) {
    if (entry.path().filename() == "Quorvane.log") log = testing::read_text_file(entry.path());
  }
  EXPECT_NE(log.find("[quorvane_desktop_lib][WARN] the lock on this user's files was not taken: cannot "),
            std::string::npos)
      << log;
}
#endif

// ---- fatal start-up errors, each in a child process ----

class FatalStartupTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::set_environment(testing::TEMP_ROOT_VARIABLE, dir.path());
  }
  void TearDown() override { testing::unset_environment(testing::TEMP_ROOT_VARIABLE); }

  void use_data_home(const std::filesystem::path& path) {
    testing::set_environment("XDG_DATA_HOME", path);
    testing::set_environment("XDG_CACHE_HOME", (dir.path() / "cache"));
  }
};

#if !defined(_WIN32)  // the log folder is moved through XDG_DATA_HOME
TEST_F(FatalStartupTest, LogFolderThatCannotBeMadeFailsTheBuild) {
  const auto file = dir.path() / "not-a-folder";
  std::ofstream(file) << "x";
  use_data_home(file);
  EXPECT_EXIT(run_application(std::make_shared<FakeBackend>()), ::testing::ExitedWithCode(1),
              "^error while running Quorvane desktop application: cannot create the log folder .*not-a-folder/"
              "[a-z.]+desktop/logs: Not a directory\n$");
}
#endif

#if !defined(_WIN32)  // the data folder is moved through XDG_DATA_HOME
// A copy that holds the files' lock and never answers (stopped, hung): the later start ends
// on its own once the wait is over, with status 1 and why on standard error, and has made
// nothing of its own (no claim, no log, no window).
TEST_F(FatalStartupTest, ACopyHoldingTheFilesThatNeverAnswersEndsTheLaterStart) {
  use_data_home(dir.path() / "data");
  auto holder = platform::ExclusiveFileLock::try_take(files_lock(dir.path() / "data"));
  ASSERT_TRUE(holder && *holder);
  EXPECT_EXIT(
      {
        auto backend = std::make_shared<FakeBackend>();
        backend->reach_running = [](std::chrono::milliseconds) -> Result<void> {
          return fail(std::string("no reply on the session bus"));
        };
        backend->on_window_created = [](const std::string&) { std::_Exit(3); };
        run_application(backend, [](config::AppContext& context) { context.running_copy_wait = std::chrono::milliseconds(300); });
        std::_Exit(4);  // never: the start ends in the fatal error
      },
      ::testing::ExitedWithCode(1),
      "^another copy of Quorvane is running for this user \\(it holds .*/instance.lock\\) and did not answer within "
      "300 ms \\(no reply on the session bus\\). This start ends without opening a window; if that copy hangs, end it "
      "and start again.\n$");
  EXPECT_FALSE(log_folder_exists(dir.path() / "data"));
}
#endif

// Each way the start can fail before the first window, with the one message it ends with. The
// updater reads its settings as the application is built, before any window: a key that is no key
// ends the start, not the first download.
struct FatalStartCase {
  const char* name;
  std::function<void(FakeBackend&)> fault;
  std::function<void(config::AppContext&)> configure;
  const char* message;
  friend void PrintTo(const FatalStartCase& c, std::ostream* os) { *os << c.name; }
};

class FatalStart : public FatalStartupTest, public ::testing::WithParamInterface<FatalStartCase> {};

TEST_P(FatalStart, EndsTheProcessWithItsMessageAlone) {
  use_data_home(dir.path() / "data");
  const auto& c = GetParam();
  EXPECT_EXIT(
      {
        auto backend = std::make_shared<FakeBackend>();
        if (c.fault) c.fault(*backend);
        run_application(backend, c.configure ? c.configure : [](config::AppContext&) {});
      },
      ::testing::ExitedWithCode(1), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FatalStart,
    ::testing::Values(
        FatalStartCase{"ASetupHookThatFails", [](FakeBackend& b) { b.refuse_windows = "window creation refused"; },
                       nullptr, "^Failed to setup app: window creation refused\n$"},
        FatalStartCase{"AToolkitThatCannotStart", [](FakeBackend& b) { b.refuse_start = "cannot open the display"; },
                       nullptr, "^error while running Quorvane desktop application: cannot open the display\n$"},
        FatalStartCase{"AnUpdateKeyThatIsNoKey", nullptr,
                       [](config::AppContext& context) { context.config.updater_settings["pubkey"] = "no key"; },
                       "^error while running Quorvane desktop application: invalid updater setting `pubkey`: "
                       "Invalid encoding in minisign data\n$"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
