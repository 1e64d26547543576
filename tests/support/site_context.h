// An application context for a site origin, with the access tables resolved as start-up does.
#pragma once

#include <memory>
#include <string_view>

#include "config/shell_config.h"
#include "platform/shell/shell.h"

namespace quorvane::testing {

std::shared_ptr<config::AppContext> make_site_context(std::string_view origin = "https://quorvane.com");

// An application of `service` alone on `backend` for the site https://quorvane.com, every page
// call admitted, with its window "main" open.
Result<platform::App> start_single_service_app(std::shared_ptr<platform::ShellBackend> backend,
                                               std::unique_ptr<platform::Service> service);

}  // namespace quorvane::testing
