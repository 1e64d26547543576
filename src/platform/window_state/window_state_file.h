// The window-state file: one entry per window label, as UTF-8 JSON with two-space indentation
// and the entry's keys in a fixed order.
//
//   auto states = read_window_state_file(folder / ".window-state.json");   // never fails
//   states["main"].x = 120;
//   (void)write_window_state_file(folder / ".window-state.json", states);  // all or nothing
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvane::platform {

// Physical pixels, screen coordinates. A new entry: all numbers 0, shown and decorated.
struct WindowStateEntry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // x before the last move
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const WindowStateEntry&, const WindowStateEntry&) = default;
};

using WindowStates = std::map<std::string, WindowStateEntry, std::less<>>;

// Text that is not a JSON object gives no entries; an entry with a missing key or a value out
// of its type's range (a negative width, 10^12, a string) is left out alone.
WindowStates parse_window_states(std::string_view text);
std::string serialise_window_states(const WindowStates& states);

// The largest window-state file read back: a few windows take a few hundred bytes.
inline constexpr std::uint64_t MAX_WINDOW_STATE_FILE_BYTES = 1024 * 1024;

// A missing file gives no entries; one that is not a plain file of at most
// MAX_WINDOW_STATE_FILE_BYTES (a link, a pipe, a device), cannot be read or is not a JSON
// object gives the error why. Never waits on what stands in the file's place.
Result<WindowStates> load_window_state_file(const std::filesystem::path& path);
// The same, with every error taken as no entries.
WindowStates read_window_state_file(const std::filesystem::path& path);
// Writes a temporary file in the same folder (created when missing), flushes it to disk and
// renames it over the file: a crash or a full disk leaves the previous file whole.
Result<void> write_window_state_file(const std::filesystem::path& path, const WindowStates& states);

}  // namespace quorvane::platform
