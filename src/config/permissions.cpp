#include "config/permissions.h"

#include <functional>
#include <set>

#include "config/page_commands.h"
#include "texts/page_texts.h"

namespace quorvane::config {

namespace {

std::string hyphenated(std::string command) {
  for (char& c : command) {
    if (c == '_') c = '-';
  }
  return command;
}

// A manifest with allow-X and deny-X for each command X, and an optional default set.
PermissionManifest manifest_for(std::string service, const std::vector<std::string>& commands,
                                std::optional<std::vector<std::string>> default_set) {
  PermissionManifest m;
  m.service = std::move(service);
  for (const auto& command : commands) {
    const std::string name = hyphenated(command);
    m.permissions["allow-" + name] = Permission{"allow-" + name, {command}, {}, {}};
    m.permissions["deny-" + name] = Permission{"deny-" + name, {}, {command}, {}};
  }
  m.default_set = std::move(default_set);
  return m;
}

std::vector<std::string> allow_all(const std::vector<std::string>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back("allow-" + hyphenated(c));
  return out;
}

const std::vector<std::string> APP_DEFAULT = {"version", "name", "identifier", "bundle_type", "register_listener",
                                              "remove_listener", "supports_multiple_windows", "shell_version"};
const std::vector<std::string> EVENT_DEFAULT = {"listen", "unlisten", "emit", "emit_to"};
const std::vector<std::string> IMAGE_DEFAULT = {"new", "from_bytes", "from_path", "rgba", "size"};
const std::vector<std::string> MENU_DEFAULT = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
    "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"};
const std::vector<std::string> PATH_DEFAULT = {"resolve_directory", "resolve", "normalize", "join",
                                               "dirname", "extname", "basename", "is_absolute"};
const std::vector<std::string> RESOURCES_DEFAULT = {"close"};
const std::vector<std::string> TRAY_DEFAULT = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
    "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"};
const std::vector<std::string> WEBVIEW_DEFAULT = {"get_all_webviews", "webview_position", "webview_size",
                                                  "internal_toggle_devtools"};
const std::vector<std::string> WINDOW_DEFAULT = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
    "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
    "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"};
// Window commands a page is never granted, carried so their deny/allow permissions exist.
const std::vector<std::string> WINDOW_OTHER = {
    "close", "minimize", "set_focus", "toggle_maximize", "create", "destroy", "maximize", "unmaximize",
    "show", "hide", "set_size", "set_position", "set_title", "set_decorations", "set_always_on_top",
    "set_fullscreen", "set_min_size", "set_max_size", "set_resizable", "start_dragging", "center"};

template <std::size_t N>
std::vector<std::string> names_of(const std::array<std::string_view, N>& commands) {
  return {commands.begin(), commands.end()};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

std::vector<PermissionManifest> all_manifests() {
  std::vector<PermissionManifest> out;
  out.push_back(manifest_for("", names_of(PROGRAM_PAGE_COMMANDS), std::nullopt));
  PermissionManifest core;
  core.service = "core";
  core.default_set = std::vector<std::string>{"core:path:default",      "core:event:default", "core:window:default",
                                              "core:webview:default",   "core:app:default",   "core:image:default",
                                              "core:resources:default", "core:menu:default",  "core:tray:default"};
  out.push_back(core);
  out.push_back(manifest_for("core:app", concat(APP_DEFAULT, {"set_theme", "default_window_icon"}), allow_all(APP_DEFAULT)));
  out.push_back(manifest_for("core:event", EVENT_DEFAULT, allow_all(EVENT_DEFAULT)));
  out.push_back(manifest_for("core:image", IMAGE_DEFAULT, allow_all(IMAGE_DEFAULT)));
  out.push_back(manifest_for("core:menu", MENU_DEFAULT, allow_all(MENU_DEFAULT)));
  out.push_back(manifest_for("core:path", PATH_DEFAULT, allow_all(PATH_DEFAULT)));
  out.push_back(manifest_for("core:resources", RESOURCES_DEFAULT, allow_all(RESOURCES_DEFAULT)));
  out.push_back(manifest_for("core:tray", TRAY_DEFAULT, allow_all(TRAY_DEFAULT)));
  out.push_back(manifest_for("core:webview", concat(WEBVIEW_DEFAULT, {"create_webview", "set_webview_size"}),
                             allow_all(WEBVIEW_DEFAULT)));
  out.push_back(manifest_for("core:window", concat(WINDOW_DEFAULT, WINDOW_OTHER), allow_all(WINDOW_DEFAULT)));
  out.push_back(manifest_for("log", {"log"}, std::vector<std::string>{"allow-log"}));
  auto opener = manifest_for("opener", {"open_url", "open_path", "reveal_item_in_dir"},
                             std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                                      "allow-default-urls"});
  // A scope-only permission: URL patterns for the opener's own check; it allows no command.
  opener.permissions["allow-default-urls"] =
      Permission{"allow-default-urls",
                 {},
                 {},
                 {nlohmann::json{{"url", "mailto:*"}}, nlohmann::json{{"url", "tel:*"}},
                  nlohmann::json{{"url", "http://*"}}, nlohmann::json{{"url", "https://*"}}}};
  out.push_back(opener);
  const auto updater = names_of(UPDATER_PAGE_COMMANDS);
  out.push_back(manifest_for("updater", updater, allow_all(updater)));
  out.push_back(manifest_for("window-state", {"save_window_state", "restore_state", "filename"},
                             std::vector<std::string>{"allow-filename", "allow-restore-state",
                                                      "allow-save-window-state"}));
  return out;
}

