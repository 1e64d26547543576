// Runs a program with the limited token linked to this process's full one, as a desk user's
// programs run under consent: `run_limited <program> [argument ...]`, its status as its own.
// Output goes to this program's own standard handles. A process that is already limited
// starts the program with its own token.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "tokens.h"

namespace {

// Wine shows the build machine's root as drive Z:.
std::wstring windows_path(std::wstring path) {
  if (path.empty() || path.front() != L'/') return path;
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  return L"Z:" + path;
}

// The limited token linked to this process's full one; this process's own if it is not full.
HANDLE limited_token() {
  using namespace quorvane::windows_tests;
  if (own_elevation_type() == TokenElevationTypeFull) return linked_primary_token();
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) return nullptr;
  HANDLE primary = nullptr;
  DuplicateTokenEx(token, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary);
  CloseHandle(token);
  return primary;
}

std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr || count < 2) return 125;
  const std::wstring program = windows_path(argv[1]);
  std::wstring command_line = quoted(program);
  for (int i = 2; i < count; ++i) command_line += L" " + quoted(argv[i]);
  LocalFree(argv);

  HANDLE token = limited_token();
  if (token == nullptr) return 126;
  const auto status = quorvane::windows_tests::run_with_token(token, program.c_str(), command_line, true);
  return status ? static_cast<int>(*status) : 127;
}
