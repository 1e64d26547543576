#include "platform/downloads/download_decision.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/downloads/download_names.h"
#include "texts/log_records.h"

namespace quorvane::platform {

std::optional<DownloadRefusal> download_refusal(const DownloadStart& start, const std::string& top_document,
                                                std::size_t under_way) {
  if (!may_start_download(start, top_document)) return DownloadRefusal::WithoutGesture;
  if (under_way >= MAX_DOWNLOADS_AT_ONCE) return DownloadRefusal::TooManyAtOnce;
  return std::nullopt;
}

DownloadDestination download_destination(const DownloadPlace& place, DownloadSaving saving) {
  std::function<bool(const std::filesystem::path&)> taken = [](const std::filesystem::path&) { return false; };
  if (place.taken) taken = place.taken;
  auto file = unused_download_path(place.folder, safe_download_name(place.suggested_name), taken);
  if (saving == DownloadSaving::AskWhereToSave) return AskWhereToSaveDownload{std::move(file)};
  return SaveDownloadAt{std::move(file)};
}

std::string refusal_record(DownloadRefusal reason, const StartingDownload& download) {
  std::string record;
  write_refusal_record(reason, download, [&](auto format, auto&&... args) {
    record = fmt::format(format, std::forward<decltype(args)>(args)...);
  });
  return record;
}

void GesturedNavigations::remember(std::string url) {
  urls_.push_back(std::move(url));
  if (urls_.size() > REMEMBERED) urls_.pop_front();
}

bool GesturedNavigations::take(const std::string& url) {
  const auto it = std::find(urls_.begin(), urls_.end(), url);
  if (it == urls_.end()) return false;
  urls_.erase(it);
  return true;
}

std::optional<RefuseDownload> WindowDownloads::admit(const StartingDownload& download) {
  DownloadStart start = download.start;
  // Taken whatever the answer: the gesture was for this download.
  if (gestured_.take(start.url)) start.user_gesture = true;
  const auto reason = download_refusal(start, download.top_document, under_way_);
  if (!reason) {
    ++under_way_;
    return std::nullopt;
  }
  auto& recorded = *reason == DownloadRefusal::WithoutGesture ? without_gesture_recorded_ : too_many_recorded_;
  const bool record = recorded != download.page_life;
  recorded = download.page_life;
  return RefuseDownload{*reason, record};
}

DownloadDecision WindowDownloads::decide(const StartingDownload& download, const DownloadPlace& place,
                                         DownloadSaving saving) {
  if (auto refused = admit(download)) return *refused;
  return std::visit([](auto&& destination) -> DownloadDecision { return destination; },
                    download_destination(place, saving));
}

void WindowDownloads::ended() {
  if (under_way_ > 0) --under_way_;
}

std::optional<std::uint64_t> DownloadSpaceWatch::received(std::uint64_t length, std::uint64_t expected) {
  received_ += length;
  if (received_at_last_check_ != 0 && received_ - received_at_last_check_ < CHECK_EVERY_BYTES) return std::nullopt;
  received_at_last_check_ = received_;
  // What is still to come, where the response told its length; else this chunk's worth.
  return expected > received_ ? expected - received_ : length;
}

bool DownloadSpaceWatch::runs_short_on(const std::filesystem::path& folder, std::uint64_t bytes_to_come) const {
  const auto free_bytes = free_disk_bytes(folder);
  return free_bytes && runs_short(*free_bytes, bytes_to_come);
}

}  // namespace quorvane::platform
