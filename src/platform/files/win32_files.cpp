// Win32 side of files.h.
#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/win32_text/win32_text.h"

namespace quorvane::platform {

using win32::last_error_text;

namespace {

// Eight random hexadecimal digits, for names of new files and folders.
std::wstring random_suffix() {
  unsigned char bytes[4] = {};
  BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  wchar_t text[9] = {};
  std::swprintf(text, 9, L"%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

Result<void> write_whole(HANDLE file, std::span<const std::uint8_t> bytes, std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(file, bytes.data() + written, chunk, &n, nullptr)) return fail(last_error_text());
    if (n == 0) return fail("nothing written");
    written += n;
  }
  return {};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

struct AppendFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
};

AppendFile::AppendFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

AppendFile::~AppendFile() {
  if (handle_ && handle_->file != INVALID_HANDLE_VALUE) CloseHandle(handle_->file);
}

Result<std::unique_ptr<AppendFile>> AppendFile::open(const std::filesystem::path& path, bool truncate) {
  // Others may read, rename or delete the file while it is open, as with a log on Linux.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(last_error_text());
  auto handle = std::make_unique<Handle>();
  handle->file = file;
  return std::unique_ptr<AppendFile>(new AppendFile(std::move(handle)));
}

std::uint64_t AppendFile::length() const {
  LARGE_INTEGER size{};
  return GetFileSizeEx(handle_->file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

Result<void> AppendFile::write_all(std::string_view data, std::size_t& written) {
  LARGE_INTEGER end{};
  if (!SetFilePointerEx(handle_->file, LARGE_INTEGER{}, &end, FILE_END)) {
    written = 0;
    return fail(last_error_text());
  }
  return write_whole(handle_->file, bytes_of(data), written);
}

bool AppendFile::truncate(std::uint64_t length) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(length);
  return SetFilePointerEx(handle_->file, at, nullptr, FILE_BEGIN) && SetEndOfFile(handle_->file);
}

struct ExclusiveFileLock::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
};

ExclusiveFileLock::ExclusiveFileLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (handle_ && handle_->file != INVALID_HANDLE_VALUE) CloseHandle(handle_->file);  // lets go of the lock
}

// LockFileEx on the file's first byte: held by this handle, which is not inherited, so it ends
// with the process however it ends; another handle (in this process or another) does not get it.
Result<std::unique_ptr<ExclusiveFileLock>> ExclusiveFileLock::try_take(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("cannot create " + path_to_utf8(path.parent_path()) + ": " + ec.message());
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("cannot open " + path_to_utf8(path) + ": " + last_error_text());
  auto handle = std::make_unique<Handle>();
  handle->file = file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) || GetFileType(file) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return fail("cannot lock " + path_to_utf8(path) + ": not a regular file");
  }
  OVERLAPPED at{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    if (GetLastError() == ERROR_LOCK_VIOLATION) return std::unique_ptr<ExclusiveFileLock>();
    return fail("cannot lock " + path_to_utf8(path) + ": " + last_error_text());
  }
  return std::unique_ptr<ExclusiveFileLock>(new ExclusiveFileLock(std::move(handle)));
}

Result<std::optional<std::string>> read_own_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link (symbolic link, junction, mount point) itself
  // instead of what it leads to, so that it is refused below.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return fail(last_error_text());
  }
  std::unique_ptr<void, decltype(&CloseHandle)> owned(file, &CloseHandle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return fail(last_error_text());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fail("it is a link, not a file");
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail("it is a folder, not a file");
  if (GetFileType(file) != FILE_TYPE_DISK) return fail("it is not a regular file");
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) {
    return fail("it holds " + std::to_string(size) + " bytes, more than the " + std::to_string(max_bytes) + " allowed");
  }
  // Read until the end, or one byte beyond the cap: the file may have grown since it was measured.
  std::string text;
  char buffer[16384];
  while (text.size() <= max_bytes) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) return fail(last_error_text());
    if (n == 0) break;
    text.append(buffer, n);
  }
  if (text.size() > max_bytes) return fail("it holds more than the " + std::to_string(max_bytes) + " bytes allowed");
  return std::optional<std::string>(std::move(text));
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("cannot create " + path_to_utf8(path.parent_path()) + ": " + ec.message());
  const std::filesystem::path temp = path.parent_path() / (path.filename().wstring() + L"." + random_suffix());
  const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return fail("cannot create a temporary file beside " + path_to_utf8(path) + ": " + last_error_text());
  }
  std::size_t written = 0;
  auto result = write_whole(file, bytes_of(bytes), written);
  if (result && !FlushFileBuffers(file)) result = fail(last_error_text());
  if (!CloseHandle(file) && result) result = fail(last_error_text());
  if (result && !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    result = fail(last_error_text());
  }
  if (!result) {
    DeleteFileW(temp.c_str());
    return fail("cannot write " + path_to_utf8(path) + ": " + result.error());
  }
  return {};
}

// The SID of the user this process runs as, as text ("S-1-5-21-…").
static Result<std::wstring> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail(last_error_text());
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!read) return fail(last_error_text());
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return fail(last_error_text());
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

Result<std::filesystem::path> make_private_temp_folder(std::string_view prefix) {
  // An access list of its own, not the temporary folder's inherited one: the user and the
  // system only, for the folder and everything made in it.
  auto user = current_user_sid();
  if (!user) return fail("cannot read this user's identity: " + user.error());
  const std::wstring descriptor_text = L"D:P(A;OICI;FA;;;" + *user + L")(A;OICI;FA;;;SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor_text.c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return fail(last_error_text());
  }
  std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  wchar_t base[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) return fail(last_error_text());
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::filesystem::path folder = std::filesystem::path(base) / (win32::wide(prefix) + random_suffix());
    if (CreateDirectoryW(folder.c_str(), &attributes)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return fail(last_error_text());
  }
  return fail("no free folder name");
}

Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(last_error_text());
  std::size_t written = 0;
  const bool whole = write_whole(file, bytes, written) && FlushFileBuffers(file);
  CloseHandle(file);
  if (!whole) return fail("the disk refused it");
  return {};
}

// A GUI process has no console; the C runtime drops what goes to a missing standard output.
void keep_stdout_open() {}

// Windows has no broken-pipe signal.
void ignore_broken_pipe() {}

}  // namespace quorvane::platform
