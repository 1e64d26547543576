#include "support/site_context.h"

namespace quorvane::testing {

std::shared_ptr<config::AppContext> make_site_context(std::string_view origin) {
  auto context = std::make_shared<config::AppContext>();
  context->config = *config::make_shell_config(origin, "", false);
  context->access = *config::resolve_access_tables(config::site_pages_capability(context->config.site_origin),
                                                   config::all_manifests());
  return context;
}

}  // namespace quorvane::testing
