// Starting installers through the Windows shell.
#include <windows.h>

#include <shellapi.h>

#include "platform/process/installer_launch.h"
#include "platform/win32/win32_text.h"

namespace quorvane::platform {

std::string shell_execute_failure_text(long long code) {
  switch (code) {
    case 0:
    case SE_ERR_OOM: return "the system is out of memory or resources";
    case SE_ERR_SHARE: return "a sharing violation occurred";
    case SE_ERR_NOASSOC: return "no application is associated with the installer";
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return "the DDE transaction failed";
    case SE_ERR_DLLNOTFOUND: return "the specified DLL was not found";
    default: return "ShellExecuteW failed with code " + std::to_string(code);
  }
}

Result<void> shell_open(const std::string& target, const std::string& parameters) {
  const std::wstring wide_target = win32::wide(target);
  const std::wstring wide_parameters = win32::wide(parameters);
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", wide_target.c_str(),
                                         wide_parameters.empty() ? nullptr : wide_parameters.c_str(), nullptr,
                                         SW_SHOWNORMAL);
  const auto code = reinterpret_cast<INT_PTR>(result);
  if (code <= 32) return fail(shell_execute_failure_text(code));
  return {};
}

std::filesystem::path system_program_folder() {
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\System32");
  return std::filesystem::path(folder);
}

std::vector<std::string> current_arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(win32::utf8(argv[i]));
  LocalFree(argv);
  return arguments;
}

}  // namespace quorvane::platform
