// The configuration of a CUPS daemon of a test's own: its configuration, spool, state and
// socket under one folder, so it runs beside a CUPS of the machine and never touches that one's
// printers; the system's filters and drivers, and the backends the test names (its own, copied
// in: CUPS runs a backend closed to others as root, as it does cups-pdf).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

struct PrivateCupsBackend {
  std::string scheme;                 // the device URI's scheme it serves
  std::filesystem::path source;       // the program
  bool system_backend = false;        // one of CUPS's own: linked, not copied
};

// Writes cupsd.conf (listening on `socket`, and on the loopback's `tcp_port` for clients that
// reach it as a print server) and cups-files.conf under `root`, and opens the folders to the
// filters, which run as CUPS's own user when the daemon runs as root.
void write_private_cups_configuration(const std::filesystem::path& root, const std::filesystem::path& socket,
                                      const std::vector<PrivateCupsBackend>& backends,
                                      std::optional<int> tcp_port = std::nullopt);

}  // namespace quorvane::testing
