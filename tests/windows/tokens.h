// The elevation of this process's token, the token linked to it, and running a program with a
// given token: what the Windows tests use to play a desk user's limited rights and the rights
// an administrator's consent gives.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace quorvane::windows_tests {

inline TOKEN_ELEVATION_TYPE own_elevation_type() {
  HANDLE token = nullptr;
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size);
    CloseHandle(token);
  }
  return type;
}

inline const char* elevation_name(TOKEN_ELEVATION_TYPE type) {
  switch (type) {
    case TokenElevationTypeFull: return "full";
    case TokenElevationTypeLimited: return "limited";
    default: return "default";
  }
}

// The token linked to this process's (the full one of a limited token, the limited one of a
// full token) as a primary token; null if there is none. The caller closes it.
inline HANDLE linked_primary_token() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  const bool found = GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size);
  CloseHandle(token);
  if (!found) return nullptr;
  HANDLE primary = nullptr;
  DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary);
  CloseHandle(linked.LinkedToken);
  return primary;
}

// Runs `command_line` (its program `program`, or the command line's first word when null) with
// `token`, optionally on this process's standard handles, and gives its status once it has
// ended; nothing if it could not be started. Closes the token.
inline std::optional<DWORD> run_with_token(HANDLE token, const wchar_t* program, std::wstring command_line,
                                           bool with_standard_handles) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (with_standard_handles) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION started{};
  const BOOL created = CreateProcessAsUserW(token, program, command_line.data(), nullptr, nullptr,
                                            with_standard_handles ? TRUE : FALSE, 0, nullptr, nullptr, &startup,
                                            &started);
  CloseHandle(token);
  if (!created) return std::nullopt;
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(started.hProcess, &status);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return status;
}

}  // namespace quorvane::windows_tests
