#include "links/new_window.h"

#include <gtest/gtest.h>

#include "platform/opener/opener.h"
#include "platform/shell/window_placement.h"
#include "support/fake_backend.h"
#include "support/log_capture.h"
#include "support/site_context.h"

namespace quorvane::links {
namespace {

using platform::LogicalPosition;
using platform::LogicalSize;

// The application over the test double, with the main window open and its handler installed.
class NewWindowRequestTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::FakeBackend> backend = std::make_shared<testing::FakeBackend>();
  testing::LogCapture log;
  std::optional<platform::App> app;

  void SetUp() override {
    platform::AppBuilder builder(backend);
    builder.add_service(std::make_unique<platform::OpenerService>());
    auto built = builder.build({}, testing::make_site_context("https://quorvane.com"));
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
    platform::WindowSettings main;
    main.label = "main";
    main.on_new_window = new_window_handler(app->handle());
    ASSERT_TRUE(app->handle().create_window(std::move(main)));
  }

  void TearDown() override { backend->windows.clear(); }

  platform::NewWindowAnswer request(const std::string& url, std::optional<LogicalSize> size = {},
                                    std::optional<LogicalPosition> position = {}, const std::string& from = "main") {
    auto parsed = platform::Url::parse(url);
    EXPECT_TRUE(parsed) << url;
    return backend->fire_new_window(from, {*parsed, size, position, nullptr});
  }

  static std::string label_of(const platform::NewWindowAnswer& answer) {
    auto* window = std::get_if<platform::WindowHandle>(&answer);
    return window != nullptr ? window->label() : "";
  }
};

TEST_F(NewWindowRequestTest, EachSchemeAndHostGetsItsOutcome) {
  enum Expect { Detail, Popup, Desktop, Nothing };
  const std::vector<std::pair<std::string, Expect>> cases = {
      {"https://quorvane.com/member/7", Detail},  {"http://quorvane.com/member/7", Detail},
      {"https://shop.quorvane.com/a", Detail},    {"HTTPS://QUORVANE.COM/x", Detail},
      {"about:blank", Popup},                     {"data:text/html,<p>x</p>", Popup},
      {"blob:https://quorvane.com/0b6d6f4e", Popup},
      {"https://example.org/league", Desktop},    {"https://xquorvane.com/", Desktop},
      {"mailto:desk@quorvane.com", Desktop},      {"tel:+3212345678", Desktop},
      {"ws://quorvane.com/x", Nothing},           {"wss://quorvane.com/x", Nothing},
      {"file:///etc/passwd", Nothing},            {"javascript:alert(1)", Nothing},
      {"ftp://quorvane.com/x", Nothing},          {"quorprint://localhost/1", Nothing},
      {"club-app:open", Nothing},
  };
  for (const auto& [url, expected] : cases) {
    const std::size_t windows_before = backend->windows.size();
    const std::size_t opened_before = backend->opened_urls.size();
    const std::string label = label_of(request(url));
    switch (expected) {
      case Detail: EXPECT_EQ(label.rfind("detail-", 0), 0u) << url; break;
      case Popup: EXPECT_EQ(label.rfind("print-", 0), 0u) << url; break;
      case Desktop:
      case Nothing: EXPECT_EQ(label, "") << url; break;
    }
    EXPECT_EQ(backend->windows.size(), windows_before + (expected == Detail || expected == Popup ? 1 : 0)) << url;
    EXPECT_EQ(backend->opened_urls.size(), opened_before + (expected == Desktop ? 1 : 0)) << url;
  }
  // The desktop gets the parser's serialisation, not the page's text.
  (void)request("MAILTO:Desk@Example.org");
  EXPECT_EQ(backend->opened_urls.back(), "mailto:Desk@Example.org");
  EXPECT_TRUE(log.messages().empty()) << log.messages().front();
}

TEST_F(NewWindowRequestTest, DetailWindowsTakeTheirOwnSizeAndFollowTheirPageTitle) {
  const std::string label = label_of(request("https://quorvane.com/member/7", LogicalSize{500, 400},
                                             LogicalPosition{2000, 100}));
  ASSERT_FALSE(label.empty());
  const auto& s = backend->windows.at(label).settings;
  EXPECT_EQ(s.title, "Quorvane");
  EXPECT_EQ(s.content.url, "https://quorvane.com/member/7");
  EXPECT_EQ(s.inner_size, (LogicalSize{1400, 880})) << "the request's size is replaced";
  EXPECT_EQ(s.min_inner_size, (LogicalSize{1024, 720}));
  EXPECT_EQ(s.keep_inside_margin, (LogicalSize{48, 48}));
  EXPECT_TRUE(s.centred);
  EXPECT_EQ(s.position, (LogicalPosition{2000, 100})) << "kept to pick the monitor";
  EXPECT_TRUE(s.on_new_window);

  for (const char* title : {"Member 7", "", "Member 7 — paid"}) {
    backend->fire_title(label, title);
    EXPECT_EQ(backend->windows.at(label).title, title);
  }
  // Nested: the detail window decides its own requests the same way.
  EXPECT_EQ(label_of(request("https://quorvane.com/member/8", {}, {}, label)).rfind("detail-", 0), 0u);
}

TEST_F(NewWindowRequestTest, PopupsTakeTheRequestedSizeAndKeepTheirTitle) {
  const std::string plain = label_of(request("about:blank"));
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(backend->windows.at(plain).settings.inner_size, (LogicalSize{420, 640}));
  EXPECT_EQ(backend->windows.at(plain).settings.title, "Quorvane — Print");
  EXPECT_FALSE(backend->windows.at(plain).settings.on_title_changed) << "the title is fixed";
  EXPECT_FALSE(backend->windows.at(plain).settings.keep_inside_margin);

  const std::string sized = label_of(request("about:blank", LogicalSize{500, 300}));
  EXPECT_EQ(backend->windows.at(sized).settings.inner_size, (LogicalSize{500, 300}));
  // A pop-up's own requests are decided too.
  EXPECT_EQ(label_of(request("blob:https://quorvane.com/1", {}, {}, sized)).rfind("print-", 0), 0u);
}

TEST_F(NewWindowRequestTest, FeaturesKnownOnlyWhenShownSettleTheGeometryTheSameWay) {
  // Engines that tell the request's features only when about to show the window.
  const std::string popup = label_of(request("about:blank"));
  auto s = backend->windows.at(popup).settings;
  ASSERT_TRUE(s.on_requested_features);
  s.on_requested_features(s, {LogicalSize{360, 480}, LogicalPosition{10, 10}});
  EXPECT_EQ(s.inner_size, (LogicalSize{360, 480}));
  EXPECT_TRUE(s.centred);

  const std::string detail = label_of(request("https://quorvane.com/"));
  auto d = backend->windows.at(detail).settings;
  d.on_requested_features(d, {LogicalSize{500, 400}, LogicalPosition{2000, 10}});
  EXPECT_EQ(d.inner_size, (LogicalSize{1400, 880}));
  EXPECT_EQ(d.position, (LogicalPosition{2000, 10}));
}

TEST_F(NewWindowRequestTest, AWindowThatCannotBeCreatedIsDeniedWithOneRecord) {
  backend->refuse_windows = "a webview with label `x` already exists";
  EXPECT_EQ(label_of(request("https://quorvane.com/a")), "");
  EXPECT_EQ(label_of(request("about:blank")), "");
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "ERROR failed to create detail window: a webview with label `x` already exists",
                                "ERROR failed to create print window: a webview with label `x` already exists"}));
}

