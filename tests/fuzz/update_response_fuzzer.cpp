// libFuzzer target: an update endpoint's answer to a check, handled as the updater service
// handles it (size and nesting bounds, the manifest, this platform's download, the debug
// record of the whole answer). Nothing may crash, hang or leak, however deep or large.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/logging/logging.h"
#include "updater/update_response.h"

// The fuzzer has no logging service: records are formatted (every level is on, so the debug
// record of the whole answer is built too) and dropped.
namespace quorvane::platform {
bool log_enabled(Level) { return true; }
namespace detail {
void emit(Level, std::string_view, std::string_view) {}
}  // namespace detail
}  // namespace quorvane::platform

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  static const auto current = *config::SemVer::parse("0.1.1");
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)updater::read_update_response(200, body, current, updater::platform_keys({"linux", "x86_64", "deb"}), false);
  (void)updater::read_update_response(200, body, current, {"desk-kiosk"}, true);
  return 0;
}
