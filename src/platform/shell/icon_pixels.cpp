#include "platform/shell/icon_pixels.h"

#include <algorithm>

namespace quorvane::platform {

RgbaImage rgba_from_icon_bitmaps(int width, int height, std::vector<std::uint8_t> color_bgra,
                                 std::span<const std::uint8_t> mask_bgra) {
  const std::size_t pixels = color_bgra.size() / 4;
  bool has_alpha = false;
  for (std::size_t i = 0; i < pixels && !has_alpha; ++i) has_alpha = color_bgra[i * 4 + 3] != 0;
  if (!has_alpha) {
    const std::size_t shared = std::min(pixels, mask_bgra.size() / 4);
    for (std::size_t i = 0; i < shared; ++i) color_bgra[i * 4 + 3] = mask_bgra[i * 4] == 0 ? 255 : 0;
  }
  for (std::size_t i = 0; i < pixels; ++i) std::swap(color_bgra[i * 4], color_bgra[i * 4 + 2]);
  return RgbaImage{width, height, std::move(color_bgra)};
}

}  // namespace quorvane::platform
