// Starting an installer the way the desktop starts programs, and the facts the installer's
// command line is built from. Windows only: on Linux the package tool is started through the
// shell backend.
#pragma once

#if defined(_WIN32)

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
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

// A process started through the shell whose end can be waited for; closes its handle when
// it goes.
class StartedProcess {
 public:
  explicit StartedProcess(void* handle) : handle_(handle) {}
  StartedProcess(StartedProcess&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  StartedProcess& operator=(StartedProcess&&) = delete;
  ~StartedProcess();
  void* handle() const { return handle_; }
  // The handle's value, which a program started by start_with_process_handle shares.
  std::uint64_t value() const { return reinterpret_cast<std::uintptr_t>(handle_); }

 private:
  void* handle_;
};

// As shell_open, for a program: the started process (the elevated installer's, when the
// system asked for consent; the shell hands a handle that can be waited on even then).
Result<StartedProcess> shell_start(const std::string& program, const std::string& parameters);

// Starts `program` with this process's own rights and `parameters` as its command line,
// handing it `process` (and no other handle) by inheritance, under `process.value()`.
Result<void> start_with_process_handle(const std::filesystem::path& program, const std::string& parameters,
                                       const StartedProcess& process);

// This program's own file.
std::filesystem::path current_executable();

// Text of a ShellExecuteW result of 32 or less.
std::string shell_execute_failure_text(long long code);

// The system's own program folder (System32).
std::filesystem::path system_program_folder();

// The arguments this process was started with, without the program itself.
std::vector<std::string> current_arguments();

// Whether the machine's group policy `value` (a DWORD under HKLM\`key`, the registry's 64-bit
// view) is set to a non-zero number.
bool machine_policy_set(const std::string& key, const std::string& value);

}  // namespace quorvane::platform

#endif
