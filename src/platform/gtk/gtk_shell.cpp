#include "platform/gtk/gtk_shell.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>

#include <algorithm>
#include <string>

#include "platform/folders/folders.h"
#include "platform/gtk/bridge_scripts.h"

namespace quorvane::platform::gtk {

gboolean run_idle_task(gpointer data) {
  // UI-thread work never lets an error escape into the toolkit.
  call_hook("UI-thread task", "", static_cast<IdleTask*>(data)->task);
  return G_SOURCE_REMOVE;
}

void delete_idle_task(gpointer data) { delete static_cast<IdleTask*>(data); }

namespace {

// Scrollbars that stay, as on the Windows desk, rather than overlay ones: an overlay scrollbar
// fades in and out for seconds after every load and scroll, and each of its frames repaints the
// whole page, which takes a core for those seconds where the page is drawn without a GPU.
void use_classic_scrollbars() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings != nullptr && g_object_class_find_property(G_OBJECT_GET_CLASS(settings), "gtk-overlay-scrolling")) {
    g_object_set(settings, "gtk-overlay-scrolling", FALSE, nullptr);
  }
}

// The folder of the shell's web-process part: <prefix>/lib/<package>/web-extensions beside
// <prefix>/bin, where the package installs it; development builds run from their build tree
// and take the build tree's when there is none installed beside them.
std::filesystem::path web_extensions_folder(const std::string& package_name) {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto installed =
      error ? std::filesystem::path()
            : program.parent_path().parent_path() / "lib" / package_name / "web-extensions";
#ifdef QUORVANE_WEB_EXTENSIONS_BUILD_DIR
  if (installed.empty() || !std::filesystem::exists(installed / gtk_bridge::EXTENSION_FILE, error)) {
    return QUORVANE_WEB_EXTENSIONS_BUILD_DIR;
  }
#endif
  return installed;
}

// The application id's holder on the session bus. A later start passes its launcher's
// startup-notification id (DESKTOP_STARTUP_ID) along with "Activate", as GTK applications do;
// the running copy keeps it for the window it brings forward.
struct ShellInstance {
  GApplication parent;
  gchar* startup_id;
};
struct ShellInstanceClass {
  GApplicationClass parent_class;
};
G_DEFINE_TYPE(ShellInstance, shell_instance, G_TYPE_APPLICATION)

void shell_instance_add_platform_data(GApplication* application, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(shell_instance_parent_class)->add_platform_data(application, builder);
  const char* startup_id = g_getenv("DESKTOP_STARTUP_ID");
  if (startup_id != nullptr && g_utf8_validate(startup_id, -1, nullptr)) {
    g_variant_builder_add(builder, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id));
  }
}

void shell_instance_before_emit(GApplication* application, GVariant* platform_data) {
  G_APPLICATION_CLASS(shell_instance_parent_class)->before_emit(application, platform_data);
  auto* self = reinterpret_cast<ShellInstance*>(application);
  g_clear_pointer(&self->startup_id, g_free);
  const char* startup_id = nullptr;
  if (g_variant_lookup(platform_data, "desktop-startup-id", "&s", &startup_id)) self->startup_id = g_strdup(startup_id);
}

void shell_instance_finalize(GObject* object) {
  g_clear_pointer(&reinterpret_cast<ShellInstance*>(object)->startup_id, g_free);
  G_OBJECT_CLASS(shell_instance_parent_class)->finalize(object);
}

void shell_instance_class_init(ShellInstanceClass* type) {
  G_APPLICATION_CLASS(type)->add_platform_data = shell_instance_add_platform_data;
  G_APPLICATION_CLASS(type)->before_emit = shell_instance_before_emit;
  G_OBJECT_CLASS(type)->finalize = shell_instance_finalize;
}

void shell_instance_init(ShellInstance* self) { self->startup_id = nullptr; }

