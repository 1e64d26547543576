// Window frames on monitors of different scales, in physical pixels: the DPI a frame takes on
// where it lies, and the frame the shell gives a window it moves or sizes itself. Pure
// arithmetic, so that a backend whose window system rescales windows crossing monitors (Win32's
// per-monitor awareness) applies one scaling per move, and a saved geometry comes back as it
// was saved, whatever the scale of the monitor the window was on before.
//
//   auto placed = frame_for({.position = saved_position, .content = saved_size}, now, monitors, frame);
//   SetWindowPos(window, ..., placed.frame.x, placed.frame.y, placed.frame.width, placed.frame.height, ...);
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/shell/window_placement.h"

namespace quorvane::platform {

inline constexpr unsigned BASE_DPI = 96;

struct ScaledMonitor {
  MonitorArea area;  // physical pixels
  unsigned dpi = BASE_DPI;
};

// How far a window's frame (title bar and borders) reaches beyond its content at a DPI.
struct FrameInsets {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};
using FrameAtDpi = std::function<FrameInsets(unsigned dpi)>;

struct ContentSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const ContentSize&, const ContentSize&) = default;
};

// A window's frame and the DPI it has there.
struct ScaledFrame {
  ScreenRect frame;
  unsigned dpi = BASE_DPI;
};

// What the shell asks of a window: a new frame position, a new content size (physical pixels
// at the DPI of wherever the window lands), or both; what it does not ask stays (a window only
// moved keeps its content's logical size, as the window system would keep it).
struct FrameRequest {
  std::optional<ScreenPoint> position;
  std::optional<ContentSize> content;
};

// The DPI of the monitor `frame` overlaps most, else of the one nearest to it (as the window
// system gives a window the DPI of the monitor that holds the most of it); BASE_DPI without
// monitors.
unsigned dpi_at(const std::vector<ScaledMonitor>& monitors, const ScreenRect& frame);

// The frame for `request`, for a window now at `now`: its insets and any size it keeps are
// taken at the DPI of the monitor the new frame lands on, never at the one it leaves.
ScaledFrame frame_for(const FrameRequest& request, const ScaledFrame& now, const std::vector<ScaledMonitor>& monitors,
                      const FrameAtDpi& insets);

// The content size of a window whose frame is `frame` at `dpi` (what a saved geometry holds).
ContentSize content_of(const ScreenRect& frame, unsigned dpi, const FrameAtDpi& insets);

}  // namespace quorvane::platform
