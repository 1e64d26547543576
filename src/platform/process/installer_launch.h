// Starting an installer the way the desktop starts programs, and the facts the installer's
// command line is built from. Windows only: on Linux the package tool is started through the
// shell backend.
#pragma once

#if defined(_WIN32)

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quorvane::platform {

// Starts `target` (a program, or a URL for its default handler; UTF-8) through the shell's
// "open" action with a normal window, `parameters` (may be empty) as its command line. The
// failure texts are the system's reasons:
//   "the system is out of memory or resources", "a sharing violation occurred",
//   "no application is associated with the installer", "the DDE transaction failed",
//   "the specified DLL was not found", otherwise "ShellExecuteW failed with code {}".
Result<void> shell_open(const std::string& target, const std::string& parameters);

// Text of a ShellExecuteW result of 32 or less.
std::string shell_execute_failure_text(long long code);

// The system's own program folder (System32).
std::filesystem::path system_program_folder();

// The arguments this process was started with, without the program itself.
std::vector<std::string> current_arguments();

}  // namespace quorvane::platform

#endif
