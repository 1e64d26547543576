// A CUPS daemon of the behaviour suite's own (GTK rig): configuration, spool and socket in the
// case's folder, reached through CUPS_SERVER while it lives, beside any CUPS of the machine.
// It starts with no printer; add_printer gives it one, the default, on the tests' own backend
// that keeps each job in the case's folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::behaviour {

class PrivateCups {
 public:
  explicit PrivateCups(const std::filesystem::path& root);
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  // A label printer (CUPS's sample ZPL driver) as the default printer; its queue name.
  std::string add_printer();

 private:
  std::filesystem::path root_;
  pid_t daemon_ = -1;
  std::optional<std::string> previous_server_;
};

}  // namespace quorvane::behaviour
