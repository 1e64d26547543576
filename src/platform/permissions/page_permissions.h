// What a page may ask of the person at its window (notifications, the camera, ...), the
// program's policy for such requests, and the answers kept per origin and kind.
//
//   PermissionStore store(local_data_dir(app_id) / "permissions.json");
//   store.answer("https://quorvane.com", PermissionKind::Notifications);   // nothing kept yet
//   store.remember("https://quorvane.com", {PermissionKind::Notifications}, true);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/url/url.h"

namespace quorvane::platform {

enum class PermissionKind { Notifications, Geolocation, Camera, Microphone, ClipboardRead };

// The kind's name in the kept answers: "notifications", "geolocation", "camera",
// "microphone", "clipboard-read".
std::string_view permission_kind_name(PermissionKind kind);

enum class PermissionDecision { Allow, Deny, Ask };

// The program's side of a permission request, which the backend consults (UI thread). A
// request of several kinds at once (the camera and the microphone) is one question.
struct PermissionPolicy {
  // Whether the document may be asked at all (the site's documents).
  std::function<bool(const Url& document)> may_ask;
  // The answer kept for the origin ("https://h:port") and kind (true: allowed); nothing when
  // none is kept.
  std::function<std::optional<bool>(const std::string& origin, PermissionKind kind)> kept_answer;
  // The person's answer to a question Ask led to.
  std::function<void(const Url& document, const std::vector<PermissionKind>& kinds, bool allowed)> remember;
  // The origins with a kept answer for `kind` (true: allowed), for engines that are told them
  // at the start (the notification permission a page reads before it asks).
  std::function<std::vector<std::pair<std::string, bool>>(PermissionKind kind)> kept_answers;
};

// What any engine can tell of a permission request.
struct PermissionRequest {
  // The window's top document as committed (never the target of a navigation under way).
  Url top_document;
  // The origin, or the document, of the content that asks: the top document's own or a frame's.
  Url requester;
  // What it asks for; none when the engine's kind has no name here (autoplay, sensors, ...).
  std::vector<PermissionKind> kinds;
};

// The one decision both backends take on a request, before any engine step:
//   Deny  when the requester's origin is not the top document's (an opaque origin is nobody's,
//         its own included: about:blank, data:), when the policy may not ask the top document,
//         or when a kept answer refused one of the kinds;
//   Allow when a kept answer allowed each kind;
//   Ask   otherwise: the person is asked, and the answer goes to `remember`. A request of no
//         named kind is never kept and is left to the engine's own handling.
// The site's own subdomains are other origins: their frames are refused as any foreign one.
PermissionDecision decide_permission(const PermissionPolicy& policy, const PermissionRequest& request);

// The question the prompt puts: "localhost:47831 wants to use your camera and microphone".
std::string permission_question(const Url& document, const std::vector<PermissionKind>& kinds);

// The answers kept per origin and kind, in a small JSON file replaced whole on each change:
//   {"https://quorvane.com": {"notifications": "allow", "camera": "deny"}}
// A missing file keeps nothing (every request is asked again); so does one that cannot be
// taken (load_problem() says why), which the next answer replaces. Any thread.
class PermissionStore {
 public:
  // The largest file read back: each origin of the site takes a line per kind.
  static constexpr std::uint64_t MAX_FILE_BYTES = 1024 * 1024;

  explicit PermissionStore(std::filesystem::path file);
  // Why the file was not taken: not a plain file of at most MAX_FILE_BYTES (a link, a pipe, a
  // device), unreadable, or not a JSON object. Nothing when it was read or was missing.
  const std::optional<std::string>& load_problem() const { return load_problem_; }
  // The kept answer (true: allowed) for the origin ("https://h:port") and kind.
  std::optional<bool> answer(const std::string& origin, PermissionKind kind) const;
  // Keeps the answer for every kind and writes the file; the answer holds for this run even
  // when the file cannot be written (the error says why).
  Result<void> remember(const std::string& origin, const std::vector<PermissionKind>& kinds, bool allowed);
  // Every kept answer for `kind`: origin and allowed.
  std::vector<std::pair<std::string, bool>> answers_for(PermissionKind kind) const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::optional<std::string> load_problem_;
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, bool>> answers_;
};

// The policy over a store: documents `may_ask` admits are asked once per origin and kind
// (decide_permission), the rest are refused; only their answers are kept and told.
// `on_write_failed` hears why an answer was not written.
PermissionPolicy make_permission_policy(std::function<bool(const Url& document)> may_ask,
                                        std::shared_ptr<PermissionStore> store,
                                        std::function<void(const std::string& error)> on_write_failed = nullptr);

}  // namespace quorvane::platform
