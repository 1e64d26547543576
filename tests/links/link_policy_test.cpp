#include "links/link_policy.h"

#include <gtest/gtest.h>

#include "config/shell_config.h"
#include "lib.h"
#include "platform/opener/opener.h"
#include "support/fake_backend.h"
#include "support/site_context.h"

namespace quorvane::links {
namespace {

TEST(IsSiteHostTest, TheSiteHostAndItsSubdomainsOnly) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"quorvane.com", true},       {"shop.quorvane.com", true},  {"a.b.quorvane.com", true},
      {"quorvane.com.", false},     {"xquorvane.com", false},     {"quorvane.com.evil.example", false},
      {"quorvane.co", false},       {"", false},                  {"127.0.0.1", false},
      {".quorvane.com", true},      {"QUORVANE.com", false},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(is_site_host(host, "quorvane.com"), expected) << host;
}

TEST(ExternalPrefixTest, ExactBytewisePrefixes) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"https://example.org/", true}, {"http://example.org/", true}, {"mailto:desk@example.org", true},
      {"tel:+3212345678", true},      {"tel:", true},                {"mailto:", true},
      {"http://", true},              {"https://   ", true},         {"https://example.org/a b", true},
      {"HTTPS://example.org/", false}, {" https://example.org/", false}, {"tel", false},
      {"", false},                    {"https:/example.org", false}, {"http:/x", false},
      {"file:///etc/passwd", false},  {"javascript:alert(1)", false}, {"quorprint://localhost/1", false},
      {"ftp://example.org/", false},  {"data:text/html,x", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(is_external_url_admitted(url), expected) << url;
}

// open_external and the other page commands through the bridge of the test double.
class PageCommandTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::FakeBackend> backend = std::make_shared<testing::FakeBackend>();
  std::optional<platform::App> app;

  void SetUp() override {
    auto context = testing::make_site_context();
    platform::AppBuilder builder(backend);
    builder.add_service(std::make_unique<platform::OpenerService>());
    builder.set_command_handler(dispatch_command);
    builder.set_access_check(make_access_check(context->access));
    platform::BackendOptions options;
    options.app_id = "com.quorvane.desktop";
    options.app_name = "Quorvane";
    options.app_version = "0.1.1";
    auto built = builder.build(options, context);
    ASSERT_TRUE(built) << built.error();
    app = *built;
    platform::WindowSettings main;
    main.label = "main";
    main.title = "Quorvane";
    ASSERT_TRUE(app->handle().create_window(main));
  }

  std::pair<bool, nlohmann::json> call(const std::string& key, nlohmann::json args = nlohmann::json::object()) {
    return backend->call(key, std::move(args), "main", "https://quorvane.com/club");
  }
};

TEST_F(PageCommandTest, OpenExternalHandsTheUrlUnchangedToTheDesktop) {
  EXPECT_EQ(call("open_external", {{"url", "https://example.org/a b;\"c"}}), std::make_pair(true, nlohmann::json()));
  EXPECT_EQ(call("open_external", {{"url", "https://quorvane.com/club"}}), std::make_pair(true, nlohmann::json()));
  EXPECT_EQ(backend->opened_urls, (std::vector<std::string>{"https://example.org/a b;\"c", "https://quorvane.com/club"}));
}

TEST_F(PageCommandTest, OpenExternalRefusals) {
  EXPECT_EQ(call("open_external", {{"url", ""}}), std::make_pair(false, nlohmann::json("Blocked external URL: ")));
  EXPECT_EQ(call("open_external", {{"url", "Tel:1"}}), std::make_pair(false, nlohmann::json("Blocked external URL: Tel:1")));
  EXPECT_EQ(call("open_external"),
            std::make_pair(false, nlohmann::json("invalid args `url` for command `open_external`: command "
                                                 "open_external missing required key url")));
  EXPECT_EQ(call("open_external", {{"url", 7}}),
            std::make_pair(false, nlohmann::json("invalid args `url` for command `open_external`: invalid type: "
                                                 "number 7, expected a string")));
  backend->refuse_open = "no handler for the scheme";
  EXPECT_EQ(call("open_external", {{"url", "tel:+321"}}),
            std::make_pair(false, nlohmann::json("Failed to open URL: no handler for the scheme")));
  EXPECT_TRUE(backend->opened_urls.empty());
}

