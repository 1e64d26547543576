// The main window: the page it opens (start_url) and the setup hook that creates it.
#pragma once

#include "platform/result.h"
#include "platform/shell/shell.h"
#include "platform/url/url.h"
#include "platform/shell/window.h"

namespace quorvane::app {

inline constexpr const char* MAIN_WINDOW_LABEL = "main";
inline constexpr const char* CLUB_PATH = "/club";

// The site's club page: the base URL's scheme, host and port, its path followed by "club",
// no query and no fragment.
platform::Url start_url(const platform::Url& base);

// The main window's settings for a start URL (without hooks).
platform::WindowSettings main_window_settings(const platform::Url& start);

// The setup hook: opens the main window on the start URL.
Result<void> setup_main_window(const platform::AppHandle& app);

}  // namespace quorvane::app
