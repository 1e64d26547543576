// Per-user folders from the shell's known folders (Windows): the local application-data
// folder for the log, the roaming one for the window state.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/files/files.h"
#include "platform/folders/folders.h"

namespace quorvane::platform {

namespace {
std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}
}  // namespace

std::filesystem::path local_data_dir(std::string_view app_id) {
  return known_folder(FOLDERID_LocalAppData) / path_from_utf8(app_id);
}

std::filesystem::path config_dir(std::string_view app_id) {
  return known_folder(FOLDERID_RoamingAppData) / path_from_utf8(app_id);
}

}  // namespace quorvane::platform
