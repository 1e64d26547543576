// The program's own options, as a person or a packager calls them: answered on standard output,
// with no display at all.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace quorvane::e2e {
namespace {

struct Ran {
  int status = -1;
  std::string output;
};

// Runs the shell with `option` and without any display; what it printed on standard output.
Ran run_shell(const std::string& option) {
  const std::string command =
      std::string("env -u DISPLAY -u WAYLAND_DISPLAY '") + QUORVANE_SHELL_BINARY + "' " + option + " 2>/dev/null";
  Ran ran;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ran;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) ran.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

TEST(CommandLineTest, VersionAndHelpAnswerWithoutADisplay) {
  const Ran version = run_shell("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, std::string(QUORVANE_SHELL_VERSION_LINE) + "\n");

  const Ran help = run_shell("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("Usage: Quorvane [--version | --help]\n", 0), 0u) << help.output;
  EXPECT_NE(help.output.find(QUORVANE_SHELL_SITE_ORIGIN), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("  --version  print the version and end\n"), std::string::npos) << help.output;
}

}  // namespace
}  // namespace quorvane::e2e
