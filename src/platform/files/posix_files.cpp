// POSIX side of files.h.
#include <fcntl.h>
#include <sys/file.h>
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
  // Opened without waiting: a pipe in the file's place with no reader fails at once instead of
  // holding the start up for ever. Writes wait again as they always did.
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | (truncate ? O_TRUNC : 0);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return fail(errno_text());
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags == -1 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) == -1) {
    const std::string problem = errno_text();
    ::close(fd);
    return fail(problem);
  }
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

struct ExclusiveFileLock::Handle {
  int fd = -1;
};

ExclusiveFileLock::ExclusiveFileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (handle_ && handle_->fd >= 0) ::close(handle_->fd);  // closing the last descriptor lets go of the lock
}

// flock: held by the open file, so it ends with the process however it ends, and a second
// open of the same file (in this process or another) does not get it.
Result<std::unique_ptr<ExclusiveFileLock>> ExclusiveFileLock::try_take(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("cannot create " + path.parent_path().string() + ": " + ec.message());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return fail("cannot open " + path.string() + ": " + errno_text());
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("cannot lock " + path.string() + ": not a regular file");
  }
  int locked = 0;
  while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    const int cause = errno;
    const std::string problem = errno_text();
    ::close(fd);
    if (cause == EWOULDBLOCK) return std::unique_ptr<ExclusiveFileLock>();
    return fail("cannot lock " + path.string() + ": " + problem);
  }
  auto handle = std::make_unique<Handle>();
  handle->fd = fd;
  return std::unique_ptr<ExclusiveFileLock>(new ExclusiveFileLock(std::move(handle)));
}

Result<std::optional<std::string>> read_own_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // O_NOFOLLOW: a link in the file's place is refused, wherever it leads; O_NONBLOCK: a pipe
  // without a writer does not hold the caller up (it is refused below, as is any other
  // file that is not a plain one).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return fail("it is a link, not a file");
    return fail(errno_text());
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno_text());
  if (!S_ISREG(info.st_mode)) return fail(S_ISDIR(info.st_mode) ? "it is a folder, not a file" : "it is not a regular file");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes) {
    return fail("it holds " + std::to_string(size) + " bytes, more than the " + std::to_string(max_bytes) + " allowed");
  }
  // Read until the end, or one byte beyond the cap: the file may have grown since fstat.
  std::string text;
  char buffer[16384];
  while (text.size() <= max_bytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return fail(errno_text());
    }
  }
  if (text.size() > max_bytes) return fail("it holds more than the " + std::to_string(max_bytes) + " bytes allowed");
  return std::optional<std::string>(std::move(text));
}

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
