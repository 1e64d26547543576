#include "lib.h"

#include <memory>
#include <mutex>

#include "site_windows/desk_page.h"
#include "texts/log_records.h"
#include "app/log_settings.h"
#include "links/link_policy.h"
#include "platform/opener/opener.h"
#include "print/document_store.h"
#include "print/print_commands.h"
#include "app/main_window.h"
#include "app/page_requests.h"
#include "app/window_state_settings.h"
#include "config/build_settings.h"
#include "updater/updater_service.h"
#include "platform/process/fatal.h"
#include "platform/logging/logging.h"
#include "platform/process/thread.h"
#include "texts/page_texts.h"

namespace quorvane {

void assemble_application(platform::AppBuilder& builder, const config::AppContext& context) {
  builder.add_service(std::make_unique<platform::LogService>(
      app::make_log_settings(context.config.package_identity.name)));
  // No URL scope: the opener's own page command refuses every URL.
  builder.add_service(std::make_unique<platform::OpenerService>(platform::OpenerScope{}));
  // The scheme also serves the desk's own page, shown while the site cannot be reached.
  site_windows::DeskPageContent desk;
  desk.app_name = context.config.display_name;
  desk.site_origin = context.config.site_origin;
  desk.start_url = app::start_url(context.config.site_origin);
  for (const auto& image : context.default_window_icon) {
    if (desk.icon_png.empty() || image.name.find("128") != std::string_view::npos) {
      desk.icon_png.assign(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size());
    }
  }
  builder.register_uri_scheme(print::PRINT_SCHEME, [desk = std::move(desk)](const platform::SchemeRequest& request) {
    return site_windows::is_desk_page_request(request) ? site_windows::serve_desk_page(request, desk)
                                              : print::serve_print_document(request);
  });
  builder.add_service(std::make_unique<platform::WindowStateService>(app::window_state_settings()));
  builder.add_service(std::make_unique<updater::UpdaterService>(updater::UpdaterConfig{
      context.config.updater_settings, context.config.package_identity.version, updater::this_platform(),
      context.config.development_build, {}, context.config.development_build, context.install_programs, {}, {}}));
  builder.set_setup_hook([](const platform::AppHandle& app) -> Result<void> {
    app::connect_page_requests(app);
    if (auto shown = app::setup_main_window(app); !shown) return shown;
    print::keep_print_engine_ready(app);
    return {};
  });
  builder.set_command_handler(dispatch_command);
  builder.set_access_check(make_access_check(context.access));
}

platform::AccessCheck make_access_check(const config::AccessTables& tables) {
  // A page calls from the same document URL again and again: its parse is kept for the next call.
  struct LastDocument {
    std::mutex mutex;
    std::string text;
    Result<platform::Url> url = fail(std::string("no document yet"));
  };
  return [&tables, last = std::make_shared<LastDocument>()](const platform::PageCall& call) -> Result<void> {
    std::lock_guard lock(last->mutex);
    if (last->text != call.document_url) {
      last->url = platform::Url::parse(call.document_url);
      last->text = call.document_url;
    }
    const auto& url = last->url;
    // The desk's own page is no page of the site: it may call nothing.
    if (!url || site_windows::is_desk_page(*url)) return fail(texts::fill(texts::NOT_ALLOWED, {call.key}));
    return config::admit_call(tables, config::Caller{call.key, call.window_label, "", *url, call.served_locally});
  };
}

namespace {

void run_open_external(platform::CommandInvocation& invocation) {
  auto url = platform::required_string(invocation, "open_external", "url");
  if (!url) {
    invocation.resolver.reject(url.error());
    return;
  }
  if (auto opened = links::open_external(platform::app_of(invocation), *url); !opened) {
    invocation.resolver.reject(opened.error());
  } else {
    invocation.resolver.resolve(nullptr);
  }
}

struct ProgramCommand {
  std::string_view name;
  void (*run)(platform::CommandInvocation& invocation);
};

// The program's page commands, compared byte for byte. The print commands start a task and
// return; open_external runs to completion here.
constexpr ProgramCommand PROGRAM_COMMANDS[] = {
    {"print_html", [](platform::CommandInvocation& call) { print::start_print_html(std::move(call)); }},
    {"print_url", [](platform::CommandInvocation& call) { print::start_print_url(std::move(call)); }},
    {"print_now", [](platform::CommandInvocation& call) { print::start_print_now(std::move(call)); }},
    {"open_external", run_open_external},
};

}  // namespace

std::vector<std::string> program_command_names() {
  std::vector<std::string> names;
  for (const auto& command : PROGRAM_COMMANDS) names.emplace_back(command.name);
  return names;
}

bool dispatch_command(platform::CommandInvocation& invocation) {
  for (const auto& command : PROGRAM_COMMANDS) {
    if (invocation.command == command.name) {
      command.run(invocation);
      return true;
    }
  }
  return false;
}

void run_application() { run_application(platform::make_default_backend()); }

void run_application(std::shared_ptr<platform::ShellBackend> backend,
                     const std::function<void(config::AppContext&)>& adjust_context) {
  platform::AppBuilder builder(backend);

  std::shared_ptr<config::AppContext> context;
  std::string context_error;
  auto thread = platform::run_on_thread_with_stack(CONTEXT_THREAD_STACK_BYTES, [&] {
    auto built = config::build_app_context();
    if (built) {
      context = std::move(*built);
    } else {
      context_error = built.error();
    }
  });
  if (!thread) platform::fatal_error("unable to create thread with 8MiB stack: " + thread.error());
  if (!context) platform::fatal_error(context_error);
  if (adjust_context) adjust_context(*context);

  // A second start shows the running copy's main window and ends here, with status 0: it never
  // opens the log or the window-state file the running copy writes, and writes no record (the
  // running copy's start record stays the only one). Print and detail windows stay as they are.
  const std::weak_ptr<platform::ShellBackend> weak_backend = backend;
  auto claim = backend->claim_instance(context->config.app_id, [weak_backend] {
    if (auto running = weak_backend.lock()) {
      (void)running->window_action(app::MAIN_WINDOW_LABEL, platform::WindowAction::Focus);
    }
  });
  if (claim && *claim == platform::InstanceClaim::AnotherRuns) return;

  assemble_application(builder, *context);

  platform::BackendOptions options;
  options.app_id = context->config.app_id;
  options.app_name = context->config.display_name;
  options.app_version = context->config.package_identity.version.to_string();
  options.package_name = std::string(config::BUILD_PACKAGE_NAME);
  options.trust_loopback_certificates = context->config.development_build;
  options.developer_tools = context->config.development_build;
  options.window_icon_images = context->default_window_icon;
  options.own_scheme_allowed_origins = {context->config.site_origin.origin(), std::string(print::PRINT_SCHEME) + "://localhost"};
  auto app = builder.build(std::move(options), context);
  if (!app) platform::fatal_error("error while running Quorvane desktop application: " + app.error());
  // The icon is the one part of the context that may be missing; the log is open by now.
  if (auto problem = app->handle().backend().window_icon_problem()) {
    platform::log(platform::Level::Warn, records::WINDOW_ICON_NOT_LOADED, *problem);
  }
  app->run();
}

}  // namespace quorvane
