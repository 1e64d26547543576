// Quoting arguments into one Windows command line. Kept apart from the rest of the updater so
// the small restart helper can build its command line without the updater's libraries.
#pragma once

#include <string>
#include <vector>

namespace quorvane::updater {

// One parameters string that CommandLineToArgvW (and the C runtime) splits back into exactly
// these arguments.
std::string windows_command_line(const std::vector<std::string>& arguments);

}  // namespace quorvane::updater
