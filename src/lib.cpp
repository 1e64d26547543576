#include "lib.h"

#include "app/log_settings.h"
#include "app/main_window.h"
#include "platform/fatal.h"
#include "platform/logging.h"
#include "platform/thread.h"

namespace quorvane {

void assemble_application(platform::AppBuilder& builder, const config::AppContext& context) {
  builder.add_service(std::make_unique<platform::LogService>(
      app::make_log_settings(context.config.package_identity.name)));
  builder.set_setup_hook(app::setup_main_window);
  builder.set_command_handler(dispatch_command);
}

bool dispatch_command(platform::CommandInvocation&) {
  // The program's own commands join this table as they are built.
  return false;
}

void run_application() { run_application(platform::make_default_backend()); }

void run_application(std::shared_ptr<platform::ShellBackend> backend) {
  platform::AppBuilder builder(std::move(backend));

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

  assemble_application(builder, *context);

  platform::BackendOptions options;
  options.app_id = context->config.app_id;
  options.trust_loopback_certificates = context->config.development_build;
  options.window_icon_images = context->default_window_icon;
  auto app = builder.build(std::move(options), context);
  if (!app) platform::fatal_error("error while running Quorvane desktop application: " + app.error());
  app->run();
}

}  // namespace quorvane
