#include "app/web_process_recovery.h"

#include <gtest/gtest.h>

#include "support/fake_backend.h"
#include "support/log_capture.h"
#include "support/site_context.h"

namespace quorvane::app {
namespace {

using namespace std::chrono_literals;

class WebProcessRecoveryTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::FakeBackend> backend = std::make_shared<testing::FakeBackend>();
  testing::LogCapture log;
  std::optional<platform::App> app;
  std::chrono::steady_clock::time_point clock{};

  void SetUp() override {
    platform::AppBuilder builder(backend);
    auto built = builder.build({}, testing::make_site_context("https://quorvane.com"));
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
    platform::WindowSettings main;
    main.label = "main";
    main.on_web_process_ended = reload_after_web_process_ends("https://quorvane.com/club", [this] { return clock; });
    ASSERT_TRUE(app->handle().create_window(std::move(main)));
  }
  void TearDown() override { backend->windows.clear(); }
};

TEST_F(WebProcessRecoveryTest, ReloadsTheLastPageAFewTimesThenWaitsBeforeTryingAgain) {
  backend->fire_web_process_ended("main", "crashed", "https://quorvane.com/club/members");
  backend->fire_web_process_ended("main", "exceeded its memory limit", "");  // no page committed yet
  clock += 20s;
  backend->fire_web_process_ended("main", "crashed", "https://quorvane.com/club");
  clock += 20s;
  backend->fire_web_process_ended("main", "crashed", "https://quorvane.com/club");  // a 4th within 60 s
  using Load = std::pair<std::string, std::string>;
  EXPECT_EQ(backend->loaded_urls, (std::vector<Load>{{"main", "https://quorvane.com/club/members"},
                                                     {"main", "https://quorvane.com/club"},
                                                     {"main", "https://quorvane.com/club"}}));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "ERROR the web process of window main crashed; loading https://quorvane.com/club/members again",
                "ERROR the web process of window main exceeded its memory limit; loading https://quorvane.com/club again",
                "ERROR the web process of window main crashed; loading https://quorvane.com/club again",
                "ERROR the web process of window main crashed, the 4th time within 60 s; not loading "
                "https://quorvane.com/club again until later"}));
  // Once the first reload is a period behind, a further end reloads again.
  clock += 21s;
  backend->fire_web_process_ended("main", "crashed", "https://quorvane.com/club");
  EXPECT_EQ(backend->loaded_urls.size(), 4u);
}

TEST_F(WebProcessRecoveryTest, TheDeadPagesChannelsReachNothing) {
  platform::CommandInvocation invocation;
  invocation.window = app->handle().window("main");
  const std::uint64_t life = backend->page_lives["main"];
  invocation.channel_sender = [this, life](const std::string& label, std::uint64_t id, const nlohmann::json& message) {
    return backend->send_channel_message(label, life, id, message);
  };
  auto channel = invocation.channel("__QUORVANE_CHANNEL__:3");
  ASSERT_TRUE(channel);
  channel->send("before");
  backend->pump();
  backend->fire_web_process_ended("main", "crashed", "");
  channel->send("after");
  backend->pump();
  ASSERT_EQ(backend->channel_messages.size(), 1u);
  EXPECT_EQ(std::get<2>(backend->channel_messages[0]), "before");
}

}  // namespace
}  // namespace quorvane::app
