/*
 * Takes a download's row from in progress to one final state and answers what it shows and offers.
 * The first ending counts: reports that come after it change nothing. A stop for lack of space is
 * only marked at first, and whichever ending the engine reports next then becomes that stop.
 */
#include "platform/downloads/download_row.h"

#include <algorithm>

namespace quorvane::platform {

void DownloadRowModel::progressed(double fraction) {
  if (state_ != DownloadRowState::InProgress) return;
  progress_ = std::clamp(fraction, 0.0, 1.0);
}

void DownloadRowModel::stopped_short_of_space() {
  if (state_ == DownloadRowState::InProgress) stopping_ = true;
}

void DownloadRowModel::failed(bool cancelled) {
  if (state_ != DownloadRowState::InProgress) return;
  // Tested before `cancelled`, so the shell's own stop reads "Failed" even when the engine reports
  // it as a cancel.
  if (stopping_) {
    state_ = DownloadRowState::StoppedShortOfSpace;
  } else {
    state_ = cancelled ? DownloadRowState::Cancelled : DownloadRowState::Failed;
  }
}

void DownloadRowModel::finished() {
  if (state_ != DownloadRowState::InProgress) return;
  // Stopped, yet the engine had it all: the shell removes what it wrote all the same.
  if (stopping_) {
    state_ = DownloadRowState::StoppedShortOfSpace;
    return;
  }
  state_ = DownloadRowState::Finished;
  progress_ = 1.0;
}

std::string_view DownloadRowModel::status_text() const {
  switch (state_) {
    case DownloadRowState::InProgress:
      return "Downloading";
    case DownloadRowState::Finished:
      return "Done";
    case DownloadRowState::Cancelled:
      return "Cancelled";
    case DownloadRowState::Failed:
    case DownloadRowState::StoppedShortOfSpace:
      return "Failed";
  }
  return "Failed";
}

bool DownloadRowModel::offers(DownloadAction action) const {
  switch (action) {
    case DownloadAction::Open:
    case DownloadAction::ShowInFolder:
      return state_ == DownloadRowState::Finished;
    case DownloadAction::Cancel:
      // False from the moment the shell stops it, though the text still says "Downloading".
      return under_way();
    case DownloadAction::Dismiss:
      return true;
  }
  return false;
}

}  // namespace quorvane::platform
