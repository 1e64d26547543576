// The default window icon's pixels from an icon's colour and mask bitmaps, as 32-bit
// top-down rows read from the system (blue, green, red, alpha).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::platform {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // red, green, blue, alpha; width × height × 4 bytes
};

// Whether any pixel of 32-bit blue-green-red-alpha rows has a non-zero alpha.
bool has_alpha(std::span<const std::uint8_t> bgra);

// An icon whose colour bitmap has no alpha at all takes its transparency from the mask: a
// mask pixel whose first byte is 0 is opaque, any other transparent (over the shorter of the
// two pixel runs). Then blue and red change places.
RgbaImage rgba_from_icon_bitmaps(int width, int height, std::vector<std::uint8_t> color_bgra,
                                 std::span<const std::uint8_t> mask_bgra);

// A standard icon metric the system reports; below 1 means 32.
inline int icon_size_or_default(int metric) { return metric < 1 ? 32 : metric; }

}  // namespace quorvane::platform
