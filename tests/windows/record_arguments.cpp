// Stands in for an installer, msiexec or a URL handler in the tests: writes how it was started
// (its command line and the arguments the C runtime split from it) as JSON to the file named by
// QUORVANE_RECORD_FILE, complete or not at all.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {
std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}
}  // namespace

int main() {
  wchar_t target[MAX_PATH * 4] = {};
  if (GetEnvironmentVariableW(L"QUORVANE_RECORD_FILE", target, MAX_PATH * 4) == 0) return 2;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  nlohmann::json record = {{"command_line", utf8(GetCommandLineW())}, {"arguments", nlohmann::json::array()}};
  wchar_t self[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  record["program"] = utf8(self);
  for (int i = 1; i < count; ++i) record["arguments"].push_back(utf8(argv[i]));
  LocalFree(argv);

  const std::wstring partial = std::wstring(target) + L".partial";
  {
    std::ofstream out(partial.c_str(), std::ios::binary);
    out << record.dump();
    if (!out) return 3;
  }
  return MoveFileExW(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
