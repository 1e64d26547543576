#include "platform/shell/icon_pixels.h"

#include <algorithm>

namespace quorvane::platform {

bool has_alpha(std::span<const std::uint8_t> bgra) {
  for (std::size_t i = 3; i < bgra.size(); i += 4) {
    if (bgra[i] != 0) return true;
  }
  return false;
}

RgbaImage rgba_from_icon_bitmaps(int width, int height, std::vector<std::uint8_t> color_bgra,
                                 std::span<const std::uint8_t> mask_bgra) {
  const std::size_t pixels = color_bgra.size() / 4;
  if (!has_alpha(color_bgra)) {
    const std::size_t shared = std::min(pixels, mask_bgra.size() / 4);
    for (std::size_t i = 0; i < shared; ++i) color_bgra[i * 4 + 3] = mask_bgra[i * 4] == 0 ? 255 : 0;
  }
  for (std::size_t i = 0; i < pixels; ++i) std::swap(color_bgra[i * 4], color_bgra[i * 4 + 2]);
  return RgbaImage{width, height, std::move(color_bgra)};
}

}  // namespace quorvane::platform
