#include "config/shell_config.h"

#include <array>

#include "config/build_settings.h"

namespace quorvane::config {

namespace {

struct Directive {
  std::string_view name;
  std::string sources;
};

std::string join_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    out += ' ';
    out += d.sources;
  }
  return out;
}

std::vector<Directive> production_directives(std::string_view authority) {
  const std::string h(authority);
  return {
      {"default-src", "'self' https://" + h + " https://*." + h + " wss://" + h + " wss://*." + h},
      {"script-src", "'self' 'unsafe-inline' 'unsafe-eval' https://" + h},
      {"style-src", "'self' 'unsafe-inline' https://" + h},
      {"img-src", "'self' data: blob: https: http://localhost https://" + h},
      {"font-src", "'self' data: https://" + h},
      {"connect-src", "'self' data: blob: https://" + h + " wss://" + h},
      {"frame-src", "'self' https://" + h},
      {"worker-src", "'self' blob:"},
      {"object-src", "'self' blob:"},
  };
}

// The site's authority as policies and patterns name it: the host, plus the port when the
// origin does not use the scheme's default.
std::string site_authority(const platform::Url& origin) {
  std::string out = origin.host();
  if (origin.port()) out += ":" + std::to_string(*origin.port());
  return out;
}

}  // namespace

std::string production_policy_for(std::string_view authority) {
  return join_policy(production_directives(authority));
}

std::string development_policy_for(std::string_view authority) {
  auto directives = production_directives(authority);
  directives[0].sources += " ws://localhost:* http://localhost:*";
  directives[1].sources += " http://localhost:*";
  directives[5].sources += " http://localhost:* ws://localhost:*";
  return join_policy(directives);
}

std::string app_id_for_host(std::string_view host) {
  std::string out;
  while (!host.empty()) {
    const auto dot = host.rfind('.');
    const auto label = dot == host.npos ? host : host.substr(dot + 1);
    out += label;
    out += '.';
    host = dot == host.npos ? std::string_view{} : host.substr(0, dot);
  }
  return out + "desktop";
}

Result<ShellConfig> make_shell_config(std::string_view site_origin, std::string_view updater_pubkey,
                                      bool development_build) {
  ShellConfig c;
  c.display_name = "Quorvane";
  c.executable_name = "Quorvane";
  c.version = std::string(BUILD_VERSION);
  auto origin = platform::Url::parse(site_origin);
  if (!origin || origin->scheme() != "https" || origin->host().empty()) {
    return fail("valid app URL");
  }
  c.app_id = app_id_for_host(origin->host());
  const std::string authority = site_authority(*origin);
  c.production_policy = production_policy_for(authority);
  c.development_policy = development_policy_for(authority);
  c.site_origin = *origin;
  c.development_server = *origin;
  c.bundle_icons = {"icons/32x32.png",  "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.png",   "icons/icon.icns",   "icons/icon.ico"};
  c.updater_settings = {
      {"endpoints",
       nlohmann::json::array({origin->origin() + "/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}"})},
      {"pubkey", std::string(updater_pubkey)},
      {"windows", {{"installMode", "passive"}}},
  };
  auto version = SemVer::parse(c.version);
  if (!version) return fail(version.error());
  c.package_identity = PackageIdentity{
      .name = "Quorvane",
      .version = *version,
      .authors = "Quorvane",
      .description = "Quorvane Desktop — the desktop wrapper of the club site at " + origin->host(),
      .package_name = "quorvane-desktop",
  };
  c.development_build = development_build;
  return c;
}

Result<std::shared_ptr<AppContext>> build_app_context() {
  auto config = make_shell_config(BUILD_SITE_ORIGIN, BUILD_UPDATER_PUBKEY, BUILD_DEVELOPMENT);
  if (!config) return fail(config.error());
  auto context = std::make_shared<AppContext>();
  auto access = resolve_access_tables(site_pages_capability(config->site_origin), all_manifests());
  if (!access) return fail(access.error());
  context->config = std::move(*config);
  context->access = std::move(*access);
  context->default_window_icon.assign(platform::window_icon_images.begin(), platform::window_icon_images.end());
  return context;
}

}  // namespace quorvane::config
