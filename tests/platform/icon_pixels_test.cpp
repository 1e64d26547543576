// The default window icon's pixels from the system's colour and mask bitmaps.
#include "platform/shell/icon_pixels.h"

#include <gtest/gtest.h>

namespace quorvane::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(IconPixelsTest, ColourWithAlphaKeepsItAndBecomesRgba) {
  // Two pixels, blue-green-red-alpha; the mask is not consulted.
  const Bytes color = {1, 2, 3, 255, 10, 20, 30, 0};
  const Bytes mask = {255, 255, 255, 255, 255, 255, 255, 255};
  const auto image = rgba_from_icon_bitmaps(2, 1, color, mask);
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 1);
  EXPECT_EQ(image.pixels, (Bytes{3, 2, 1, 255, 30, 20, 10, 0}));
}

TEST(IconPixelsTest, ColourWithoutAlphaTakesItsTransparencyFromTheMask) {
  struct Case {
    const char* name;
    Bytes color;
    Bytes mask;
    Bytes expected;
  };
  const Case cases[] = {
      {"mask 0 is opaque, anything else transparent", {1, 2, 3, 0, 4, 5, 6, 0}, {0, 9, 9, 9, 1, 0, 0, 0},
       {3, 2, 1, 255, 6, 5, 4, 0}},
      {"only the mask's first byte counts", {1, 2, 3, 0}, {0, 255, 255, 255}, {3, 2, 1, 255}},
      {"a shorter mask leaves the rest as it was", {1, 2, 3, 0, 4, 5, 6, 0}, {0, 0, 0, 0}, {3, 2, 1, 255, 6, 5, 4, 0}},
      {"no mask at all", {1, 2, 3, 0}, {}, {3, 2, 1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rgba_from_icon_bitmaps(static_cast<int>(c.color.size() / 4), 1, c.color, c.mask).pixels, c.expected)
        << c.name;
  }
}

TEST(IconPixelsTest, AnIconMetricBelowOneMeans32) {
  EXPECT_EQ(icon_size_or_default(0), 32);
  EXPECT_EQ(icon_size_or_default(-5), 32);
  EXPECT_EQ(icon_size_or_default(1), 1);
  EXPECT_EQ(icon_size_or_default(48), 48);
}

}  // namespace
}  // namespace quorvane::platform