// What a web process of the shell may take before the engine gives memory back by itself: a
// desk machine runs the shell all day beside other programs, and the engine's own limit (the
// machine's memory, at most 3 GB) would let the club page's process grow to a gigabyte before
// anything is released. Above the conservative threshold the engine drops its caches at each
// check; above the strict one it also collects the page's garbage and returns freed memory to
// the system. No process is ever ended for its memory (kill threshold 0): the desk's page holds
// the day's work.
WebKitMemoryPressureSettings* web_process_memory_pressure_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, GtkShellBackend::WEB_PROCESS_MEMORY_LIMIT_MB);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, GtkShellBackend::CONSERVATIVE_THRESHOLD);
  webkit_memory_pressure_settings_set_strict_threshold(settings, GtkShellBackend::STRICT_THRESHOLD);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, GtkShellBackend::MEMORY_POLL_INTERVAL_S);
  return settings;
}

// Engine groups' pages are documents made to be printed (gtk_windows.cpp): one of them may take
// what a print may need and no more. A document that grows past the limit (a receipt of two
// million paragraphs takes gigabytes to lay out) has its process ended by the engine within a
// second or two: its print fails with its own text, and the desk machine keeps its memory.
WebKitMemoryPressureSettings* engine_group_memory_pressure_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, GtkShellBackend::ENGINE_GROUP_MEMORY_LIMIT_MB);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, GtkShellBackend::CONSERVATIVE_THRESHOLD);
  webkit_memory_pressure_settings_set_strict_threshold(settings, GtkShellBackend::STRICT_THRESHOLD);
  webkit_memory_pressure_settings_set_kill_threshold(settings, GtkShellBackend::ENGINE_GROUP_KILL_THRESHOLD);
  webkit_memory_pressure_settings_set_poll_interval(settings, GtkShellBackend::ENGINE_GROUP_POLL_INTERVAL_S);
  return settings;
}

}  // namespace

// The time of the user's action in a startup-notification id ("…_TIME<ms>"), or none.
guint32 startup_time(const std::string& startup_id) {
  const auto at = startup_id.rfind("_TIME");
  if (at == std::string::npos) return GDK_CURRENT_TIME;
  char* end = nullptr;
  const unsigned long long time = g_ascii_strtoull(startup_id.c_str() + at + 5, &end, 10);
  if (end == startup_id.c_str() + at + 5 || *end != '\0' || time > G_MAXUINT32) return GDK_CURRENT_TIME;
  return static_cast<guint32>(time);
}

GtkShellBackend::~GtkShellBackend() {
  if (cache_release_source_ != 0) g_source_remove(cache_release_source_);
  if (memory_guard_source_ != 0) g_source_remove(memory_guard_source_);
  g_clear_object(&instance_);
}

