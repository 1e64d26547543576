// What the window-state service is told: the file, the properties it restores and saves, and
// which windows take part (the main window; never detail, pop-up or print windows).
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane::app {

inline constexpr const char* WINDOW_STATE_FILE_NAME = ".window-state.json";

// The properties restored and saved, as bits.
enum StateFlags : std::uint32_t {
  STATE_SIZE = 1,
  STATE_POSITION = 2,
  STATE_MAXIMIZED = 4,
  STATE_VISIBLE = 8,
  STATE_DECORATIONS = 16,
  STATE_FULLSCREEN = 32,
  STATE_ALL = 63,
};

// False for labels beginning with "detail-" or "print-" (byte-wise, case-sensitive); true for
// every other label, "main" among them.
constexpr bool window_state_filter(std::string_view label) {
  return !(label.starts_with("detail-") || label.starts_with("print-"));
}

}  // namespace quorvane::app
