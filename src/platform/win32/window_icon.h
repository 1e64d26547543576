// The default window icon: the executable's own application icon (resource 32512) at the
// system's large-icon size.
#pragma once

#include "platform/result.h"
#include "platform/shell/icon_pixels.h"

namespace quorvane::platform::win32 {

inline constexpr int APPLICATION_ICON_ID = 32512;

// Fails with the system's description (a monochrome icon: "monochrome icons are not
// supported", with ERROR_NOT_SUPPORTED as an HRESULT).
Result<RgbaImage> load_default_window_icon();

}  // namespace quorvane::platform::win32
