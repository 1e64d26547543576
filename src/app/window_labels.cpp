#include "app/window_labels.h"

#include <algorithm>

#include "platform/process/thread.h"

namespace quorvane::app {

std::string label_suffix_from(std::uint64_t clock_ns, std::uint32_t pid) {
  using u128 = unsigned __int128;
  const u128 value = static_cast<u128>(clock_ns) ^ (static_cast<u128>(pid) * static_cast<u128>(0x9E3779B97F4A7C15ull));
  if (value == 0) return "0";
  std::string digits;
  for (u128 v = value; v != 0; v /= 10) digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string window_label_suffix() {
  return label_suffix_from(platform::precise_wall_clock_ns(), platform::current_process_id());
}

}  // namespace quorvane::app