Capability site_pages_capability(const platform::Url& site_origin) {
  Capability c;
  c.identifier = "site-pages";
  c.description = "Pages of the club site and documents the shell serves itself, in the application's windows";
  c.windows = {"main", "detail-*", "print-*"};
  c.local = true;
  std::string authority = site_origin.host();
  if (site_origin.port()) authority += ":" + std::to_string(*site_origin.port());
  c.remote_urls = {"https://" + authority + "/*", "https://*." + authority + "/*"};
  c.permissions = allow_all(names_of(PROGRAM_PAGE_COMMANDS));
  c.permissions.insert(c.permissions.end(), {"core:default",
                   "core:window:allow-close",
                   "core:window:allow-minimize",
                   "core:window:allow-set-focus",
                   "core:window:allow-toggle-maximize",
                   "log:default",
                   "opener:allow-open-url",
                   "updater:default"});
  return c;
}

std::string command_key(const std::string& service, const std::string& command) {
  if (service.empty()) return command;
  std::string name = service;
  if (name.rfind("core:", 0) == 0) name = name.substr(5);
  return "plugin:" + name + "|" + command;
}

Result<AccessTables> resolve_access_tables(const Capability& capability,
                                           const std::vector<PermissionManifest>& manifests) {
  std::map<std::string, const PermissionManifest*> by_service;
  for (const auto& m : manifests) by_service[m.service] = &m;

  struct Granted {
    const PermissionManifest* manifest;
    const Permission* permission;
  };
  std::vector<Granted> granted;
  // 1. Expand references: "<service>:default" to its default set (recursively), and
  //    "<service>:<permission>" or a bare program permission to itself.
  std::function<Result<void>(const std::string&, int)> expand = [&](const std::string& ref, int depth) -> Result<void> {
    if (depth > 8) return fail("permission reference cycle at " + ref);
    const auto colon = ref.rfind(':');
    const std::string service = colon == std::string::npos ? "" : ref.substr(0, colon);
    const std::string id = colon == std::string::npos ? ref : ref.substr(colon + 1);
    auto m = by_service.find(service);
    if (m == by_service.end()) return fail("unknown permission " + ref);
    if (id == "default") {
      if (!m->second->default_set) return fail("no default set for " + ref);
      for (const auto& inner : *m->second->default_set) {
        const std::string qualified =
            inner.find(':') != std::string::npos || service.empty() ? inner : service + ":" + inner;
        if (auto ok = expand(qualified, depth + 1); !ok) return ok;
      }
      return {};
    }
    auto p = m->second->permissions.find(id);
    if (p == m->second->permissions.end()) return fail("unknown permission " + ref);
    granted.push_back({m->second, &p->second});
    return {};
  };
  for (const auto& ref : capability.permissions) {
    if (auto ok = expand(ref, 0); !ok) return fail(ok.error());
  }

  AccessTables tables;
  for (const auto& pattern : capability.remote_urls) {
    auto compiled = platform::UrlPattern::compile(pattern);
    if (!compiled) return fail("URL pattern " + pattern + ": " + compiled.error());
    tables.patterns.emplace(pattern, *compiled);
  }
  // 2. and 3. One entry per context for each command of each granted permission.
  auto add_entries = [&](CommandTable& table, const std::string& key) {
    auto& entries = table[key];
    if (capability.local) {
      entries.push_back({AccessEntry::Context::Local, "", capability.windows, capability.page_views, std::nullopt});
    }
    for (const auto& pattern : capability.remote_urls) {
      entries.push_back({AccessEntry::Context::Remote, pattern, capability.windows, capability.page_views,
                         std::nullopt});
    }
  };
  for (const auto& g : granted) {
    for (const auto& command : g.permission->allow) {
      add_entries(tables.allowed, command_key(g.manifest->service, command));
    }
    // 4. Denied commands the same way.
    for (const auto& command : g.permission->deny) {
      add_entries(tables.denied, command_key(g.manifest->service, command));
    }
  }
  return tables;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<void> admit_call(const AccessTables& tables, const Caller& caller) {
  // 2. A denied command is refused whatever the allowed table says.
  const auto it = tables.denied.count(caller.command) != 0 ? tables.allowed.end() : tables.allowed.find(caller.command);
  if (it != tables.allowed.end()) {
    for (const auto& entry : it->second) {
      bool context_matches = false;
      if (entry.context == AccessEntry::Context::Local) {
        context_matches = caller.served_locally;
      } else {
        auto pattern = tables.patterns.find(entry.url_pattern);
        context_matches = pattern != tables.patterns.end() && pattern->second.matches(caller.document_url);
      }
      if (!context_matches) continue;
      for (const auto& w : entry.windows) {
        if (glob_matches(w, caller.window_label)) return {};
      }
      for (const auto& v : entry.page_views) {
        if (glob_matches(v, caller.page_view_label)) return {};
      }
    }
  }
  return fail(texts::fill(texts::NOT_ALLOWED, {caller.command}));
}

bool may_ask_permissions(const AccessTables& tables, const platform::Url& document_url) {
  for (const auto& [text, pattern] : tables.patterns) {
    if (pattern.matches(document_url)) return true;
  }
  return false;
}

}  // namespace quorvane::config
