// Where a window opens: the monitor it belongs to, its size after fitting, and its position.
// Pure arithmetic over the monitors a backend reports, in logical pixels.
//
//   auto placed = place_window(settings, {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}});
//   // placed.width/height: the inner size; placed.position: where to move it (if anywhere)
#pragma once

#include <optional>
#include <vector>

#include "platform/shell/window.h"

namespace quorvane::platform {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct MonitorArea {
  ScreenRect bounds;
  ScreenRect work_area;  // bounds less panels and docks
  bool primary = false;
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct Placement {
  int width = 0;
  int height = 0;
  std::optional<ScreenPoint> position;  // none: where the window system puts it
};

// Copies the settings that decide a window's size and place (nothing else: no hooks, no opener).
void copy_geometry(WindowSettings& to, const WindowSettings& from);

// The monitor that holds `position`, or the primary one (the first when none is primary).
const MonitorArea* monitor_for(const std::vector<MonitorArea>& monitors, const std::optional<LogicalPosition>& position);

// A centred window goes to the middle of the work area of the monitor holding its requested
// position, or of the primary monitor when it asked for none or for one that lies on no
// monitor (it would otherwise open out of reach). keep_inside_margin shrinks it to fit that
// work area less the margin (taken once per dimension). A window that is not centred keeps
// its requested position as it is.
Placement place_window(const WindowSettings& settings, const std::vector<MonitorArea>& monitors);

}  // namespace quorvane::platform
