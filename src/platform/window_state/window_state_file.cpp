#include "platform/window_state/window_state_file.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/files/files.h"

namespace quorvane::platform {

namespace {

using nlohmann::json;

template <class Int>
std::optional<Int> integer_in_range(const json& entry, const char* key) {
  if (!entry.contains(key)) return std::nullopt;
  const json& v = entry[key];
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        n > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
      return std::nullopt;
    }
    return static_cast<Int>(n);
  }
  return std::nullopt;
}

std::optional<bool> boolean(const json& entry, const char* key) {
  if (!entry.contains(key) || !entry[key].is_boolean()) return std::nullopt;
  return entry[key].get<bool>();
}

std::optional<WindowStateEntry> entry_from(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto width = integer_in_range<std::uint32_t>(value, "width");
  auto height = integer_in_range<std::uint32_t>(value, "height");
  auto x = integer_in_range<std::int32_t>(value, "x");
  auto y = integer_in_range<std::int32_t>(value, "y");
  auto prev_x = integer_in_range<std::int32_t>(value, "prev_x");
  auto prev_y = integer_in_range<std::int32_t>(value, "prev_y");
  auto maximized = boolean(value, "maximized");
  auto visible = boolean(value, "visible");
  auto decorated = boolean(value, "decorated");
  auto fullscreen = boolean(value, "fullscreen");
  if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated || !fullscreen) {
    return std::nullopt;
  }
  return WindowStateEntry{*width, *height, *x, *y, *prev_x, *prev_y, *maximized, *visible, *decorated, *fullscreen};
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
  WindowStates states;
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return states;
  for (const auto& [label, value] : document.items()) {
    if (auto entry = entry_from(value)) states.emplace(label, *entry);
  }
  return states;
}

std::string serialise_window_states(const WindowStates& states) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const auto& [label, e] : states) {
    nlohmann::ordered_json entry;
    entry["width"] = e.width;
    entry["height"] = e.height;
    entry["x"] = e.x;
    entry["y"] = e.y;
    entry["prev_x"] = e.prev_x;
    entry["prev_y"] = e.prev_y;
    entry["maximized"] = e.maximized;
    entry["visible"] = e.visible;
    entry["decorated"] = e.decorated;
    entry["fullscreen"] = e.fullscreen;
    document[label] = std::move(entry);
  }
  return document.dump(2);
}

Result<WindowStates> load_window_state_file(const std::filesystem::path& path) {
  auto text = read_own_file(path, MAX_WINDOW_STATE_FILE_BYTES);
  if (!text) return fail(text.error());
  if (!*text) return WindowStates{};
  const json document = json::parse(**text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return fail("it is not a JSON object");
  return parse_window_states(**text);
}

WindowStates read_window_state_file(const std::filesystem::path& path) {
  return load_window_state_file(path).value_or(WindowStates{});
}

Result<void> write_window_state_file(const std::filesystem::path& path, const WindowStates& states) {
  return replace_file(path, serialise_window_states(states));
}

}  // namespace quorvane::platform
