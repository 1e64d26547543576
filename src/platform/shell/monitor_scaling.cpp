#include "platform/shell/monitor_scaling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvane::platform {

namespace {

std::int64_t overlap_area(const ScreenRect& a, const ScreenRect& b) {
  const std::int64_t width = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
                             std::max<std::int64_t>(a.x, b.x);
  const std::int64_t height = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
                              std::max<std::int64_t>(a.y, b.y);
  return width > 0 && height > 0 ? width * height : 0;
}

// How far `frame`'s centre lies outside `area` (0 inside), squared.
std::int64_t distance_squared(const ScreenRect& frame, const ScreenRect& area) {
  const std::int64_t cx = std::int64_t{frame.x} + frame.width / 2, cy = std::int64_t{frame.y} + frame.height / 2;
  const std::int64_t dx = cx < area.x ? area.x - cx : cx >= std::int64_t{area.x} + area.width ? cx - (area.x + area.width - 1) : 0;
  const std::int64_t dy = cy < area.y ? area.y - cy : cy >= std::int64_t{area.y} + area.height ? cy - (area.y + area.height - 1) : 0;
  return dx * dx + dy * dy;
}

int scaled(int length, unsigned to_dpi, unsigned from_dpi) {
  return static_cast<int>(std::lround(static_cast<double>(length) * to_dpi / std::max(from_dpi, 1u)));
}

ScreenRect around(ScreenPoint position, ContentSize content, const FrameInsets& insets) {
  return {position.x, position.y, content.width + insets.left + insets.right, content.height + insets.top + insets.bottom};
}

}  // namespace

unsigned dpi_at(const std::vector<ScaledMonitor>& monitors, const ScreenRect& frame) {
  const ScaledMonitor* best = nullptr;
  std::int64_t best_area = 0;
  for (const auto& m : monitors) {
    if (const auto area = overlap_area(frame, m.area.bounds); area > best_area) {
      best = &m;
      best_area = area;
    }
  }
  if (best == nullptr) {
    std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
    for (const auto& m : monitors) {
      if (const auto d = distance_squared(frame, m.area.bounds); d < nearest) {
        best = &m;
        nearest = d;
      }
    }
  }
  return best != nullptr ? best->dpi : BASE_DPI;
}

ContentSize content_of(const ScreenRect& frame, unsigned dpi, const FrameAtDpi& insets) {
  const FrameInsets in = insets(dpi);
  return {std::max(0, frame.width - in.left - in.right), std::max(0, frame.height - in.top - in.bottom)};
}

ScaledFrame frame_for(const FrameRequest& request, const ScaledFrame& now, const std::vector<ScaledMonitor>& monitors,
                      const FrameAtDpi& insets) {
  const ScreenPoint position = request.position.value_or(ScreenPoint{now.frame.x, now.frame.y});
  const ContentSize kept = content_of(now.frame, now.dpi, insets);
  auto content_at = [&](unsigned dpi) {
    if (request.content) return *request.content;
    return ContentSize{scaled(kept.width, dpi, now.dpi), scaled(kept.height, dpi, now.dpi)};
  };
  // Where the window lands decides its DPI, and its DPI its frame: asked of the frame it would
  // have at its present DPI, then once more of the frame at the DPI found (a frame that spills
  // over onto another monitor may change which one holds the most of it).
  unsigned dpi = dpi_at(monitors, around(position, content_at(now.dpi), insets(now.dpi)));
  ScreenRect frame = around(position, content_at(dpi), insets(dpi));
  if (const unsigned again = dpi_at(monitors, frame); again != dpi) {
    dpi = again;
    frame = around(position, content_at(dpi), insets(dpi));
  }
  return {frame, dpi};
}

}  // namespace quorvane::platform