TEST_F(PageCommandTest, RoutingOfAdmittedKeys) {
  EXPECT_EQ(call("plugin:app|version"), std::make_pair(true, nlohmann::json("0.1.1")));
  EXPECT_EQ(call("plugin:app|identifier"), std::make_pair(true, nlohmann::json("com.quorvane.desktop")));
  EXPECT_EQ(call("plugin:window|title"), std::make_pair(true, nlohmann::json("Quorvane")));
  EXPECT_EQ(call("plugin:app|bundle_type"), std::make_pair(false, nlohmann::json("Command bundle_type not found")));
  EXPECT_EQ(call("plugin:tray|new"), std::make_pair(false, nlohmann::json("plugin tray not found")));
  EXPECT_EQ(call("plugin:updater|check"), std::make_pair(false, nlohmann::json("plugin updater not found")));
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://example.org/"}}),
            std::make_pair(false, nlohmann::json("Not allowed to open url https://example.org/")));
  EXPECT_TRUE(backend->opened_urls.empty());
}

TEST_F(PageCommandTest, WindowCommandsActOnTheCallingWindowOnly) {
  EXPECT_EQ(call("plugin:window|minimize"), std::make_pair(true, nlohmann::json()));
  EXPECT_EQ(call("plugin:window|toggle_maximize", {{"label", "main"}}), std::make_pair(true, nlohmann::json()));
  EXPECT_EQ(call("plugin:window|set_focus", {{"label", "detail-1"}}),
            std::make_pair(false, nlohmann::json("window `detail-1` is not the calling window")));
  ASSERT_EQ(backend->window_actions.size(), 2u);
  EXPECT_EQ(backend->window_actions[0], std::make_pair(std::string("main"), platform::WindowAction::Minimize));
  EXPECT_EQ(call("plugin:window|close"), std::make_pair(true, nlohmann::json()));
  EXPECT_TRUE(backend->windows.at("main").closed);
}

TEST_F(PageCommandTest, RefusedCallsNeverReachAHandler) {
  EXPECT_EQ(backend->call("open_external", {{"url", "https://example.org/"}}, "settings", "https://quorvane.com/"),
            std::make_pair(false, nlohmann::json("Command open_external not allowed by ACL")));
  EXPECT_EQ(backend->call("open_external", {{"url", "https://example.org/"}}, "main", "http://quorvane.com/"),
            std::make_pair(false, nlohmann::json("Command open_external not allowed by ACL")));
  EXPECT_EQ(backend->call("open_external", {{"url", "https://example.org/"}}, "main", "not a url"),
            std::make_pair(false, nlohmann::json("Command open_external not allowed by ACL")));
  EXPECT_TRUE(backend->opened_urls.empty());
}

TEST_F(PageCommandTest, ChannelArgumentsBecomeHandlesThatReachThePage) {
  platform::CommandInvocation invocation;
  invocation.window = app->handle().window("main");
  invocation.channel_sender = [this](const std::string& label, std::uint64_t id, const nlohmann::json& message) {
    return backend->send_channel_message(label, 0, id, message);
  };
  EXPECT_FALSE(invocation.channel("plain text"));
  EXPECT_FALSE(invocation.channel("__QUORVANE_CHANNEL__:x"));
  auto channel = invocation.channel("__QUORVANE_CHANNEL__:42");
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->send({{"event", "Started"}}));
  EXPECT_TRUE(channel->send({{"event", "Finished"}}));
  backend->pump();
  ASSERT_EQ(backend->channel_messages.size(), 2u);
  EXPECT_EQ(std::get<1>(backend->channel_messages[0]), 42u);
  EXPECT_EQ(std::get<2>(backend->channel_messages[1]), nlohmann::json({{"event", "Finished"}}));
}

TEST(OpenerClickScriptTest, IsInstalledInEveryPage) {
  auto backend = std::make_shared<testing::FakeBackend>();
  platform::AppBuilder builder(backend);
  builder.add_service(std::make_unique<platform::OpenerService>());
  auto context = std::make_shared<config::AppContext>();
  ASSERT_TRUE(builder.build({}, context));
  ASSERT_EQ(backend->page_scripts.size(), 1u);
  EXPECT_NE(backend->page_scripts[0].find("plugin:opener|open_url"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::links
