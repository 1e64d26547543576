/*
 * Works out where a window opens and how large it is, with no calls into the window system.
 * place_window rounds the requested size, asks monitor_for which monitor counts, shrinks the size
 * to that monitor's work area, then settles the position. copy_geometry carries the fields this
 * calculation reads, and the minimum size, between two settings.
 */
#include "platform/shell/window_placement.h"

#include <algorithm>
#include <cmath>

namespace quorvane::platform {

void copy_geometry(WindowSettings& to, const WindowSettings& from) {
  to.inner_size = from.inner_size;
  to.min_inner_size = from.min_inner_size;
  to.position = from.position;
  to.centred = from.centred;
  to.keep_inside_margin = from.keep_inside_margin;
}

// The result points into `monitors`, so it is valid only while that vector lives unchanged; it is
// null only when the list is empty.
const MonitorArea* monitor_for(const std::vector<MonitorArea>& monitors, const std::optional<LogicalPosition>& position) {
  if (monitors.empty()) return nullptr;
  if (position) {
    for (const auto& m : monitors) {
      if (m.bounds.contains(position->x, position->y)) return &m;
    }
  }
  for (const auto& m : monitors) {
    if (m.primary) return &m;
  }
  return &monitors.front();
}

Placement place_window(const WindowSettings& settings, const std::vector<MonitorArea>& monitors) {
  Placement placed;
  placed.width = static_cast<int>(std::lround(settings.inner_size.width));
  placed.height = static_cast<int>(std::lround(settings.inner_size.height));
  const MonitorArea* monitor = monitor_for(monitors, settings.position);
  if (monitor != nullptr && settings.keep_inside_margin) {
    const ScreenRect& work = monitor->work_area;
    // A 1440 wide window on a 1366 wide work area with a margin of 16 becomes 1350 wide; a smaller
    // window is left alone.
    placed.width = std::min(placed.width, work.width - static_cast<int>(std::lround(settings.keep_inside_margin->width)));
    placed.height =
        std::min(placed.height, work.height - static_cast<int>(std::lround(settings.keep_inside_margin->height)));
  }
  // Must follow the fitting, since it uses the final size: 1350 in 1366 leaves x at 8 from the
  // work area's left edge.
  if (settings.centred && monitor != nullptr) {
    const ScreenRect& work = monitor->work_area;
    placed.position = ScreenPoint{work.x + (work.width - placed.width) / 2, work.y + (work.height - placed.height) / 2};
  } else if (settings.position) {
    placed.position = ScreenPoint{static_cast<int>(std::lround(settings.position->x)),
                                  static_cast<int>(std::lround(settings.position->y))};
  }
  return placed;
}

}  // namespace quorvane::platform
