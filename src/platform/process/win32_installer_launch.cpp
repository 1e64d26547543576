// Starting installers through the Windows shell.
#include <windows.h>

#include <shellapi.h>

#include <vector>

#include "platform/process/installer_launch.h"
#include "platform/win32_text/win32_text.h"
#include "texts/page_texts.h"

namespace quorvane::platform {

std::string shell_execute_failure_text(long long code) {
  switch (code) {
    case 0:
    case SE_ERR_OOM: return std::string(texts::OUT_OF_MEMORY);
    case SE_ERR_SHARE: return std::string(texts::SHARING_VIOLATION);
    case SE_ERR_NOASSOC: return std::string(texts::NO_ASSOCIATED_APPLICATION);
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return std::string(texts::DDE_FAILED);
    case SE_ERR_DLLNOTFOUND: return std::string(texts::DLL_NOT_FOUND);
    default: return texts::fill(texts::SHELL_EXECUTE_FAILED, {std::to_string(code)});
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

StartedProcess::~StartedProcess() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

Result<StartedProcess> shell_start(const std::string& program, const std::string& parameters) {
  const std::wstring wide_program = win32::wide(program);
  const std::wstring wide_parameters = win32::wide(parameters);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: the call returns with the process started (or refused), as ShellExecuteW does.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = wide_program.c_str();
  info.lpParameters = wide_parameters.empty() ? nullptr : wide_parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    const DWORD error = GetLastError();
    if (error == ERROR_CANCELLED) return fail(std::string(texts::INSTALLER_NOT_ALLOWED));
    // hInstApp holds one of ShellExecuteW's codes only when it is 32 or less; otherwise the
    // system's error says why.
    const auto code = reinterpret_cast<INT_PTR>(info.hInstApp);
    return fail(code <= 32 ? shell_execute_failure_text(code) : win32::error_text(error));
  }
  if (info.hProcess == nullptr) return fail("the installer started without a process to wait for");
  return StartedProcess(info.hProcess);
}

Result<void> start_with_process_handle(const std::filesystem::path& program, const std::string& parameters,
                                       const StartedProcess& process) {
  HANDLE handle = process.handle();
  if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return fail("cannot hand the installer's process on: error " + std::to_string(GetLastError()));
  }
  // Only this handle is inherited, whatever else this process holds.
  SIZE_T attributes_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
  std::vector<unsigned char> attributes_memory(attributes_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_memory.data());
  const bool listed = InitializeProcThreadAttributeList(attributes, 1, 0, &attributes_size) &&
                      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle,
                                                sizeof handle, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  std::wstring command_line = L"\"" + program.wstring() + L"\" " + win32::wide(parameters);
  PROCESS_INFORMATION started{};
  const BOOL created = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      (listed ? EXTENDED_STARTUPINFO_PRESENT : 0) | CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup.StartupInfo, &started);
  const DWORD error = GetLastError();
  if (listed) DeleteProcThreadAttributeList(attributes);
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  if (!created) return fail("cannot start " + win32::utf8(program.wstring()) + ": error " + std::to_string(error));
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return {};
}

std::filesystem::path current_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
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

bool machine_policy_set(const std::string& key, const std::string& value) {
  DWORD number = 0;
  DWORD bytes = sizeof number;
  const LSTATUS read = RegGetValueW(HKEY_LOCAL_MACHINE, win32::wide(key).c_str(), win32::wide(value).c_str(),
                                    RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &number, &bytes);
  return read == ERROR_SUCCESS && number != 0;
}

}  // namespace quorvane::platform
