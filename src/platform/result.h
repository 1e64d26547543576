// Failures are values: every fallible step returns Result<T>, whose error is the exact
// display text that the page or the log will show.
#pragma once

#include <string>

#include <tl/expected.hpp>

namespace quorvane {

template <class T>
using Result = tl::expected<T, std::string>;

inline tl::unexpected<std::string> fail(std::string text) {
  return tl::unexpected<std::string>(std::move(text));
}

}  // namespace quorvane
