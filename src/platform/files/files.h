// Files the program writes itself: the log (appended, cut back when a write fails part-way),
// the window-state file (replaced whole) and downloaded installers (a new file in a private
// folder); the lock that says which running copy holds them, and reading its own files back.
// One implementation per operating system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvane::platform {

// A file opened for appending; not shared with child processes.
class AppendFile {
 public:
  // Opens (creating it when missing) or, with `truncate`, begins the file anew.
  static Result<std::unique_ptr<AppendFile>> open(const std::filesystem::path& path, bool truncate);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // The file's current length (0 when it is not a regular file).
  std::uint64_t length() const;
  // Writes all of `data`; `written` tells how much reached the file, also on failure.
  Result<void> write_all(std::string_view data, std::size_t& written);
  // Cuts the file back to `length` bytes.
  bool truncate(std::uint64_t length);

 private:
  struct Handle;
  explicit AppendFile(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// An exclusive advisory lock on a file, held until it is destroyed or the process ends (also
// when it ends by a crash or a kill). Only processes that ask for the lock meet it; it is not
// handed to child processes.
class ExclusiveFileLock {
 public:
  // Takes the lock without waiting, creating the file (and its folder) when missing; the
  // file's content is never touched. Nothing (a null pointer) when another holder has it; an
  // error when the file cannot be opened or the file system cannot lock it.
  static Result<std::unique_ptr<ExclusiveFileLock>> try_take(const std::filesystem::path& path);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

 private:
  struct Handle;
  explicit ExclusiveFileLock(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Reads back a file the program wrote itself, never waiting and never taking more than
// `max_bytes`: nothing when there is no such file; an error saying why when it is not a plain
// file (a link, a pipe, a device, a folder), is larger than `max_bytes` or cannot be read.
Result<std::optional<std::string>> read_own_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Replaces `path` with `bytes` whole or not at all: written to a temporary file beside it,
// flushed to the disk, then renamed over it. The folder is created when missing.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

// A new folder under the system's temporary folder, readable by this user only, named
// `prefix` followed by random characters.
Result<std::filesystem::path> make_private_temp_folder(std::string_view prefix);

// Writes a file that must not exist yet and flushes it to the disk.
Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Standard output that was closed is pointed at the null device, so that no file opened later
// lands on its descriptor.
void keep_stdout_open();

// Paths to and from UTF-8 text (the program's texts are UTF-8 on every system).
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The broken-pipe signal, where the system has one, no longer ends the process.
void ignore_broken_pipe();

}  // namespace quorvane::platform