// As GTK applications are unique: the application id is a name on the session bus. The first
// start owns it; a later one finds it owned, sends the owner "Activate" and ends. Only the
// D-Bus part of GApplication is used: the toolkit's own loop runs the windows, and the owner's
// "activate" arrives through it (UI thread).
Result<InstanceClaim> GtkShellBackend::claim_instance(const std::string& app_id, std::function<void()> on_started_again) {
  if (!g_application_id_is_valid(app_id.c_str())) return fail("not a valid application id: " + app_id);
  on_started_again_ = std::move(on_started_again);
  instance_ = G_APPLICATION(g_object_new(shell_instance_get_type(), "application-id", app_id.c_str(), "flags",
                                          G_APPLICATION_DEFAULT_FLAGS, nullptr));
  g_signal_connect(instance_, "activate", G_CALLBACK(+[](GApplication* application, gpointer data) {
                     auto* backend = static_cast<GtkShellBackend*>(data);
                     auto* instance = reinterpret_cast<ShellInstance*>(application);
                     backend->pending_startup_id_ = instance->startup_id != nullptr ? instance->startup_id : "";
                     call_hook("started-again", "", backend->on_started_again_);
                     // Only the window this start brings forward carries its id.
                     backend->pending_startup_id_.clear();
                   }),
                   this);
  GError* error = nullptr;
  // Without a session bus GApplication registers as a copy of its own, which is what a
  // machine without a desktop session gets.
  if (!g_application_register(instance_, nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "cannot register the application id";
    g_clear_error(&error);
    g_clear_object(&instance_);
    return fail(text);
  }
  if (!g_application_get_is_remote(instance_)) return InstanceClaim::Only;
  g_application_activate(instance_);
  // The call is sent without waiting for an answer: it must have left before the process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(instance_)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  return InstanceClaim::AnotherRuns;
}

namespace {

// The object path GApplication exports an application id under ("org.example-app.Desk" ->
// "/org/example_app/Desk").
std::string application_object_path(const std::string& app_id) {
  std::string path = "/" + app_id;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

}  // namespace

// The running copy's GApplication answers the desktop's own activation call from its event
// loop, so a reply within the deadline means the copy is alive and has brought its window
// forward. A stopped or hung copy keeps its name and never replies; no D-Bus activation is
// asked for (the copy is either there or not).
Result<void> GtkShellBackend::reach_running_copy(const std::string& app_id, std::chrono::milliseconds deadline) {
  if (!g_application_id_is_valid(app_id.c_str())) return fail("not a valid application id: " + app_id);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error != nullptr ? error->message : "no session bus";
    g_clear_error(&error);
    return fail("there is no session bus to reach it on (" + text + ")");
  }
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  const char* startup_id = g_getenv("DESKTOP_STARTUP_ID");
  if (startup_id != nullptr && g_utf8_validate(startup_id, -1, nullptr)) {
    g_variant_builder_add(&platform_data, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id));
  }
  const auto timeout = static_cast<gint>(std::clamp<std::chrono::milliseconds::rep>(deadline.count(), 1, G_MAXINT));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, app_id.c_str(), application_object_path(app_id).c_str(), "org.freedesktop.Application", "Activate",
      g_variant_new("(a{sv})", &platform_data), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout, nullptr, &error);
  g_object_unref(bus);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return {};
  }
  std::string text = "no answer";
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    text = "no reply on the session bus";
  } else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    text = "it has no name on this session bus";
  } else if (error != nullptr) {
    text = error->message;
  }
  g_clear_error(&error);
  return fail(text);
}

void GtkShellBackend::release_instance() {
  if (instance_ == nullptr || g_application_get_is_remote(instance_)) return;
  GDBusConnection* bus = g_application_get_dbus_connection(instance_);
  const char* id = g_application_get_application_id(instance_);
  if (bus == nullptr || id == nullptr) return;
  // Answered before this returns: a copy started next finds the name free.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

Result<void> GtkShellBackend::start(const BackendOptions& options) {
  options_ = options;
  ui_thread_ = std::this_thread::get_id();
  // The application id names the program to the desktop: its windows' class (X11) and
  // application id (Wayland) match the desktop entry, which groups them under its icon.
  g_set_prgname(options.app_id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY set?)");
  gdk_set_program_class(options.app_id.c_str());
  use_classic_scrollbars();
  watch_session_end();
  icon_problem_ = set_default_icon(options.window_icon_images);

  const auto data_dir = local_data_dir(options.app_id) / "webview";
  const auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / options.app_id;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // The engine's own bound on each web process of the shell (web_process_memory_pressure_settings()).
  WebKitMemoryPressureSettings* pressure = web_process_memory_pressure_settings();
  context_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  // Memory pressure settings belong to a context: engine groups' processes (print documents)
  // get a context of their own, with the same website data (the site's session) and the same
  // schemes, web-process part and handlers.
  WebKitMemoryPressureSettings* group_pressure = engine_group_memory_pressure_settings();
  engine_group_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                          "memory-pressure-settings", group_pressure, nullptr));
  webkit_memory_pressure_settings_free(group_pressure);
  g_object_unref(data);
  content_manager_ = webkit_user_content_manager_new();
  for (WebKitWebContext* context : contexts()) {
    g_signal_connect(context, "download-started", G_CALLBACK(&GtkShellBackend::on_download_started), this);
    g_signal_connect(context, "initialize-notification-permissions",
                     G_CALLBACK(&GtkShellBackend::on_initialize_notification_permissions), this);
  }
  const auto extensions = web_extensions_folder(options.package_name);
  std::error_code error;
  if (!std::filesystem::exists(extensions / gtk_bridge::EXTENSION_FILE, error)) {
    return fail("the shell's web-process part is missing: " + (extensions / gtk_bridge::EXTENSION_FILE).string());
  }
  install_bridge(extensions);
  return {};
}

