// POSIX side of files.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/files/files.h"

namespace quorvane::platform {

namespace {
std::string errno_text() { return std::generic_category().message(errno); }
}  // namespace

struct AppendFile::Handle {
  int fd = -1;
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

AppendFile::~AppendFile() {
  if (handle_ && handle_->fd >= 0) ::close(handle_->fd);
}

Result<std::unique_ptr<AppendFile>> AppendFile::open(const std::filesystem::path& path, bool truncate) {
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return fail(errno_text());
  auto handle = std::make_unique<Handle>();
  handle->fd = fd;
  return std::unique_ptr<AppendFile>(new AppendFile(std::move(handle)));
}

std::uint64_t AppendFile::length() const {
  struct stat info {};
  return ::fstat(handle_->fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
}

Result<void> AppendFile::write_all(std::string_view data, std::size_t& written) {
  written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(handle_->fd, data.data() + written, data.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return fail(n < 0 ? errno_text() : std::string("nothing written"));
  }
  return {};
}

bool AppendFile::truncate(std::uint64_t length) { return ::ftruncate(handle_->fd, static_cast<off_t>(length)) == 0; }

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("cannot create " + path.parent_path().string() + ": " + ec.message());
  std::string temp = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail("cannot create a temporary file beside " + path.string() + ": " + errno_text());
  std::string problem;
  for (std::size_t written = 0; problem.empty() && written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      problem = n < 0 ? errno_text() : "nothing written";
    }
  }
  if (problem.empty() && (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)) problem = errno_text();
  if (::close(fd) != 0 && problem.empty()) problem = errno_text();
  if (problem.empty() && ::rename(temp.c_str(), path.c_str()) != 0) problem = errno_text();
  if (!problem.empty()) {
    ::unlink(temp.c_str());
    return fail("cannot write " + path.string() + ": " + problem);
  }
  return {};
}

Result<std::filesystem::path> make_private_temp_folder(std::string_view prefix) {
  std::error_code ec;
  std::string folder = (std::filesystem::temp_directory_path(ec) / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(folder.data()) == nullptr) return fail(errno_text());
  return std::filesystem::path(folder);
}

Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool whole = written == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!whole) return fail("the disk refused it");
  return {};
}

void keep_stdout_open() {
  if (::fcntl(STDOUT_FILENO, F_GETFD) != -1) return;
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0 && null_fd != STDOUT_FILENO) {
    ::dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);
  }
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace quorvane::platform