// Placement on two monitors side by side: a 1920 × 1080 primary (panel of 40 at the bottom)
// and a 1280 × 1024 one to its right.
TEST(WindowPlacementTest, CentresOnTheMonitorOfTheRequestAndFitsItsWorkArea) {
  const std::vector<platform::MonitorArea> monitors = {
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true},
      {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, false},
  };
  struct Case {
    const char* what;
    std::optional<LogicalPosition> position;
    bool keep_inside;
    int width, height, x, y;
  };
  const std::vector<Case> cases = {
      {"no position: primary", std::nullopt, true, 1400, 880, 260, 80},
      {"on the second monitor: fitted to it less 48", LogicalPosition{2000, 50}, true, 1232, 880, 1944, 72},
      {"on no monitor: primary, not off screen", LogicalPosition{-5000, -5000}, true, 1400, 880, 260, 80},
      {"second monitor, not fitted", LogicalPosition{3000, 900}, false, 1400, 880, 1860, 72},
  };
  for (const auto& c : cases) {
    platform::WindowSettings s;
    s.inner_size = {1400, 880};
    s.centred = true;
    s.position = c.position;
    if (c.keep_inside) s.keep_inside_margin = LogicalSize{48, 48};
    const auto placed = platform::place_window(s, monitors);
    EXPECT_EQ(placed.width, c.width) << c.what;
    EXPECT_EQ(placed.height, c.height) << c.what;
    ASSERT_TRUE(placed.position) << c.what;
    EXPECT_EQ(placed.position->x, c.x) << c.what;
    EXPECT_EQ(placed.position->y, c.y) << c.what;
  }
  // A window that is not centred stays where it asked to be (the hidden print windows).
  platform::WindowSettings hidden;
  hidden.inner_size = {800, 600};
  hidden.position = LogicalPosition{-32000, -32000};
  EXPECT_EQ(platform::place_window(hidden, monitors).position, (platform::ScreenPoint{-32000, -32000}));
}

}  // namespace
}  // namespace quorvane::links
