// New-window requests: every window.open (and every link a web view would open in a new
// window) of an application window comes here and is decided by its URL:
//
//   tel:, mailto:                 → the desktop's default handler, no window
//   blob:, data:, about:          → a print pop-up window "print-<suffix>"
//   http(s): of the site's hosts  → a detail window "detail-<suffix>"
//   http(s): of any other host    → the desktop's default handler, no window
//   anything else                 → nothing at all
//
//   settings.on_new_window = links::new_window_handler(app);   // main window and every window it makes
#pragma once

#include <string>

#include "platform/shell/shell.h"

namespace quorvane::links {

inline constexpr const char* PRINT_POPUP_TITLE = "Quorvane — Print";

// Decides one request; creates the window before it returns when the answer carries one.
platform::NewWindowAnswer handle_new_window_request(const platform::AppHandle& app,
                                                    const platform::NewWindowRequest& request);

// The handler bound to an application handle, as windows install it.
platform::NewWindowHook new_window_handler(platform::AppHandle app);

// A detail window's title follows its page's title, unchanged (an empty title included).
void follow_document_title(const platform::WindowHandle& window, const std::string& title);

// The settings of the two kinds of window, with the request's features applied in order.
platform::WindowSettings print_popup_settings(const platform::NewWindowRequest& request, const std::string& label);
platform::WindowSettings detail_window_settings(const platform::NewWindowRequest& request, const std::string& label,
                                                const std::string& display_name);

}  // namespace quorvane::links
