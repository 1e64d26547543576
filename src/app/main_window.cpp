#include "app/main_window.h"

#include "texts/log_records.h"
#include "site_windows/page_keeper.h"
#include "platform/logging/logging.h"
#include "config/shell_config.h"
#include "links/new_window.h"

namespace quorvane::app {

platform::Url start_url(const platform::Url& base) {
  platform::Url url = base;
  std::string path = url.path();
  if (path.empty() || path.back() != '/') path += '/';
  std::string_view club = CLUB_PATH;
  while (!club.empty() && club.front() == '/') club.remove_prefix(1);
  path += club;
  url.set_path(path);
  url.clear_query();
  url.clear_fragment();
  return url;
}

platform::WindowSettings main_window_settings(const platform::Url& start) {
  platform::WindowSettings s;
  s.label = MAIN_WINDOW_LABEL;
  s.content = platform::WindowContent::external(start.href());
  s.title = "Quorvane";
  s.inner_size = {1440, 900};
  s.min_inner_size = platform::LogicalSize{1024, 720};
  s.resizable = true;
  s.centred = true;
  return s;
}

Result<void> setup_main_window(const platform::AppHandle& app) {
  const auto& config = app.context<config::AppContext>().config;
  const platform::Url url = start_url(config.site_origin);
  platform::log(platform::Level::Info, records::SHELL_STARTING, url.href());
  platform::log(platform::Level::Info, records::SHELL_RELEASE, config.display_name,
                config.package_identity.version.to_string(), config.package_identity.package_name,
                app.backend().description());
  auto settings = main_window_settings(url);
  settings.title = config.display_name;
  settings.on_new_window = links::new_window_handler(app);
  site_windows::keep_site_page(settings, app, url.href(), app.context<config::AppContext>().retry_timings);
  if (auto window = app.create_window(std::move(settings)); !window) return fail(window.error());
  return {};
}

}  // namespace quorvane::app
