#include "app/main_window.h"

#include <gtest/gtest.h>

#include "config/shell_config.h"
#include "support/fake_backend.h"
#include "support/log_capture.h"

namespace quorvane::app {
namespace {

using platform::Url;

struct StartUrlCase {
  const char* base;
  const char* expected;
  friend void PrintTo(const StartUrlCase& c, std::ostream* os) { *os << c.base; }
};

class StartUrlTest : public ::testing::TestWithParam<StartUrlCase> {};

TEST_P(StartUrlTest, AppendsClubToTheBasePath) {
  auto base = Url::parse(GetParam().base);
  ASSERT_TRUE(base) << base.error();
  EXPECT_EQ(start_url(*base).href(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bases, StartUrlTest,
    ::testing::Values(StartUrlCase{"https://quorvane.com/", "https://quorvane.com/club"},
                      StartUrlCase{"https://quorvane.com", "https://quorvane.com/club"},
                      StartUrlCase{"https://quorvane.com:8443/", "https://quorvane.com:8443/club"},
                      StartUrlCase{"https://quorvane.com/members", "https://quorvane.com/members/club"},
                      StartUrlCase{"https://quorvane.com/members/", "https://quorvane.com/members/club"},
                      StartUrlCase{"https://quorvane.com/?tab=1#top", "https://quorvane.com/club"},
                      StartUrlCase{"https://quorvane.com/a/b?x#y", "https://quorvane.com/a/b/club"}));

class SetupMainWindowTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::FakeBackend> backend = std::make_shared<testing::FakeBackend>();
  testing::LogCapture log;

  // The windows' new-window hooks hold the application, which holds this backend.
  void TearDown() override { backend->windows.clear(); }

  Result<void> run_setup(std::string_view origin) {
    auto context = std::make_shared<config::AppContext>();
    context->config = *config::make_shell_config(origin, "", false);
    platform::AppBuilder builder(backend);
    auto app = builder.build(platform::BackendOptions{}, context);
    EXPECT_TRUE(app);
    return setup_main_window(app->handle());
  }
};

TEST_F(SetupMainWindowTest, OpensMainOnTheClubPageWithItsFixedSettings) {
  ASSERT_TRUE(run_setup("https://quorvane.com"));
  ASSERT_EQ(backend->windows.count("main"), 1u);
  const auto& s = backend->windows.at("main").settings;
  EXPECT_EQ(s.content.url, "https://quorvane.com/club");
  EXPECT_EQ(s.content.kind, platform::WindowContent::Kind::External);
  EXPECT_EQ(s.title, "Quorvane");
  EXPECT_EQ(s.inner_size, (platform::LogicalSize{1440, 900}));
  EXPECT_TRUE(s.on_new_window) << "new-window requests are decided by the link policy";
  ASSERT_TRUE(s.min_inner_size);
  EXPECT_EQ(*s.min_inner_size, (platform::LogicalSize{1024, 720}));
  EXPECT_TRUE(s.resizable);
  EXPECT_TRUE(s.centred);
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.decorations);
  EXPECT_FALSE(s.position);
}

// The start record as it always was, and beside it which release runs on which backend: what an
// administrator reads to tell the versions apart.
TEST_F(SetupMainWindowTest, WritesTheStartRecordWithTheFinalUrlAndTheRelease) {
  ASSERT_TRUE(run_setup("https://quorvane.com:9443/"));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"INFO desktop shell starting at https://quorvane.com:9443/club",
                                                      "INFO Quorvane 0.1.1 (quorvane-desktop) on the test double"}));
}

TEST_F(SetupMainWindowTest, ReturnsTheWindowServiceErrorWhenCreationFails) {
  backend->refuse_windows = "no room for windows";
  auto result = run_setup("https://quorvane.com");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no room for windows");
}

}  // namespace
}  // namespace quorvane::app
