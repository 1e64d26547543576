#include "support/site_context.h"

namespace quorvane::testing {

std::shared_ptr<config::AppContext> make_site_context(std::string_view origin) {
  auto context = std::make_shared<config::AppContext>();
  context->config = *config::make_shell_config(origin, "", false);
  context->access = *config::resolve_access_tables(config::site_pages_capability(context->config.site_origin),
                                                   config::all_manifests());
  return context;
}

Result<platform::App> start_single_service_app(std::shared_ptr<platform::ShellBackend> backend,
                                               std::unique_ptr<platform::Service> service) {
  platform::AppBuilder builder(std::move(backend));
  builder.add_service(std::move(service));
  builder.set_access_check([](const platform::PageCall&) -> Result<void> { return {}; });
  auto app = builder.build({}, make_site_context("https://quorvane.com"));
  if (!app) return fail(app.error());
  platform::WindowSettings main;
  main.label = "main";
  if (auto created = app->handle().create_window(main); !created) return fail(created.error());
  return app;
}

}  // namespace quorvane::testing
