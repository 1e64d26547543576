#include "lib.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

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
#include "config/page_commands.h"
#include "updater/updater_service.h"
#include "platform/files/files.h"
#include "platform/folders/folders.h"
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
static_assert(config::names_exactly(config::PROGRAM_PAGE_COMMANDS, PROGRAM_COMMANDS),
              "the dispatcher serves exactly the declared program commands (config/page_commands.h)");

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

namespace {

// The file whose lock says which running copy holds this user's files (the log, the window
// state, the kept permission answers): in the data folder beside the log's folder.
std::filesystem::path instance_lock_file(const std::string& app_id) {
  return platform::local_data_dir(app_id) / "instance.lock";
}

// What a start learnt about the lock on this user's files.
struct FilesHold {
  std::unique_ptr<platform::ExclusiveFileLock> lock;  // null: not held by this process
  std::optional<std::string> problem;                 // the lock could not be had at all
  bool reached_running_copy = false;                   // the copy holding it took this start
};

// Takes the lock, or tells the copy that holds it of this start. That copy may be ending (it
// keeps the lock until its last file is written) or starting (it has the lock and not yet its
// place on the desktop), so both are tried again until `running_copy_wait` is over. A copy that is
// stopped or hangs takes nothing: this start then ends without touching any of the files.
FilesHold hold_files(platform::ShellBackend& backend, const config::AppContext& context) {
  const auto& app_id = context.config.app_id;
  const auto lock_file = instance_lock_file(app_id);
  const auto until = std::chrono::steady_clock::now() + context.running_copy_wait;
  std::string why = "no answer";
  for (;;) {
    auto taken = platform::ExclusiveFileLock::try_take(lock_file);
    if (!taken) return {nullptr, taken.error(), false};
    if (*taken) return {std::move(*taken), std::nullopt, false};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) break;
    auto reached = backend.reach_running_copy(app_id, left);
    if (reached) return {nullptr, std::nullopt, true};
    why = reached.error();
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(std::chrono::milliseconds(100), left));
  }
  const auto wait = context.running_copy_wait.count();
  const std::string waited = wait % 1000 == 0 ? std::to_string(wait / 1000) + " s" : std::to_string(wait) + " ms";
  platform::fatal_error("another copy of " + context.config.display_name + " is running for this user (it holds " +
                        platform::path_to_utf8(lock_file) + ") and did not answer within " + waited + " (" + why +
                        "). This start ends without opening a window; if that copy hangs, end it and start again.");
}

}  // namespace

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
  // The running copy is the one holding the files' lock, taken before any of them is opened;
  // one that holds it and cannot be reached ends this start with a message and status 1.
  auto files = hold_files(*backend, *context);
  if (files.reached_running_copy) return;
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
  if (files.problem) platform::log(platform::Level::Warn, records::INSTANCE_LOCK_NOT_TAKEN, *files.problem);
  app->run();
}

}  // namespace quorvane
