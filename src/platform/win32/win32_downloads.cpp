// Downloads: the shell's decision (platform/downloads) applied as the runtime starts each one
// (DownloadStarting): refused ones are cancelled before anything is written, the others placed
// in the Download folder under the name the decision gives, and stopped before their disk runs
// short. The runtime's own downloads box shows them and opens their files.
//   https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2downloadstartingeventargs
//   https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2downloadoperation
#include <windows.h>

#include <commdlg.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

#include "platform/downloads/download_decision.h"
#include "platform/downloads/download_names.h"
#include "platform/files/files.h"
#include "platform/logging/logging.h"
#include "platform/win32/win32_shell.h"
#include "platform/win32_text/win32_text.h"
#include "texts/log_records.h"

namespace quorvane::platform::win32 {

using namespace quorvane::webview2;
using webview2::ComPtr;
using webview2::make_callback;
using webview2::take_string;

std::filesystem::path Win32ShellBackend::download_folder() const {
  if (!options_.download_folder.empty()) return options_.download_folder;
  wchar_t* path = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

namespace {

// What the shell knows of a download it placed, shared by its handlers.
struct PlacedDownload {
  std::string label;  // the window's
  std::filesystem::path file;
  DownloadSpaceWatch space;
  std::uint64_t received = 0;
  bool ended = false;
};

}  // namespace

void Win32ShellBackend::on_download_starting(WindowEntry& entry, ICoreWebView2DownloadStartingEventArgs* args) {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  if (FAILED(args->get_DownloadOperation(operation.put())) || !operation) {
    args->put_Cancel(TRUE);
    return;
  }
  LPWSTR uri = nullptr;
  operation->get_Uri(&uri);
  // The runtime tells no Sec-Fetch-Site of a download: it is judged by its URL's origin.
  StartingDownload starting{{take_string(uri), "", false}, entry.committed_url, entry.label, entry.page_lives.current()};
  // The runtime's proposal: its default folder and the name the site suggests.
  LPWSTR proposed = nullptr;
  args->get_ResultFilePath(&proposed);
  const std::filesystem::path runtime_path = path_from_utf8(take_string(proposed));
  auto folder = download_folder();
  if (folder.empty()) folder = runtime_path.parent_path();
  const DownloadPlace place{folder, path_to_utf8(runtime_path.filename()), download_files_.taken_check()};
  const auto decision = entry.window_downloads.decide(starting, place);
  if (const auto* refused = std::get_if<RefuseDownload>(&decision)) {
    // Cancelled here, the download writes nothing and shows no box.
    args->put_Cancel(TRUE);
    if (refused->record) {
      write_refusal_record(refused->reason, starting, [](auto format, auto&&... args) {
        log(Level::Warn, format, std::forward<decltype(args)>(args)...);
      });
    }
    return;
  }
  if (const auto* ask = std::get_if<AskWhereToSaveDownload>(&decision)) {
    ask_where_to_save(entry, args, operation, ask->proposed);
    return;
  }
  place_download(entry, args, operation, std::get<SaveDownloadAt>(decision).file);
}

// The person picks the file in the system's save dialog, starting from the proposed one; the
// runtime waits for the answer (GetDeferral).
void Win32ShellBackend::ask_where_to_save(WindowEntry& entry, ICoreWebView2DownloadStartingEventArgs* args,
                                          const ComPtr<ICoreWebView2DownloadOperation>& operation,
                                          const std::filesystem::path& proposed) {
  ComPtr<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
    args->put_Cancel(TRUE);
    entry.window_downloads.ended();
    return;
  }
  auto held = ComPtr<ICoreWebView2DownloadStartingEventArgs>::copy(args);
  std::weak_ptr<ShellBackend> weak = weak_from_this();
  post_to_ui([weak, label = entry.label, held, operation, deferral, proposed] {
    auto self = weak.lock();
    auto* backend = static_cast<Win32ShellBackend*>(self.get());
    WindowEntry* e = backend != nullptr ? backend->entry_of(label) : nullptr;
    std::wstring name = proposed.wstring();
    name.resize(std::max<std::size_t>(name.size(), MAX_PATH) + 1, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = e != nullptr ? e->window : nullptr;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (e != nullptr && GetSaveFileNameW(&dialog)) {
      backend->place_download(*e, held.get(), operation, std::filesystem::path(name.c_str()));
    } else {
      held->put_Cancel(TRUE);
      if (e != nullptr) e->window_downloads.ended();
    }
    deferral->Complete();
  });
}

void Win32ShellBackend::place_download(WindowEntry& entry, ICoreWebView2DownloadStartingEventArgs* args,
                                       const ComPtr<ICoreWebView2DownloadOperation>& operation,
                                       const std::filesystem::path& file) {
  const auto folder = file.parent_path();
  auto placed = std::make_shared<PlacedDownload>();
  placed->label = entry.label;
  placed->file = file;
  placed->space = DownloadSpaceWatch(options_.download_free_space_margin);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Too large for the disk from the start: cancelled before anything is written.
  INT64 total = -1;
  operation->get_TotalBytesToReceive(&total);
  const std::uint64_t expected = total > 0 ? static_cast<std::uint64_t>(total) : 0;
  if (placed->space.runs_short_on(folder, expected)) {
    args->put_Cancel(TRUE);
    entry.window_downloads.ended();
    log(Level::Warn, records::DOWNLOAD_STOPPED_SHORT_OF_SPACE, path_to_utf8(file), placed->space.margin() >> 20);
    return;
  }
  args->put_ResultFilePath(file.c_str());
  download_files_.started(file);

  std::weak_ptr<ShellBackend> weak = weak_from_this();
  EventRegistrationToken token{};
  // Its end (done, failed or cancelled) makes room for another in its window.
  operation->add_StateChanged(
      make_callback<ICoreWebView2StateChangedEventHandler>(
          [weak, placed](ICoreWebView2DownloadOperation* sender, IUnknown*) {
            COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
            sender->get_State(&state);
            auto self = weak.lock();
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS || placed->ended || !self) return S_OK;
            placed->ended = true;
            auto* backend = static_cast<Win32ShellBackend*>(self.get());
            backend->download_files_.ended(placed->file);
            if (WindowEntry* e = backend->entry_of(placed->label)) e->window_downloads.ended();
            return S_OK;
          })
          .get(),
      &token);
  // Each megabyte or so the disk is looked at again; a download that would leave it short of
  // the margin is cancelled.
  operation->add_BytesReceivedChanged(
      make_callback<ICoreWebView2BytesReceivedChangedEventHandler>(
          [placed, expected](ICoreWebView2DownloadOperation* sender, IUnknown*) {
            INT64 received = 0;
            sender->get_BytesReceived(&received);
            const auto now = received > 0 ? static_cast<std::uint64_t>(received) : 0;
            const auto length = now > placed->received ? now - placed->received : 0;
            placed->received = now;
            const auto to_come = placed->space.received(length, expected);
            if (!to_come || placed->ended) return S_OK;
            if (!placed->space.runs_short_on(placed->file.parent_path(), *to_come)) return S_OK;
            log(Level::Warn, records::DOWNLOAD_STOPPED_SHORT_OF_SPACE, path_to_utf8(placed->file),
                placed->space.margin() >> 20);
            sender->Cancel();
            return S_OK;
          })
          .get(),
      &token);
}

}  // namespace quorvane::platform::win32
