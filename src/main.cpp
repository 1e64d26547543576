#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/build_settings.h"
#include "lib.h"

namespace {

// --version and --help answer on standard output without starting anything (no display is
// needed); any other command line starts the application, which takes no options.
bool answered_option(int argc, char** argv) {
  if (argc != 2) return false;
  const std::string_view option = argv[1];
  namespace build = quorvane::config;
  if (option == "--version") {
    std::printf("%.*s %.*s\n", static_cast<int>(build::BUILD_PACKAGE_NAME.size()), build::BUILD_PACKAGE_NAME.data(),
                static_cast<int>(build::BUILD_VERSION.size()), build::BUILD_VERSION.data());
    return true;
  }
  if (option == "--help") {
    const std::string command = std::filesystem::path(argv[0]).filename().string();
    std::printf(
        "Usage: %s [--version | --help]\n"
        "Opens the club site at %.*s in a desk window,\n"
        "with silent printing on the default printer, links to other sites in the desktop's\n"
        "browser, a window that reopens where it was left, and signed self-updates.\n"
        "\n"
        "  --version  print the version and end\n"
        "  --help     print this help and end\n",
        command.c_str(), static_cast<int>(build::BUILD_SITE_ORIGIN.size()), build::BUILD_SITE_ORIGIN.data());
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (answered_option(argc, argv)) return std::fflush(stdout) == 0 ? 0 : 1;
  quorvane::run_application();
  return 0;
}
