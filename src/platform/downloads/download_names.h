// Where a download is saved: a plain file name from what the site suggested, in the Download
// folder, never over a file that is there already ("report.csv", then "report (1).csv", ...).
//
//   unused_download_path("/home/u/Downloads", "report.csv", exists)   // ".../report (1).csv"
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace quorvane::platform {

// File names are at most 255 bytes, and the engine first writes a download under its name with
// ".wkdownload" added: a name leaves room for that.
inline constexpr std::size_t MAX_DOWNLOAD_NAME_BYTES = 255 - std::string_view(".wkdownload").size();

// The last part of a suggested name in Unicode's composed form (NFC: one name, one file, however
// the site spelt its accents), without control characters, line or paragraph separators or
// leading dots (a file the folder would hide), and at most MAX_DOWNLOAD_NAME_BYTES long (the
// name before its extension is shortened); "download" when nothing is left. A name never leads
// out of the folder.
std::string safe_download_name(std::string_view suggested);

// `folder`/`name` when `taken` says it is free, else the first free "stem (n).ext" (n from 1;
// ".tar.gz" and the like count as one extension), its stem shortened where the number would make
// it longer than MAX_DOWNLOAD_NAME_BYTES. `name` as safe_download_name gives it.
std::filesystem::path unused_download_path(const std::filesystem::path& folder, const std::string& name,
                                           const std::function<bool(const std::filesystem::path&)>& taken);

// The files downloads under way are written to (one may not be there yet), and whether a path
// in the Download folder is taken: by one of them, or by a file or a link (a broken one too).
class DownloadFilesUnderWay {
 public:
  void started(const std::filesystem::path& file) { files_.insert(file); }
  void ended(const std::filesystem::path& file) { files_.erase(file); }
  bool taken(const std::filesystem::path& path) const;
  // taken, for a DownloadPlace (which then holds this by reference).
  std::function<bool(const std::filesystem::path&)> taken_check() const {
    return [this](const std::filesystem::path& path) { return taken(path); };
  }

 private:
  std::set<std::filesystem::path> files_;
};

}  // namespace quorvane::platform
