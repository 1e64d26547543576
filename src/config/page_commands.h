// The page commands the program serves itself and those of the updater service: each is named
// here once. The access manifests and the site pages' capability are derived from these lists,
// the dispatcher (lib.cpp) and the updater service are checked against them at compile time,
// and the contract and the type declarations are held to the served keys by the contract test.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace quorvane::config {

// Called by their bare names; every one is granted to the site's pages.
inline constexpr std::array<std::string_view, 4> PROGRAM_PAGE_COMMANDS = {"open_external", "print_html",
                                                                         "print_now", "print_url"};

// Called as "plugin:updater|<name>"; every one is in the updater's default set.
inline constexpr std::array<std::string_view, 4> UPDATER_PAGE_COMMANDS = {"check", "download", "install",
                                                                         "download_and_install"};

// Whether a table of handlers names exactly the commands of a list, each once, in any order.
template <std::size_t N, typename Table>
constexpr bool names_exactly(const std::array<std::string_view, N>& declared, const Table& table) {
  if (std::size(table) != N) return false;
  for (const auto& name : declared) {
    const auto count = std::count_if(std::begin(table), std::end(table),
                                     [&](const auto& entry) { return std::string_view(entry.name) == name; });
    if (count != 1) return false;
  }
  return true;
}

}  // namespace quorvane::config
