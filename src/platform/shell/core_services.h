// The shell's own services that pages may reach: "app" (identity queries) and "window" (a
// page's own window: close, minimize, focus, toggle maximize, and cheap queries).
#pragma once

#include <memory>
#include <vector>

#include "platform/shell/shell.h"

namespace quorvane::platform {

std::vector<std::unique_ptr<Service>> make_core_services();

}  // namespace quorvane::platform
