// What becomes of a download a page starts, decided once for every engine: refused (and why),
// saved at a path in the Download folder, or the person asked where to save it. Backends tell it
// what their engine says of the starting download; they only carry the answer out.
//
//   WindowDownloads window;
//   auto decision = window.decide({start, "https://club.example/desk", "main", page_life},
//                                 {"/home/u/Downloads", "report.csv", exists});
//   // SaveDownloadAt{"/home/u/Downloads/report (1).csv"} when report.csv is there already
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "platform/downloads/download_limits.h"
#include "texts/log_records.h"

namespace quorvane::platform {

// Why a download may not start; each has its record (refusal_record).
enum class DownloadRefusal {
  WithoutGesture,  // another origin's, or started by another origin's document, with no click
  TooManyAtOnce,   // the window has MAX_DOWNLOADS_AT_ONCE under way
};

// A starting download in its window: what the engine tells of it and of the window's page.
struct StartingDownload {
  DownloadStart start;
  std::string top_document;  // the window's committed top document's URL
  std::string window;        // the window's label (for the record)
  std::uint64_t page_life = 0;
};

// Where a download may go: the Download folder, the name the site suggested (as is: it is made
// safe here), and whether a path is taken (a file or link there, or a download under way to it).
struct DownloadPlace {
  std::filesystem::path folder;
  std::string suggested_name;
  std::function<bool(const std::filesystem::path&)> taken;
};

// How the program saves downloads. Today it never asks.
enum class DownloadSaving { IntoDownloadFolder, AskWhereToSave };

struct RefuseDownload {
  DownloadRefusal reason;
  // The refusal's record is due: the first of its kind in the window's page. Later ones of the
  // page are refused without a record.
  bool record = false;
};
struct SaveDownloadAt {
  std::filesystem::path file;  // in the Download folder, under a safe name no file has
};
struct AskWhereToSaveDownload {
  std::filesystem::path proposed;  // what the question starts from: as SaveDownloadAt's file
};
using DownloadDestination = std::variant<SaveDownloadAt, AskWhereToSaveDownload>;
using DownloadDecision = std::variant<RefuseDownload, SaveDownloadAt, AskWhereToSaveDownload>;

// Whether a download may start in a window that has `under_way` downloads under way.
std::optional<DownloadRefusal> download_refusal(const DownloadStart& start, const std::string& top_document,
                                                std::size_t under_way);

// Where an admitted download goes: the first unused safe name for it in the folder.
DownloadDestination download_destination(const DownloadPlace& place,
                                         DownloadSaving saving = DownloadSaving::IntoDownloadFolder);

// Hands the record of a refusal to `write` as its text (checked against its arguments when
// compiled) and the arguments: `write(format, args...)`, the way a backend logs it.
template <class Write>
void write_refusal_record(DownloadRefusal reason, const StartingDownload& download, Write&& write) {
  switch (reason) {
    case DownloadRefusal::WithoutGesture:
      write(fmt::format_string<const std::string&, const std::string&, const std::string&>(
                records::DOWNLOAD_WITHOUT_GESTURE_REFUSED),
            download.window, download.start.url, download.top_document);
      return;
    case DownloadRefusal::TooManyAtOnce:
      write(fmt::format_string<const std::string&, const std::size_t&>(records::DOWNLOADS_AT_ONCE_REFUSED),
            download.window, MAX_DOWNLOADS_AT_ONCE);
      return;
  }
}

// The record of a refusal, as the log shows it.
std::string refusal_record(DownloadRefusal reason, const StartingDownload& download);

// The last few navigations the person started in a window: their URLs. A download one of them
// becomes is one the person asked for, whatever the engine says of the download itself.
class GesturedNavigations {
 public:
  void remember(std::string url);
  // Whether `url` is a remembered one; it is forgotten then (one gesture, one download).
  bool take(const std::string& url);

  static constexpr std::size_t REMEMBERED = 16;

 private:
  std::deque<std::string> urls_;
};

// One window's downloads: how many are under way and which refusals its page has recorded.
// Engines that tell of a download's start and ask for its place at two moments (WebKit) call
// admit, then download_destination; engines that tell all at once (WebView2) call decide.
class WindowDownloads {
 public:
  // The person started a navigation to `url` in the window (a click, a key).
  void gestured_navigation(std::string url) { gestured_.remember(std::move(url)); }
  // A refusal, or nullopt: the download counts as under way until ended() is called for it. A
  // download of a remembered gestured navigation's URL counts as started by a gesture.
  std::optional<RefuseDownload> admit(const StartingDownload& download);
  DownloadDecision decide(const StartingDownload& download, const DownloadPlace& place,
                          DownloadSaving saving = DownloadSaving::IntoDownloadFolder);
  // An admitted download has ended (done, failed or cancelled).
  void ended();
  std::size_t under_way() const { return under_way_; }

 private:
  std::size_t under_way_ = 0;
  GesturedNavigations gestured_;
  // The page life of the last record of each kind.
  std::optional<std::uint64_t> without_gesture_recorded_;
  std::optional<std::uint64_t> too_many_recorded_;
};

// The free-space watch of one download: the disk is looked at when it starts and again each
// megabyte or so, and the download stops once what is still to come would leave less than the
// margin free.
class DownloadSpaceWatch {
 public:
  explicit DownloadSpaceWatch(std::uint64_t margin = DOWNLOAD_FREE_SPACE_MARGIN) : margin_(margin) {}
  // `length` more bytes have arrived of `expected` in all (0: the response did not tell). The
  // bytes still to come when the disk is due for a look, else nullopt.
  std::optional<std::uint64_t> received(std::uint64_t length, std::uint64_t expected);
  // Whether a disk with `free_bytes` free would run short of the margin with `bytes_to_come`.
  bool runs_short(std::uint64_t free_bytes, std::uint64_t bytes_to_come) const {
    return !leaves_free_margin(free_bytes, bytes_to_come, margin_);
  }
  // Whether the disk of `folder` would run short with `bytes_to_come`; a disk whose free space
  // cannot be told is let be.
  bool runs_short_on(const std::filesystem::path& folder, std::uint64_t bytes_to_come) const;
  std::uint64_t margin() const { return margin_; }

  static constexpr std::uint64_t CHECK_EVERY_BYTES = std::uint64_t{1} << 20;

 private:
  std::uint64_t margin_;
  std::uint64_t received_ = 0;
  std::uint64_t received_at_last_check_ = 0;
};

// The bytes free to this user on the disk of `folder`; nullopt when it cannot be told.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder);

}  // namespace quorvane::platform
