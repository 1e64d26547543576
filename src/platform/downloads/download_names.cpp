#include "platform/downloads/download_names.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

#include "platform/files/files.h"

namespace quorvane::platform {

namespace {

bool is_left_out(UChar32 c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

// `text` in NFC with the characters no file name keeps left out; invalid UTF-8 reads as U+FFFD.
std::string composed_without_breaks(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return "";
  std::vector<UChar> utf16(static_cast<std::size_t>(length) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), length + 1, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) return "";
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return "";
  std::vector<UChar> composed(utf16.size() * 3 + 1);
  const int32_t composed_length =
      unorm2_normalize(nfc, utf16.data(), length, composed.data(), static_cast<int32_t>(composed.size()), &status);
  if (U_FAILURE(status)) return "";
  std::string out;
  for (int32_t i = 0; i < composed_length;) {
    UChar32 c;
    U16_NEXT(composed.data(), i, composed_length, c);
    if (is_left_out(c)) continue;
    char bytes[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(bytes, n, U8_MAX_LENGTH, c, error);
    if (!error) out.append(bytes, static_cast<std::size_t>(n));
  }
  return out;
}

// The first `bytes` bytes of UTF-8 `text` or fewer, never half a character.
std::string cut_to(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void trim_end(std::string& name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
}

// Where the extension starts: ".csv" of "report.csv", ".tar.gz" of "logs.tar.gz", none for
// "README" (npos).
std::size_t extension_start(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::string::npos;
  const auto before = name.rfind('.', dot - 1);
  if (before != std::string::npos && before > 0 && name.compare(before, dot - before, ".tar") == 0) return before;
  return dot;
}

// An extension longer than this is part of the name (it is shortened with the rest).
constexpr std::size_t LONGEST_KEPT_EXTENSION = 32;

// `stem` + `middle` + `extension` in at most MAX_DOWNLOAD_NAME_BYTES, the stem shortened.
std::string fitted(const std::string& stem, const std::string& middle, const std::string& extension) {
  const std::size_t fixed = middle.size() + extension.size();
  std::string kept = cut_to(stem, fixed < MAX_DOWNLOAD_NAME_BYTES ? MAX_DOWNLOAD_NAME_BYTES - fixed : 0);
  if (kept.size() < stem.size()) trim_end(kept);
  return kept + middle + extension;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name = composed_without_breaks(suggested);
  const auto first = name.find_first_not_of(". ");
  name = first == std::string::npos ? "" : name.substr(first);
  trim_end(name);
  if (name.size() > MAX_DOWNLOAD_NAME_BYTES) {
    auto ext = extension_start(name);
    if (ext != std::string::npos && name.size() - ext > LONGEST_KEPT_EXTENSION) ext = std::string::npos;
    name = ext == std::string::npos ? fitted(name, "", "") : fitted(name.substr(0, ext), "", name.substr(ext));
    trim_end(name);
  }
  return name.empty() ? "download" : name;
}

std::filesystem::path unused_download_path(const std::filesystem::path& folder, const std::string& name,
                                           const std::function<bool(const std::filesystem::path&)>& taken) {
  auto candidate = folder / path_from_utf8(name);
  if (!taken(candidate)) return candidate;
  auto ext = extension_start(name);
  if (ext != std::string::npos && name.size() - ext > LONGEST_KEPT_EXTENSION) ext = std::string::npos;
  const std::string stem = name.substr(0, ext);
  const std::string extension = ext == std::string::npos ? "" : name.substr(ext);
  for (unsigned n = 1;; ++n) {
    candidate = folder / path_from_utf8(fitted(stem, " (" + std::to_string(n) + ")", extension));
    if (!taken(candidate)) return candidate;
  }
}

bool DownloadFilesUnderWay::taken(const std::filesystem::path& path) const {
  std::error_code error;
  return files_.count(path) != 0 || std::filesystem::exists(path, error) || std::filesystem::is_symlink(path, error);
}

}  // namespace quorvane::platform
