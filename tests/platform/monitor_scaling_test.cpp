#include "platform/shell/monitor_scaling.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane::platform {
namespace {

// A laptop at 150 % (the primary), a desk monitor at 100 % on its right and one at 200 % on its
// left, in the physical pixels of a per-monitor aware process.
const std::vector<ScaledMonitor> MONITORS = {
    {{{0, 0, 2880, 1800}, {0, 0, 2880, 1728}, true}, 144},
    {{{2880, 0, 1920, 1080}, {2880, 0, 1920, 1040}, false}, 96},
    {{{-3840, 0, 3840, 2160}, {-3840, 0, 3840, 2100}, false}, 192},
};

// A frame as the window system draws one: borders and a title bar that grow with the DPI.
FrameInsets frame_at(unsigned dpi) {
  auto at = [dpi](int base) { return static_cast<int>(std::lround(base * dpi / 96.0)); };
  return {at(8), at(31), at(8), at(8)};
}

ScaledFrame window_on(const ScaledMonitor& monitor, ContentSize content) {
  const FrameInsets in = frame_at(monitor.dpi);
  return {{monitor.area.bounds.x + 100, monitor.area.bounds.y + 100, content.width + in.left + in.right,
           content.height + in.top + in.bottom},
          monitor.dpi};
}

TEST(MonitorScalingTest, ASavedWindowReopensAtItsSavedSizeWhateverTheScaleOfTheMonitorItStartsOn) {
  struct Case {
    const char* name;
    std::size_t starts_on;
    std::size_t saved_on;
  };
  const Case cases[] = {
      {"from 150 % to 100 %", 0, 1}, {"from 100 % to 150 %", 1, 0}, {"from 200 % to 100 %", 2, 1},
      {"from 150 % to 200 %", 0, 2}, {"on the same monitor", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScaledMonitor& saved_monitor = MONITORS[c.saved_on];
    // What the last run saved: the frame's place, the content's size in that monitor's pixels.
    const ScreenPoint saved_at{saved_monitor.area.bounds.x + 40, saved_monitor.area.bounds.y + 30};
    const ContentSize saved{1200, 800};
    // The window is made at its first size wherever the system puts it, then restored.
    const ScaledFrame now = window_on(MONITORS[c.starts_on], {1024, 720});
    const ScaledFrame placed = frame_for({saved_at, saved}, now, MONITORS, frame_at);

    EXPECT_EQ(placed.frame.x, saved_at.x);
    EXPECT_EQ(placed.frame.y, saved_at.y);
    EXPECT_EQ(placed.dpi, saved_monitor.dpi);
    EXPECT_EQ(dpi_at(MONITORS, placed.frame), saved_monitor.dpi) << "it lands where it was planned for";
    // Taken again at the next exit, it is what was saved: it neither shrinks nor grows per start.
    EXPECT_EQ(content_of(placed.frame, dpi_at(MONITORS, placed.frame), frame_at), saved);
  }
}

TEST(MonitorScalingTest, AWindowOnlyMovedToAnotherScaleKeepsItsLogicalSize) {
  // 1000 × 700 at 100 % is 1500 × 1050 at 150 %, and back.
  const ScaledFrame on_desk = window_on(MONITORS[1], {1000, 700});
  const ScaledFrame moved = frame_for({ScreenPoint{200, 200}, std::nullopt}, on_desk, MONITORS, frame_at);
  EXPECT_EQ(moved.dpi, 144u);
  EXPECT_EQ(content_of(moved.frame, moved.dpi, frame_at), (ContentSize{1500, 1050}));
  const ScaledFrame back = frame_for({ScreenPoint{3000, 100}, std::nullopt}, moved, MONITORS, frame_at);
  EXPECT_EQ(back.dpi, 96u);
  EXPECT_EQ(content_of(back.frame, back.dpi, frame_at), (ContentSize{1000, 700}));
  // Sized only, where it is: the size is taken as it is asked, at the window's own scale.
  const ScaledFrame sized = frame_for({std::nullopt, ContentSize{800, 600}}, moved, MONITORS, frame_at);
  EXPECT_EQ(sized.dpi, 144u);
  EXPECT_EQ(content_of(sized.frame, sized.dpi, frame_at), (ContentSize{800, 600}));
}

TEST(MonitorScalingTest, TheDpiIsThatOfTheMonitorHoldingMostOfTheFrameOrTheNearest) {
  // Straddling the laptop and the desk monitor: most of it on the desk monitor.
  EXPECT_EQ(dpi_at(MONITORS, {2780, 100, 800, 600}), 96u);
  EXPECT_EQ(dpi_at(MONITORS, {2380, 100, 800, 600}), 144u);
  // On no monitor: the nearest one's.
  EXPECT_EQ(dpi_at(MONITORS, {6000, 100, 800, 600}), 96u);
  EXPECT_EQ(dpi_at(MONITORS, {-9000, 100, 800, 600}), 192u);
  EXPECT_EQ(dpi_at({}, {0, 0, 10, 10}), BASE_DPI);
}

}  // namespace
}  // namespace quorvane::platform
