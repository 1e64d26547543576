#include "platform/downloads/download_limits.h"

#include "platform/url/url.h"

namespace quorvane::platform {

bool may_start_download(const DownloadStart& start, const std::string& top_document) {
  if (start.user_gesture) return true;
  const auto url = Url::parse(start.url);
  const auto top = Url::parse(top_document);
  if (!url || !top) return false;
  const std::string origin = url->origin();
  // Opaque origins (data:, about:, a sandboxed document's) are nobody's own.
  if (origin == "null" || origin != top->origin()) return false;
  // The engine's word on who started it, where it gives one: a document of another origin
  // may not save the page's files in its stead either.
  return start.fetch_site.empty() || start.fetch_site == "same-origin";
}

bool leaves_free_margin(std::uint64_t free_bytes, std::uint64_t bytes_to_come, std::uint64_t margin) {
  return free_bytes >= margin && free_bytes - margin >= bytes_to_come;
}

}  // namespace quorvane::platform
