// A download's row as the window shows it, whatever draws it: its state, its texts, and what the
// person can do with it. The backend tells the row what its engine said; the row says what to show.
//
//   DownloadRowModel row;                  // "Downloading", Dismiss (which cancels it) and Cancel
//   row.named("report.csv");
//   row.progressed(0.5);
//   row.finished();                        // "Done": Open, Show in folder, Dismiss
#pragma once

#include <string>
#include <string_view>

namespace quorvane::platform {

enum class DownloadRowState {
  InProgress,
  Finished,
  Failed,
  Cancelled,            // by the person (its row closed while under way)
  StoppedShortOfSpace,  // by the shell, before its disk ran short: shown as failed
};

enum class DownloadAction { Open, ShowInFolder, Cancel, Dismiss };

// The row's fixed texts: its buttons' labels.
inline constexpr std::string_view DOWNLOAD_OPEN_LABEL = "Open";
inline constexpr std::string_view DOWNLOAD_SHOW_IN_FOLDER_LABEL = "Show in folder";
inline constexpr std::string_view DOWNLOAD_DISMISS_LABEL = "Close";

class DownloadRowModel {
 public:
  // The file's name, once the download has its place.
  void named(std::string file_name) { name_ = std::move(file_name); }
  // How far it is, 0 to 1 (only while in progress).
  void progressed(double fraction);
  // The shell stops it for its disk's free space: however the engine then ends it, it failed.
  void stopped_short_of_space();
  // The engine ended it with an error; `cancelled`: by a cancel (the person's or the shell's).
  void failed(bool cancelled);
  // The engine's last word of it: done, unless it failed before.
  void finished();

  DownloadRowState state() const { return state_; }
  bool under_way() const { return state_ == DownloadRowState::InProgress && !stopping_; }
  const std::string& name() const { return name_; }
  double progress() const { return progress_; }
  // "Downloading", "Done", "Failed" or "Cancelled".
  std::string_view status_text() const;
  bool offers(DownloadAction action) const;
  // Dismissing a row whose download is under way cancels the download first.
  bool dismissing_cancels() const { return offers(DownloadAction::Cancel); }

 private:
  DownloadRowState state_ = DownloadRowState::InProgress;
  bool stopping_ = false;  // stopped short of space, not yet ended by the engine
  std::string name_;
  double progress_ = 0;
};

}  // namespace quorvane::platform