Result<void> GtkShellBackend::launch_detached(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
  if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "cannot start " + program;
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

void GtkShellBackend::exit_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

void GtkShellBackend::run_event_loop() {
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  loop_ended_ = true;
}

bool GtkShellBackend::post_to_ui(std::function<void()> task) {
  if (loop_ended_) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_idle_task, new IdleTask{std::move(task)}, delete_idle_task);
  return true;
}

void GtkShellBackend::post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> task) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())), run_idle_task,
                     new IdleTask{std::move(task)}, delete_idle_task);
}

void GtkShellBackend::add_network_observer(std::function<bool()> on_network_back) {
  if (network_observers_.empty()) {
    g_signal_connect(g_network_monitor_get_default(), "network-changed",
                     G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
                       if (!available) return;
                       auto& observers = static_cast<GtkShellBackend*>(data)->network_observers_;
                       auto current = std::move(observers);
                       observers.clear();
                       for (auto& observer : current) {
                         if (call_hook_or(false, "network-back", "", observer)) observers.push_back(std::move(observer));
                       }
                     }),
                     this);
  }
  network_observers_.push_back(std::move(on_network_back));
}

void GtkShellBackend::notify(WindowEvent event, const std::string& label) {
  for (const auto& observer : observers_) call_hook("window-observer", label, observer, event, label);
}

// The session ends the application as a normal exit (window state saved): SIGTERM (logout,
// shutdown), SIGHUP, SIGINT, and the display connection going away, after which GDK would
// end the process on the spot.
void GtkShellBackend::watch_session_end() {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer data) -> gboolean {
          static_cast<GtkShellBackend*>(data)->end_session();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    session_watcher_ = this;
    XSetIOErrorHandler([](Display*) -> int {
      // Xlib ends the process if this returns; nothing may touch the display any more.
      if (session_watcher_ != nullptr) {
        session_watcher_->display_lost_ = true;
        session_watcher_->end_session();
      }
      std::fflush(nullptr);
      ::_exit(0);
    });
  }
}

void GtkShellBackend::end_session() {
  auto handler = std::move(session_end_);
  session_end_ = nullptr;
  call_hook("session-end", "", handler);  // ends the process
  // No application to end (not yet built or already ending): stop the loop.
  if (loop_running_) gtk_main_quit();
}

std::string GtkShellBackend::description() const {
  // The libraries' versions at run time: what the desk actually has, not what was built against.
  return "GTK " + std::to_string(gtk_get_major_version()) + "." + std::to_string(gtk_get_minor_version()) + "." +
         std::to_string(gtk_get_micro_version()) + " with WebKitGTK " + std::to_string(webkit_get_major_version()) +
         "." + std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
}

// Sets the images that decode as the default window icon; says which did not.
std::optional<std::string> GtkShellBackend::set_default_icon(const std::vector<EmbeddedFile>& images) {
  GList* icons = nullptr;
  std::string problems;
  for (const auto& image : images) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    const bool decoded = gdk_pixbuf_loader_write(loader, image.bytes.data(), image.bytes.size(), &error) &&
                         gdk_pixbuf_loader_close(loader, &error);
    GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr) {
      icons = g_list_append(icons, g_object_ref(pixbuf));
    } else {
      if (!decoded) gdk_pixbuf_loader_close(loader, nullptr);
      problems += (problems.empty() ? "" : "; ") + std::string(image.name) + ": " +
                  (error != nullptr ? error->message : "no image");
    }
    g_clear_error(&error);
    g_object_unref(loader);
  }
  if (icons != nullptr) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
  if (images.empty()) return std::string("no icon images");
  if (!problems.empty()) return problems;
  return std::nullopt;
}

}  // namespace quorvane::platform::gtk

namespace quorvane::platform {

std::shared_ptr<ShellBackend> make_default_backend() { return std::make_shared<gtk::GtkShellBackend>(); }

}  // namespace quorvane::platform
