#include "app/page_requests.h"

#include "texts/log_records.h"
#include "config/shell_config.h"
#include "platform/files/files.h"
#include "platform/folders/folders.h"
#include "platform/logging/logging.h"
#include "platform/opener/opener.h"

namespace quorvane::app {

std::filesystem::path permission_answers_file(const platform::AppHandle& app) {
  return platform::local_data_dir(app.app_id()) / "permissions.json";
}

void connect_page_requests(const platform::AppHandle& app) {
  // The context (and so its tables) lives as long as the application.
  const config::AccessTables* tables = &app.context<config::AppContext>().access;
  auto store = std::make_shared<platform::PermissionStore>(permission_answers_file(app));
  if (const auto& problem = store->load_problem()) {
    platform::log(platform::Level::Warn, records::PERMISSION_ANSWERS_IGNORED, platform::path_to_utf8(store->file()),
                  *problem);
  }
  app.backend().set_permission_policy(platform::make_permission_policy(
      [tables](const platform::Url& document) { return config::may_ask_permissions(*tables, document); },
      std::move(store), [](const std::string& error) {
        platform::log(platform::Level::Warn, records::PERMISSION_ANSWER_NOT_KEPT, error);
      }));
  // The service lives as long as the application too.
  if (auto* opener = app.service<platform::OpenerService>()) {
    app.backend().set_download_opener(
        [opener](const std::string& file_url) { return opener->open_url(file_url, std::nullopt); });
  }
}

}  // namespace quorvane::app
