#include "updater/updater_service.h"

#include <optional>

#include "config/page_commands.h"
#include "updater/update_arguments.h"
#include "updater/update_check.h"
#include "updater/update_download.h"
#include "updater/update_handles.h"
#include "updater/update_install.h"
#include "updater/update_request.h"
#include "updater/update_verification.h"
#include "updater/updater_settings.h"
#include "texts/page_texts.h"

namespace quorvane::updater {

struct UpdaterService::State {
  UpdaterConfig config;
  // Read once, in initialise, before any command.
  UpdaterSettings settings;
  UpdateHandles handles;

  // Check: the endpoint's answer for this copy; null when there is nothing newer.
  UpdateResult<nlohmann::json> check(CheckRequest request) {
    auto offered = check_for_update(config, settings, std::move(request));
    if (!offered) return tl::unexpected(offered.error());
    if (!*offered) return nlohmann::json(nullptr);
    nlohmann::json metadata = std::move((*offered)->metadata);
    // The site need not offer what this machine's administrator keeps back.
    metadata["held"] = update_held(config, (*offered)->found.version);
    metadata["rid"] = handles.keep_update(std::move((*offered)->found));
    return metadata;
  }

  // Download: the payload, then its verification; only a verified payload is kept.
  UpdateResult<std::uint32_t> download(std::uint32_t rid, DownloadRequest request) {
    auto update = handles.find_update(rid);
    if (!update) return tl::unexpected(update.error());
    // Nothing is fetched that the administrator keeps back.
    if (update_held(config, update->version)) {
      return fail_update(UpdateErrorCode::InstallFailed, std::string(texts::UPDATE_HELD));
    }
    auto payload = download_update(config, *update, std::move(request));
    if (!payload) return tl::unexpected(payload.error());
    if (auto verified = verify_update(settings, *update, *payload); !verified) return tl::unexpected(verified.error());
    return handles.keep_payload(VerifiedPayload{std::move(*payload)});
  }

  // The update and its payload, taken out for the install.
  UpdateResult<UpdateToInstall> take(std::uint32_t update_rid, std::uint32_t bytes_rid) {
    auto update = handles.find_update(update_rid);
    if (!update) return tl::unexpected(update.error());
    auto payload = handles.take_payload(bytes_rid);
    if (!payload) return tl::unexpected(payload.error());
    return UpdateToInstall{std::move(*update), std::move(*payload)};
  }
};

platform::ElasticPool& updater_pool() {
  static auto* pool = new platform::ElasticPool("quorvane-updater", UPDATER_THREADS, std::chrono::seconds(10));
  return *pool;
}

UpdaterService::UpdaterService(UpdaterConfig config) : state_(std::make_shared<State>()) {
  state_->config = std::move(config);
}

UpdaterService::~UpdaterService() = default;

Result<void> UpdaterService::initialise(const platform::AppHandle&) {
  auto settings = read_updater_settings(state_->config.settings);
  if (!settings) return fail(settings.error());
  state_->settings = std::move(*settings);
  return {};
}

std::span<const std::string_view> UpdaterService::commands() const {
  return config::UPDATER_PAGE_COMMANDS;
}

bool UpdaterService::handle_command(const std::string& command, platform::CommandInvocation& call) {
  auto reject = [&](const std::string& text) { call.resolver.reject(text); };
  auto request = request_arguments(call, command);
  if (!request) return reject(request.error()), true;
  const auto app = platform::app_of(call);
  auto state = state_;

  if (command == "check") {
    auto checked = check_arguments(call, command);
    if (!checked) return reject(checked.error()), true;
    // Network waits run on the updater's own pool: however many checks hang, prints and
    // other blocking work never wait behind them.
    (void)platform::spawn_blocking_on(updater_pool(), [state, call, request = std::move(*request),
                                                       checked = std::move(*checked)]() mutable {
      auto found = state->check({std::move(request.headers), request.timeout, std::move(checked.proxy),
                                 std::move(checked.target)});
      if (found) {
        call.resolver.resolve(*found);
      } else {
        call.resolver.reject(found.error().text);
      }
    });
    return true;
  }

  const bool downloads = command == "download" || command == "download_and_install";
  const bool installs = command == "install" || command == "download_and_install";
  if (!downloads && !installs) return false;
  auto transfer = transfer_arguments(call, command);
  if (!transfer) return reject(transfer.error()), true;

  (void)platform::spawn_blocking_on(updater_pool(), [state, app, call, request = std::move(*request),
                                                     transfer = std::move(*transfer), downloads, installs]() mutable {
    std::optional<std::uint32_t> bytes_rid = transfer.bytes_rid;
    if (downloads) {
      auto downloaded = state->download(transfer.rid, {transfer.events, std::move(request.headers), request.timeout});
      if (!downloaded) return call.resolver.reject(downloaded.error().text);
      if (!installs) return call.resolver.resolve(*downloaded);
      bytes_rid = *downloaded;
    }
    InstallOrder order{[state, rid = transfer.rid, bytes = *bytes_rid] { return state->take(rid, bytes); },
                       transfer.restart_after_install};
    install_update(app, state->config, state->settings, std::move(order), call.resolver);
  });
  return true;
}

}  // namespace quorvane::updater
