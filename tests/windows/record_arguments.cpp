// Stands in for an installer, msiexec, a URL handler or a restarted application in the tests:
// writes how it was started (its command line, the arguments the C runtime split from it, the
// elevation of its token and when it wrote) as JSON to the file named by the variable
// QUORVANE_RECORD_VARIABLE names, complete or not at all.
//
// As an installer, with QUORVANE_ELEVATE_LIKE_CONSENT=1, a copy started with a limited token
// starts itself again with the full one and ends with its status, as consent to an installer
// that asks for administrator rights does; QUORVANE_RECORD_LINGER_MS keeps it running that
// long after writing.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tokens.h"

#ifndef QUORVANE_RECORD_VARIABLE
#define QUORVANE_RECORD_VARIABLE L"QUORVANE_RECORD_FILE"
#endif

namespace {
std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

std::wstring variable(const wchar_t* name) {
  wchar_t value[MAX_PATH * 4] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH * 4);
  return n > 0 && n < MAX_PATH * 4 ? std::wstring(value, n) : std::wstring();
}

#ifndef QUORVANE_RECORDS_RESTART
// Runs this program again, elevated, and gives its status; -1 if it could not.
int run_elevated() {
  HANDLE token = quorvane::windows_tests::linked_primary_token();
  if (token == nullptr) return -1;
  const auto status = quorvane::windows_tests::run_with_token(token, nullptr, GetCommandLineW(), false);
  return status ? static_cast<int>(*status) : -1;
}
#endif
}  // namespace

int main() {
  const std::wstring target = variable(QUORVANE_RECORD_VARIABLE);
  if (target.empty()) return 2;
  const TOKEN_ELEVATION_TYPE elevation = quorvane::windows_tests::own_elevation_type();
#ifndef QUORVANE_RECORDS_RESTART
  if (variable(L"QUORVANE_ELEVATE_LIKE_CONSENT") == L"1" && elevation == TokenElevationTypeLimited) {
    const int status = run_elevated();
    if (status >= 0) return status;
  }
#endif
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  nlohmann::json record = {{"command_line", utf8(GetCommandLineW())},
                           {"arguments", nlohmann::json::array()},
                           {"elevation", quorvane::windows_tests::elevation_name(elevation)},
                           {"written_ms", GetTickCount64()}};
  wchar_t self[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  record["program"] = utf8(self);
  for (int i = 1; i < count; ++i) record["arguments"].push_back(utf8(argv[i]));
  LocalFree(argv);

  const std::wstring partial = target + L".partial";
  {
    std::ofstream out(partial.c_str(), std::ios::binary);
    out << record.dump();
    if (!out) return 3;
  }
  if (!MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 4;
  const std::wstring linger = variable(L"QUORVANE_RECORD_LINGER_MS");
  if (!linger.empty()) Sleep(static_cast<DWORD>(std::wcstoul(linger.c_str(), nullptr, 10)));
  return 0;
}
