// What a page may start as downloads, and how far a download may fill the disk.
//
//   DownloadStart start{"blob:https://club.example/4f1c", "", false};
//   may_start_download(start, "https://club.example/desk")   // true: the page's own export
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane::platform {

// Downloads under way in one window at most; one more is refused until one has ended.
inline constexpr std::size_t MAX_DOWNLOADS_AT_ONCE = 4;
// A download stops (failed) rather than leave less than this free on the Download folder's disk.
inline constexpr std::uint64_t DOWNLOAD_FREE_SPACE_MARGIN = std::uint64_t{512} << 20;

// What the engine tells of a download as it starts.
struct DownloadStart {
  std::string url;  // what is downloaded (a blob: URL names the origin that made it)
  // The engine's Sec-Fetch-Site of the request: how the document that started it stands to
  // the URL ("same-origin", "cross-site", ...); empty where there is none (blob:, data:).
  std::string fetch_site;
  bool user_gesture = false;  // started by the person's click or key, not by a script alone
};

// A download may start when the person asked for it (a gesture), or when it comes from the
// window's top document's own origin, started by a document of that origin: a page's own exports
// need no click, a frame of another origin needs one. `top_document` is the committed top
// document's URL.
bool may_start_download(const DownloadStart& start, const std::string& top_document);

// Whether `free_bytes` on the disk, less `bytes_to_come` still to be written, stays at or
// above `margin`.
bool leaves_free_margin(std::uint64_t free_bytes, std::uint64_t bytes_to_come, std::uint64_t margin);

}  // namespace quorvane::platform
