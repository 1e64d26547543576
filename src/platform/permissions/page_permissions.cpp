#include "platform/permissions/page_permissions.h"


#include <nlohmann/json.hpp>

#include "platform/files/files.h"

namespace quorvane::platform {

std::string_view permission_kind_name(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Notifications: return "notifications";
    case PermissionKind::Geolocation: return "geolocation";
    case PermissionKind::Camera: return "camera";
    case PermissionKind::Microphone: return "microphone";
    case PermissionKind::ClipboardRead: return "clipboard-read";
  }
  return "unknown";
}

namespace {

bool has(const std::vector<PermissionKind>& kinds, PermissionKind kind) {
  for (auto k : kinds) {
    if (k == kind) return true;
  }
  return false;
}

// The site as a person reads it: the host, with its port when it is not the scheme's default.
std::string site_name(const Url& document) {
  std::string name = document.host();
  if (document.port()) name += ":" + std::to_string(*document.port());
  return name.empty() ? document.origin() : name;
}

}  // namespace

std::string permission_question(const Url& document, const std::vector<PermissionKind>& kinds) {
  std::vector<std::string> asks;
  if (has(kinds, PermissionKind::Camera) && has(kinds, PermissionKind::Microphone)) {
    asks.emplace_back("use your camera and microphone");
  } else if (has(kinds, PermissionKind::Camera)) {
    asks.emplace_back("use your camera");
  } else if (has(kinds, PermissionKind::Microphone)) {
    asks.emplace_back("use your microphone");
  }
  if (has(kinds, PermissionKind::Notifications)) asks.emplace_back("show notifications");
  if (has(kinds, PermissionKind::Geolocation)) asks.emplace_back("know your location");
  if (has(kinds, PermissionKind::ClipboardRead)) asks.emplace_back("see what you copied");
  std::string text = site_name(document) + " wants to ";
  for (std::size_t i = 0; i < asks.size(); ++i) {
    if (i > 0) text += i + 1 == asks.size() ? " and " : ", ";
    text += asks[i];
  }
  return asks.empty() ? site_name(document) + " asks for a permission" : text;
}

PermissionStore::PermissionStore(std::filesystem::path file) : file_(std::move(file)) {
  auto text = read_own_file(file_, MAX_FILE_BYTES);
  if (!text) {
    load_problem_ = text.error();
    return;
  }
  if (!*text) return;
  const auto json = nlohmann::json::parse(**text, nullptr, false);
  if (!json.is_object()) {
    load_problem_ = "it is not a JSON object";
    return;
  }
  for (const auto& [origin, kinds] : json.items()) {
    if (!kinds.is_object()) continue;
    for (const auto& [kind, value] : kinds.items()) {
      if (value == "allow" || value == "deny") answers_[origin][kind] = value == "allow";
    }
  }
}

std::optional<bool> PermissionStore::answer(const std::string& origin, PermissionKind kind) const {
  std::lock_guard lock(mutex_);
  const auto o = answers_.find(origin);
  if (o == answers_.end()) return std::nullopt;
  const auto k = o->second.find(std::string(permission_kind_name(kind)));
  if (k == o->second.end()) return std::nullopt;
  return k->second;
}

std::vector<std::pair<std::string, bool>> PermissionStore::answers_for(PermissionKind kind) const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, bool>> out;
  const std::string name(permission_kind_name(kind));
  for (const auto& [origin, answers] : answers_) {
    if (auto it = answers.find(name); it != answers.end()) out.emplace_back(origin, it->second);
  }
  return out;
}

Result<void> PermissionStore::remember(const std::string& origin, const std::vector<PermissionKind>& kinds,
                                       bool allowed) {
  std::lock_guard lock(mutex_);
  for (auto kind : kinds) answers_[origin][std::string(permission_kind_name(kind))] = allowed;
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [o, answers] : answers_) {
    for (const auto& [kind, allow] : answers) json[o][kind] = allow ? "allow" : "deny";
  }
  return replace_file(file_, json.dump(2) + "\n");
}

PermissionDecision decide_permission(const PermissionPolicy& policy, const PermissionRequest& request) {
  const std::string top_origin = request.top_document.origin();
  if (top_origin == "null" || request.requester.origin() != top_origin) return PermissionDecision::Deny;
  if (!policy.may_ask || !policy.may_ask(request.top_document)) return PermissionDecision::Deny;
  if (request.kinds.empty()) return PermissionDecision::Ask;
  bool all_allowed = true;
  for (auto kind : request.kinds) {
    const auto kept = policy.kept_answer ? policy.kept_answer(top_origin, kind) : std::nullopt;
    if (kept && !*kept) return PermissionDecision::Deny;
    if (!kept) all_allowed = false;
  }
  return all_allowed ? PermissionDecision::Allow : PermissionDecision::Ask;
}

PermissionPolicy make_permission_policy(std::function<bool(const Url& document)> may_ask,
                                        std::shared_ptr<PermissionStore> store,
                                        std::function<void(const std::string& error)> on_write_failed) {
  PermissionPolicy policy;
  policy.may_ask = may_ask;
  policy.kept_answer = [store](const std::string& origin, PermissionKind kind) { return store->answer(origin, kind); };
  policy.remember = [may_ask, store, on_write_failed](const Url& document, const std::vector<PermissionKind>& kinds,
                                                      bool allowed) {
    if (!may_ask(document)) return;
    auto written = store->remember(document.origin(), kinds, allowed);
    if (!written && on_write_failed) on_write_failed(written.error());
  };
  policy.kept_answers = [may_ask, store](PermissionKind kind) {
    std::vector<std::pair<std::string, bool>> out;
    for (auto& [origin, allowed] : store->answers_for(kind)) {
      auto url = Url::parse(origin + "/");
      if (url && may_ask(*url)) out.emplace_back(origin, allowed);
    }
    return out;
  };
  return policy;
}

}  // namespace quorvane::platform
