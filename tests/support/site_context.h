// An application context for a site origin, with the access tables resolved as start-up does.
#pragma once

#include <memory>
#include <string_view>

#include "config/shell_config.h"

namespace quorvane::testing {

std::shared_ptr<config::AppContext> make_site_context(std::string_view origin = "https://quorvane.com");

}  // namespace quorvane::testing
