// Runs a program with the limited token linked to this process's full one, as a desk user's
// programs run under consent: `run_limited <program> [argument ...]`, its status as its own.
// Output goes to this program's own standard handles. A process that is already limited
// starts the program with its own token.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

// Wine shows the build machine's root as drive Z:.
std::wstring windows_path(std::wstring path) {
  if (path.empty() || path.front() != L'/') return path;
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  return L"Z:" + path;
}

HANDLE limited_token() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) return nullptr;
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size);
  HANDLE primary = nullptr;
  if (type == TokenElevationTypeFull) {
    TOKEN_LINKED_TOKEN linked{};
    if (GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size)) {
      DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary);
      CloseHandle(linked.LinkedToken);
    }
  } else {
    DuplicateTokenEx(token, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary);
  }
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
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  const BOOL created = CreateProcessAsUserW(token, program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &startup, &started);
  CloseHandle(token);
  if (!created) return 127;
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(started.hProcess, &status);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return static_cast<int>(status);
}
