#include "support/private_cups_configuration.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace quorvane::testing {

void write_private_cups_configuration(const std::filesystem::path& root, const std::filesystem::path& socket,
                                      const std::vector<PrivateCupsBackend>& backends, std::optional<int> tcp_port) {
  for (const char* dir : {"etc", "etc/ppd", "spool", "spool/tmp", "cache", "state", "log"}) {
    std::filesystem::create_directories(root / dir);
  }
  std::ofstream(root / "etc/cupsd.conf") << "Listen " << socket.string() << "\n"
                                         << (tcp_port ? "Listen 127.0.0.1:" + std::to_string(*tcp_port) + "\n" : "")
                                         << "LogLevel warn\nBrowsing No\nWebInterface No\n"
                                         << "DefaultAuthType None\n"
                                         << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                         << "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                         << "  </Limit>\n</Policy>\n";
  const auto server_bin = root / "lib";
  std::filesystem::create_directories(server_bin / "backend");
  for (const char* part : {"filter", "cgi-bin", "daemon", "driver", "monitor", "notifier"}) {
    std::filesystem::remove(server_bin / part);
    std::filesystem::create_directory_symlink(std::filesystem::path("/usr/lib/cups") / part, server_bin / part);
  }
  for (const auto& backend : backends) {
    const auto installed = server_bin / "backend" / backend.scheme;
    std::filesystem::remove(installed);
    if (backend.system_backend) {
      std::filesystem::create_symlink(backend.source, installed);
      continue;
    }
    std::filesystem::copy_file(backend.source, installed);
    std::filesystem::permissions(installed, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  }
  std::ofstream(root / "etc/cups-files.conf") << "ServerRoot " << (root / "etc").string() << "\n"
                                              << "ServerBin " << server_bin.string() << "\n"
                                              << "RequestRoot " << (root / "spool").string() << "\n"
                                              << "TempDir " << (root / "spool/tmp").string() << "\n"
                                              << "CacheDir " << (root / "cache").string() << "\n"
                                              << "StateDir " << (root / "state").string() << "\n"
                                              << "ErrorLog " << (root / "log/error_log").string() << "\n"
                                              << "AccessLog " << (root / "log/access_log").string() << "\n"
                                              << "PageLog " << (root / "log/page_log").string() << "\n"
                                              << "FileDevice No\nSandboxing Relaxed\n";
  // Filters run as the lp user and read the queue's PPD from here (only the test's own folders
  // under the temporary folder are opened up).
  auto temp = std::filesystem::temp_directory_path().lexically_normal();
  if (!temp.has_filename()) temp = temp.parent_path();
  for (auto dir = root.lexically_normal(); dir.has_relative_path() && dir != temp; dir = dir.parent_path()) {
    if (std::mismatch(temp.begin(), temp.end(), dir.begin(), dir.end()).first != temp.end()) break;
    std::error_code ignored;
    std::filesystem::permissions(dir, std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                                 std::filesystem::perm_options::add, ignored);
  }
  for (const char* dir : {"etc", "etc/ppd", "spool", "spool/tmp", "cache", "state", "log"}) {
    std::filesystem::permissions(root / dir, std::filesystem::perms::all, std::filesystem::perm_options::add);
  }
}

}  // namespace quorvane::testing
