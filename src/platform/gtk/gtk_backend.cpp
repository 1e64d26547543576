#include "platform/gtk/gtk_backend.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/bridge/page_relay.h"
#include "platform/folders/folders.h"
#include "platform/gtk/bridge_scripts.h"
#include "platform/shell/window_placement.h"

namespace quorvane::platform {

namespace {

bool is_loopback_host(const char* host) {
  if (host == nullptr) return false;
  const std::string_view h(host);
  return h == "localhost" || h == "127.0.0.1" || h == "::1" || h == "[::1]";
}

// The size and position a window.open asked for, from the new view's window properties.
// WebKit reports the window's own size at 0,0 for what the request left out, so a size equal
// to the window's, or the position 0,0, counts as not asked for (the outcome is the same).
RequestedFeatures requested_features(WebKitWebView* view, GtkWindow* window) {
  RequestedFeatures features;
  WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(properties, &geometry);
  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  if (geometry.width > 0 && geometry.height > 0 && (geometry.width != width || geometry.height != height)) {
    features.size = LogicalSize{static_cast<double>(geometry.width), static_cast<double>(geometry.height)};
  }
  if (geometry.x != 0 || geometry.y != 0) {
    features.position = LogicalPosition{static_cast<double>(geometry.x), static_cast<double>(geometry.y)};
  }
  return features;
}

struct IdleTask {
  std::function<void()> task;
};

gboolean run_idle_task(gpointer data) {
  auto* idle = static_cast<IdleTask*>(data);
  try {
    idle->task();
  } catch (...) {
    // UI-thread work never lets an error escape into the toolkit.
  }
  return G_SOURCE_REMOVE;
}

void delete_idle_task(gpointer data) { delete static_cast<IdleTask*>(data); }

class GtkShellBackend final : public ShellBackend {
 public:
  ~GtkShellBackend() override = default;

  Result<void> start(const BackendOptions& options) override {
    options_ = options;
    ui_thread_ = std::this_thread::get_id();
    // The application id names the program to the desktop: its windows' class (X11) and
    // application id (Wayland) match the desktop entry, which groups them under its icon.
    g_set_prgname(options.app_id.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY set?)");
    gdk_set_program_class(options.app_id.c_str());
    watch_session_end();
    icon_problem_ = set_default_icon(options.window_icon_images);

    const auto data_dir = local_data_dir(options.app_id) / "webview";
    const auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / options.app_id;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    content_manager_ = webkit_user_content_manager_new();
    install_bridge();
    return {};
  }

  Result<void> register_uri_scheme(const std::string& scheme, SchemeHandler handler) override {
    own_schemes_.insert(scheme);
    auto* stored = new SchemeHandler(std::move(handler));
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &GtkShellBackend::on_scheme_request, stored,
                                           [](gpointer p) { delete static_cast<SchemeHandler*>(p); });
    return {};
  }

  std::optional<std::string> window_icon_problem() const override { return icon_problem_; }

  void set_page_call_handler(PageCallHandler handler) override { page_call_handler_ = std::move(handler); }

  void add_page_script(const std::string& script) override {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_, user_script);
    webkit_user_script_unref(user_script);
  }

  bool send_channel_message(const std::string& label, std::uint64_t page_life, std::uint64_t channel,
                            const nlohmann::json& message) override {
    return post_to_ui([this, label, page_life, channel, text = message.dump()] {
      auto it = windows_.find(label);
      if (it == windows_.end() || it->second->page_life != page_life) return;
      const std::string script =
          "globalThis.__quorvaneChannel && __quorvaneChannel(" + std::to_string(channel) + ", " + text + ")";
      run_in_bridge_world(it->second->view, script);
    });
  }

  Result<void> open_with_default_handler(const std::string& url) override {
    GError* error = nullptr;
    // The URL travels as one argument to the handler GIO picks for its scheme: no shell.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string text = error != nullptr ? error->message : "no handler";
      g_clear_error(&error);
      return fail(text);
    }
    return {};
  }

  Result<void> load_url(const std::string& label, const std::string& url) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window `" + label + "` not found");
    webkit_web_view_load_uri(it->second->view, url.c_str());
    return {};
  }

  Result<void> launch_detached(const std::string& program, const std::vector<std::string>& arguments) override {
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

  void exit_process(int code) override {
    std::fflush(nullptr);
    ::_exit(code);
  }

  Result<void> window_action(const std::string& label, WindowAction action) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window `" + label + "` not found");
    GtkWindow* window = it->second->window;
    switch (action) {
      case WindowAction::Minimize: gtk_window_iconify(window); break;
      case WindowAction::Focus: gtk_window_present(window); break;
      case WindowAction::ToggleMaximize:
        if (gtk_window_is_maximized(window)) {
          gtk_window_unmaximize(window);
        } else {
          gtk_window_maximize(window);
        }
        break;
    }
    return {};
  }

  Result<WindowState> window_state(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window `" + label + "` not found");
    GtkWindow* window = it->second->window;
    WindowState st;
    const char* title = gtk_window_get_title(window);
    st.title = title != nullptr ? title : "";
    st.maximized = gtk_window_is_maximized(window);
    st.focused = gtk_window_is_active(window);
    st.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    st.scale_factor = scale;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk != nullptr) {
      st.minimized = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
      int x = 0, y = 0;
      gdk_window_get_origin(gdk, &x, &y);
      st.inner_x = x * scale;
      st.inner_y = y * scale;
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      st.outer_x = frame.x * scale;
      st.outer_y = frame.y * scale;
      st.outer_width = frame.width * scale;
      st.outer_height = frame.height * scale;
    }
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    st.inner_width = width * scale;
    st.inner_height = height * scale;
    return st;
  }

  void add_window_observer(WindowObserver observer) override { observers_.push_back(std::move(observer)); }

  Result<WindowGeometry> window_geometry(const std::string& label) override {
    if (display_lost_) return fail("the display connection was lost");
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window `" + label + "` not found");
    GtkWindow* window = it->second->window;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    WindowGeometry g;
    int x = 0, y = 0, width = 0, height = 0;
    WindowEntry& entry = *it->second;
    if (entry.on_screen || !entry.known_position) {
      gtk_window_get_position(window, &x, &y);  // the frame's top-left, as gtk_window_move takes it
      if (entry.on_screen) entry.known_position = std::make_pair(x, y);
    } else {
      std::tie(x, y) = *entry.known_position;
    }
    gtk_window_get_size(window, &width, &height);
    g.x = x * scale;
    g.y = y * scale;
    g.width = static_cast<std::uint32_t>(std::max(width, 0) * scale);
    g.height = static_cast<std::uint32_t>(std::max(height, 0) * scale);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
    g.maximized = gtk_window_is_maximized(window);
    g.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    g.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    g.visible = gtk_widget_get_realized(GTK_WIDGET(window)) ? gtk_widget_get_visible(GTK_WIDGET(window))
                                                             : it->second->visible;
    g.decorated = gtk_window_get_decorated(window);
    return g;
  }

  Result<void> set_window_geometry(const std::string& label, const WindowGeometry& g,
                                   std::uint32_t properties) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window `" + label + "` not found");
    WindowEntry& entry = *it->second;
    GtkWindow* window = entry.window;
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    // Before the window is first shown these settle how it opens: the window manager learns
    // the size and place of the normal window first, so un-maximising gives them back.
    if ((properties & STATE_SIZE) != 0 && g.width > 0 && g.height > 0) {
      gtk_window_resize(window, std::max(1, static_cast<int>((g.width + scale - 1) / scale)),
                        std::max(1, static_cast<int>((g.height + scale - 1) / scale)));
    }
    if ((properties & STATE_POSITION) != 0) {
      gtk_window_move(window, g.x / scale, g.y / scale);
      entry.known_position = std::make_pair(g.x / scale, g.y / scale);
    }
    if ((properties & STATE_DECORATIONS) != 0) gtk_window_set_decorated(window, g.decorated);
    if ((properties & STATE_MAXIMIZED) != 0) {
      if (g.maximized) {
        gtk_window_maximize(window);
      } else {
        gtk_window_unmaximize(window);
      }
    }
    if ((properties & STATE_FULLSCREEN) != 0) {
      if (g.fullscreen) {
        gtk_window_fullscreen(window);
      } else {
        gtk_window_unfullscreen(window);
      }
    }
    if ((properties & STATE_VISIBLE) != 0) {
      entry.visible = g.visible;
      if (gtk_widget_get_realized(GTK_WIDGET(window))) {
        if (g.visible) {
          gtk_widget_show_all(GTK_WIDGET(window));
        } else {
          gtk_widget_hide(GTK_WIDGET(window));
        }
      }
    }
    return {};
  }

  std::vector<MonitorArea> monitors() override {
    std::vector<MonitorArea> out = logical_monitors();
    GdkDisplay* display = gdk_display_get_default();
    for (std::size_t i = 0; i < out.size(); ++i) {
      const int scale = gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, static_cast<int>(i)));
      for (ScreenRect* r : {&out[i].bounds, &out[i].work_area}) {
        *r = {r->x * scale, r->y * scale, r->width * scale, r->height * scale};
      }
    }
    return out;
  }

  void set_session_end_handler(std::function<void()> handler) override { session_end_ = std::move(handler); }

  void run_event_loop() override {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
    loop_ended_ = true;
  }

  bool post_to_ui(std::function<void()> task) override {
    if (loop_ended_) return false;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_idle_task, new IdleTask{std::move(task)}, delete_idle_task);
    return true;
  }

  void post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())), run_idle_task,
                       new IdleTask{std::move(task)}, delete_idle_task);
  }

  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }

  void add_network_observer(std::function<bool()> on_network_back) override {
    if (network_observers_.empty()) {
      g_signal_connect(g_network_monitor_get_default(), "network-changed",
                       G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
                         if (!available) return;
                         auto& observers = static_cast<GtkShellBackend*>(data)->network_observers_;
                         auto current = std::move(observers);
                         observers.clear();
                         for (auto& observer : current) {
                           bool keep = false;
                           try {
                             keep = observer();
                           } catch (...) {
                           }
                           if (keep) observers.push_back(std::move(observer));
                         }
                       }),
                       this);
    }
    network_observers_.push_back(std::move(on_network_back));
  }

  Result<void> create_window(WindowSettings settings) override {
    auto entry = std::make_unique<WindowEntry>();
    entry->backend = this;
    entry->label = settings.label;
    entry->token = relay::new_window_token();

    WebKitWebView* view = nullptr;
    const bool for_opener = settings.opener && settings.opener->view != nullptr;
    WebKitWebView* group_view = settings.engine_group.empty() ? nullptr : engine_of_group(settings.engine_group);
    if (for_opener) {
      view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(settings.opener->view));
    } else if (group_view != nullptr) {
      // Related views share the web process (and the settings and scripts, which are the same).
      view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(group_view));
    } else {
      view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                          content_manager_, nullptr));
      // Script-opened windows reach the new-window handler whether or not a click started
      // them: the handler decides what opens. Related views share these settings.
      webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
      // A group's pages are made to be printed, never shown: no compositing (its memory is
      // the process's largest share).
      if (!settings.engine_group.empty()) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      }
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry->window = GTK_WINDOW(window);
    entry->view = view;
    entry->native = NativeWebView{view, GTK_WINDOW(window)};

    apply_geometry(GTK_WINDOW(window), GTK_WIDGET(view), settings);
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), settings.decorations);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), settings.skip_taskbar);
    gtk_window_set_keep_below(GTK_WINDOW(window), settings.always_below);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    WindowEntry* raw = entry.get();
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShellBackend::on_load_changed), raw);
    g_signal_connect(view, "notify::title", G_CALLBACK(&GtkShellBackend::on_title_changed), raw);
    g_signal_connect(view, "create", G_CALLBACK(&GtkShellBackend::on_create), raw);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShellBackend::on_decide_policy), raw);
    g_signal_connect(view, "close", G_CALLBACK(&GtkShellBackend::on_view_close), raw);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(&GtkShellBackend::on_tls_error), raw);
    g_signal_connect(view, "load-failed", G_CALLBACK(&GtkShellBackend::on_load_failed), raw);
    g_signal_connect(window, "key-press-event", G_CALLBACK(&GtkShellBackend::on_key_press), raw);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShellBackend::on_web_process_terminated), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkShellBackend::on_window_destroy), raw);
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShellBackend::on_close_request), raw);
    g_signal_connect(window, "configure-event", G_CALLBACK(&GtkShellBackend::on_window_changed), raw);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&GtkShellBackend::on_window_changed), raw);
    g_signal_connect(window, "map-event", G_CALLBACK(&GtkShellBackend::on_window_mapped), raw);
    g_signal_connect(window, "unmap-event", G_CALLBACK(&GtkShellBackend::on_window_unmapped), raw);
    g_signal_connect_swapped(window, "notify::decorated", G_CALLBACK(&GtkShellBackend::schedule_changed), raw);
    g_signal_connect_swapped(window, "show", G_CALLBACK(&GtkShellBackend::schedule_changed), raw);
    g_signal_connect_swapped(window, "hide", G_CALLBACK(&GtkShellBackend::schedule_changed), raw);
    if (for_opener) g_signal_connect(view, "ready-to-show", G_CALLBACK(&GtkShellBackend::on_ready_to_show), raw);

    entry->visible = settings.visible;
    entry->engine_group = settings.engine_group;
    entry->committed_url = settings.content.url;
    entry->on_requested_features = std::move(settings.on_requested_features);
    entry->geometry.label = settings.label;
    copy_geometry(entry->geometry, settings);
    entry->hooks.on_new_window = std::move(settings.on_new_window);
    entry->hooks.on_title_changed = std::move(settings.on_title_changed);
    entry->hooks.on_page_load = std::move(settings.on_page_load);
    entry->hooks.on_web_process_ended = std::move(settings.on_web_process_ended);
    entry->hooks.on_load_failed = std::move(settings.on_load_failed);
    entry->hooks.on_reload_requested = std::move(settings.on_reload_requested);
    windows_.emplace(entry->label, std::move(entry));
    if (!for_opener) notify(WindowEvent::Ready, settings.label);

    // A window placed far outside every screen (a hidden print window) is never shown: a
    // window manager would move it on screen, while WebKit loads and prints without showing.
    const bool off_screen = settings.position && (settings.position->x <= -10000 || settings.position->y <= -10000);
    // A window for an opener is shown when the engine is ready to show it (its requested
    // geometry is known then).
    if (raw->visible && !off_screen && !for_opener) gtk_widget_show_all(window);
    // A view handed back to an opener loads what the opener asked for (loading it here again
    // would give an about:blank pop-up a fresh origin the opener cannot write into).
    if (!for_opener) webkit_web_view_load_uri(view, settings.content.url.c_str());
    return {};
  }

  bool has_window(const std::string& label) const override { return windows_.count(label) != 0; }

  Result<void> close_window(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window `" + label + "` not found");
    GtkWidget* window = GTK_WIDGET(it->second->window);
    if (has_prints(it->second->view)) {
      defer_destroy(*it->second);
      return {};
    }
    // GTK ignores a close request for a window that was never shown (a hidden print window):
    // such a window is destroyed as its close.
    if (gtk_widget_get_realized(window)) {
      gtk_window_close(it->second->window);
    } else {
      gtk_widget_destroy(window);
    }
    return {};
  }

  Result<void> set_window_title(const std::string& label, const std::string& title) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window `" + label + "` not found");
    gtk_window_set_title(it->second->window, title.c_str());
    return {};
  }

  void with_native_webview(const std::string& label, const NativeWebViewAction& action) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) {
      action(fail("the window is no longer available"));
      return;
    }
    action(&it->second->native);
  }

 private:
  struct Hooks {
    NewWindowHook on_new_window;
    TitleHook on_title_changed;
    PageLoadHook on_page_load;
    WebProcessHook on_web_process_ended;
    LoadFailedHook on_load_failed;
    ReloadHook on_reload_requested;
  };
  struct WindowEntry {
    GtkShellBackend* backend = nullptr;
    std::string label;
    // Names the window to the bridge relay; only the shell and the relay's world know it.
    std::string token;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    NativeWebView native;
    Hooks hooks;
    bool visible = true;
    // The URL of the window's last committed document; at first the URL it was created for.
    std::string committed_url;
    // Grows with each new document and each time the page's engine process ends (see
    // PageCall::page_life).
    std::uint64_t page_life = 0;
    // Closed while printing: hidden, destroyed once the prints have ended.
    bool destroy_deferred = false;
    // See WindowSettings::engine_group.
    std::string engine_group;
    // The load under way failed (its Finished event reports it); its certificate did not pass.
    bool load_failed = false;
    bool certificate_failed = false;
    // The label and geometry the window was created with, for settling it once the opener's
    // requested features are known.
    WindowSettings geometry;
    std::function<void(WindowSettings&, const RequestedFeatures&)> on_requested_features;
    // A pending report of moves, resizes and state changes (one per burst of events).
    guint changed_source = 0;
    // Shown on the screen (mapped by the window system, after the window manager framed and
    // placed it). Until then the window system may still tell where the frame is being made
    // (briefly the screen's corner), so the place it is going to is the one reported.
    bool on_screen = false;
    std::optional<std::pair<int, int>> known_position;  // logical pixels, the frame's top-left
  };

  void notify(WindowEvent event, const std::string& label) {
    for (const auto& observer : observers_) {
      try {
        observer(event, label);
      } catch (...) {
      }
    }
  }

  // The window system sends a burst of events for one change (a configure, then the new
  // maximised state): report once they are all in, so the state read then is settled.
  static void schedule_changed(gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    // Closed and waiting for its prints: what happens to it now is the close.
    if (entry->changed_source != 0 || entry->destroy_deferred) return;
    entry->changed_source = g_idle_add(
        [](gpointer d) -> gboolean {
          auto* e = static_cast<WindowEntry*>(d);
          e->changed_source = 0;
          e->backend->notify(WindowEvent::Changed, e->label);
          return G_SOURCE_REMOVE;
        },
        entry);
  }

  static gboolean on_window_changed(GtkWidget*, GdkEvent*, gpointer data) {
    schedule_changed(data);
    return FALSE;
  }

  static gboolean on_window_mapped(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WindowEntry*>(data)->on_screen = true;
    schedule_changed(data);
    return FALSE;
  }

  static gboolean on_window_unmapped(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WindowEntry*>(data)->on_screen = false;
    return FALSE;
  }

  static gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->backend->notify(WindowEvent::CloseRequested, entry->label);
    if (has_prints(entry->view)) {
      defer_destroy(*entry);
      return TRUE;  // not now: see has_prints()
    }
    return FALSE;
  }

  // Hides the window now and destroys it once its view's prints have ended.
  static void defer_destroy(WindowEntry& entry) {
    if (entry.destroy_deferred) return;
    entry.destroy_deferred = true;
    gtk_widget_hide(GTK_WIDGET(entry.window));
    // Destroyed once, from the main loop (never inside the print's own signal), when the
    // prints have ended.
    struct Pending {
      GtkWidget* window;
      bool done = false;
    };
    auto pending = std::make_shared<Pending>(Pending{GTK_WIDGET(g_object_ref(entry.window))});
    auto destroy = [](std::shared_ptr<Pending> p) {
      if (p->done) return;
      p->done = true;
      gtk_widget_destroy(p->window);
      g_object_unref(p->window);
    };
    after_prints(entry.view, [pending, destroy] {
      g_idle_add_full(G_PRIORITY_DEFAULT, run_idle_task, new IdleTask{[pending, destroy] { destroy(pending); }},
                      delete_idle_task);
    });
    // A print that waits that long behind the others can no longer be answered: the waiting ones
    // end then, and the window goes once the one under way has ended (never under it).
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(entry.view));
    g_timeout_add_full(G_PRIORITY_DEFAULT, DEFERRED_CLOSE_CAP_MS, run_idle_task,
                       new IdleTask{[pending, view] {
                         if (!pending->done) end_waiting_prints(view);
                         g_object_unref(view);
                       }},
                       delete_idle_task);
  }

  // The web process of an engine group outlives its last window for a while, so that prints
  // coming one after another do not each start a process: the last view is kept (out of its
  // window, on an empty page) and the group's next window is made related to it.
  void keep_engine_after(WindowEntry& entry) {
    for (const auto& [label, other] : windows_) {
      if (other.get() != &entry && other->engine_group == entry.engine_group) return;  // still in use
    }
    if (loop_ended_ || display_lost_) return;
    GtkWidget* view = GTK_WIDGET(g_object_ref(entry.view));
    gtk_container_remove(GTK_CONTAINER(entry.window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
    release_kept_engine(entry.engine_group);
    KeptEngine& kept = kept_engines_[entry.engine_group];
    kept.view = WEBKIT_WEB_VIEW(view);
    // A kept process that ends is not reused.
    kept.terminated_handler = g_signal_connect(view, "web-process-terminated",
                                               G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason,
                                                              gpointer data) {
                                                 auto* self = static_cast<GtkShellBackend*>(data);
                                                 for (auto& [group, k] : self->kept_engines_) {
                                                   if (k.view == v) {
                                                     self->release_kept_engine(std::string(group));
                                                     return;
                                                   }
                                                 }
                                               }),
                                               this);
    const std::string group = entry.engine_group;
    kept.timer = g_timeout_add_full(G_PRIORITY_DEFAULT, KEPT_ENGINE_MS, run_idle_task,
                                    new IdleTask{[this, group] {
                                      kept_engines_[group].timer = 0;  // this source ends now
                                      release_kept_engine(group);
                                    }},
                                    delete_idle_task);
  }

  void release_kept_engine(const std::string& group) {
    auto it = kept_engines_.find(group);
    if (it == kept_engines_.end()) return;
    KeptEngine kept = it->second;
    kept_engines_.erase(it);
    if (kept.timer != 0) g_source_remove(kept.timer);
    if (kept.view != nullptr) {
      g_signal_handler_disconnect(kept.view, kept.terminated_handler);
      gtk_widget_destroy(GTK_WIDGET(kept.view));
      g_object_unref(kept.view);
    }
  }

  // A view whose web process the group's next window shares: an open window of the group, or
  // the view kept after its last one; nullptr: the group has no process now.
  WebKitWebView* engine_of_group(const std::string& group) const {
    for (const auto& [label, entry] : windows_) {
      if (entry->engine_group == group) return entry->view;
    }
    auto kept = kept_engines_.find(group);
    return kept != kept_engines_.end() ? kept->second.view : nullptr;
  }

  // The session ends the application as a normal exit (window state saved): SIGTERM (logout,
  // shutdown), SIGHUP, SIGINT, and the display connection going away, after which GDK would
  // end the process on the spot.
  void watch_session_end() {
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

  void end_session() {
    auto handler = std::move(session_end_);
    session_end_ = nullptr;
    if (handler) {
      try {
        handler();  // ends the process
      } catch (...) {
      }
    }
    // No application to end (not yet built or already ending): stop the loop.
    if (loop_running_) gtk_main_quit();
  }

  WindowHandle handle_for(const WindowEntry& entry) {
    return WindowHandle(entry.label, weak_from_this());
  }

  // Sets the images that decode as the default window icon; says which did not.
  static std::optional<std::string> set_default_icon(const std::vector<EmbeddedFile>& images) {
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

  // The monitors in GTK's own (logical) pixels, which window settings are given in.
  static std::vector<MonitorArea> logical_monitors() {
    std::vector<MonitorArea> out;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle bounds{}, work{};
      gdk_monitor_get_geometry(monitor, &bounds);
      gdk_monitor_get_workarea(monitor, &work);
      out.push_back({{bounds.x, bounds.y, bounds.width, bounds.height},
                     {work.x, work.y, work.width, work.height},
                     monitor == primary});
    }
    return out;
  }

  static void apply_geometry(GtkWindow* window, GtkWidget* view, const WindowSettings& s) {
    const Placement placed = place_window(s, logical_monitors());
    const int width = placed.width;
    const int height = placed.height;
    if (s.min_inner_size) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(s.min_inner_size->width);
      hints.min_height = static_cast<int>(s.min_inner_size->height);
      gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (s.resizable) {
      gtk_window_set_default_size(window, width, height);
    } else {
      gtk_widget_set_size_request(view, width, height);
      gtk_window_set_resizable(window, FALSE);
    }
    if (placed.position) gtk_window_move(window, placed.position->x, placed.position->y);
  }

  // The engine is ready to show a window made for an opener: its requested geometry is known.
  static void on_ready_to_show(WebKitWebView* view, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    // The first document of the window (an about:blank a script writes into) may have no
    // relay and gets no load event: install the relay if needed and give it the token now,
    // so its calls get the shell's answer.
    run_in_bridge_world(view, std::string("if (!globalThis.__quorvaneSetToken) ") + gtk_scripts::RELAY +
                                  "\n__quorvaneSetToken('" + entry->token + "')");
    RequestedFeatures features = requested_features(view, entry->window);
    if (entry->on_requested_features) {
      try {
        entry->on_requested_features(entry->geometry, features);
      } catch (...) {
      }
      apply_geometry(entry->window, GTK_WIDGET(view), entry->geometry);
    }
    entry->backend->notify(WindowEvent::Ready, entry->label);
    if (entry->visible) gtk_widget_show_all(GTK_WIDGET(entry->window));
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& handler = *static_cast<SchemeHandler*>(data);
    SchemeRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method != nullptr ? method : "GET";
    req.uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    req.path = (path != nullptr && path[0] != '\0') ? path : "/";
    SchemeResponse res;
    try {
      res = handler(req);
    } catch (...) {
      res = SchemeResponse{500, "text/plain; charset=utf-8", "Internal error"};
    }
    GBytes* bytes = g_bytes_new(res.body.data(), res.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(res.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(res.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, res.content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      const char* uri = webkit_web_view_get_uri(view);
      entry->committed_url = uri != nullptr ? uri : "";
      // A new document is a new page life: what the previous one asked for (a download's
      // progress, say) never reaches it.
      ++entry->page_life;
    }
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
      // Each new document gets its own relay, which waits for the window's token.
      run_in_bridge_world(view, "globalThis.__quorvaneSetToken && __quorvaneSetToken('" + entry->token + "')");
    }
    if (event == WEBKIT_LOAD_STARTED) {
      entry->load_failed = false;
      entry->certificate_failed = false;
    }
    if (!entry->hooks.on_page_load) return;
    PageLoadEvent e;
    e.failed = entry->load_failed;
    if (event == WEBKIT_LOAD_STARTED) {
      e.kind = PageLoadEvent::Kind::Started;
    } else if (event == WEBKIT_LOAD_FINISHED) {
      e.kind = PageLoadEvent::Kind::Finished;
    } else {
      return;
    }
    const char* uri = webkit_web_view_get_uri(view);
    e.url = uri != nullptr ? uri : "";
    try {
      entry->hooks.on_page_load(entry->backend->handle_for(*entry), e);
    } catch (...) {
    }
  }

  static void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (!entry->hooks.on_title_changed) return;
    const char* title = webkit_web_view_get_title(view);
    try {
      entry->hooks.on_title_changed(entry->backend->handle_for(*entry), title != nullptr ? title : "");
    } catch (...) {
    }
  }

  // Hands a new-window request to the window's handler; the answer, or Deny when the URL
  // does not parse (the web-view layer refuses it) or the handler failed.
  static NewWindowAnswer ask_new_window_hook(WindowEntry& entry, WebKitNavigationAction* action,
                                             OpenerEnvironment opener) {
    if (!entry.hooks.on_new_window) return NewWindowDeny{};
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    auto url = Url::parse(uri != nullptr && uri[0] != '\0' ? uri : "about:blank");
    if (!url) return NewWindowDeny{};
    NewWindowRequest req;
    req.url = *url;
    req.opener = std::move(opener);
    try {
      return entry.hooks.on_new_window(req);
    } catch (...) {
      return NewWindowDeny{};
    }
  }

  // A link click that asks for a new window: the middle button, or Alt/Meta/Super (Mod4) held (WebKit
  // would otherwise follow such a click in place). Ctrl- and Shift-clicks are the opener's
  // click script's.
  static bool asks_for_new_window(WebKitNavigationAction* action) {
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    return webkit_navigation_action_get_mouse_button(action) == 2 ||
           (modifiers & (GDK_MOD1_MASK | GDK_MOD4_MASK | GDK_META_MASK | GDK_SUPER_MASK)) != 0;
  }

  // Links the engine would open in a new window, and clicks that ask for one, go to the
  // window's new-window handler; a window it creates loads the link itself, with no opener.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !asks_for_new_window(action)) return FALSE;
    (void)ask_new_window_hook(*static_cast<WindowEntry*>(data), action, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    auto opener = std::make_shared<NativeOpener>();
    opener->view = WEBKIT_WEB_VIEW(g_object_ref(view));
    NewWindowAnswer answer = ask_new_window_hook(*entry, action, std::move(opener));
    auto* created = std::get_if<WindowHandle>(&answer);
    if (created == nullptr) return nullptr;
    auto it = entry->backend->windows_.find(created->label());
    if (it == entry->backend->windows_.end()) return nullptr;
    return GTK_WIDGET(it->second->view);
  }

  // The engine process of the window's page ended. Whatever the dead page had asked gets no
  // further answer and no channel message; the next page gets a token of its own.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    ++entry->page_life;
    entry->token = relay::new_window_token();
    if (!entry->hooks.on_web_process_ended) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT   ? "exceeded its memory limit"
                                                                             : "was ended";
    const std::string url = entry->committed_url.rfind("about:", 0) == 0 ? "" : entry->committed_url;
    try {
      entry->hooks.on_web_process_ended(entry->backend->handle_for(*entry), WebProcessEnded{why, url});
    } catch (...) {
    }
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->backend->notify(WindowEvent::CloseRequested, entry->label);
    if (has_prints(entry->view)) {
      defer_destroy(*entry);
      return;
    }
    gtk_widget_destroy(GTK_WIDGET(entry->window));
  }

  static gboolean on_tls_error(WebKitWebView* view, const char* failing_uri, GTlsCertificate* certificate,
                               GTlsCertificateFlags, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    // Not trusted: the load fails ("load-failed" follows); nothing offers a way around it.
    entry->certificate_failed = true;
    if (!entry->backend->options_.trust_loopback_certificates) return FALSE;
    GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return FALSE;
    const bool loopback = is_loopback_host(g_uri_get_host(uri));
    g_uri_unref(uri);
    if (!loopback) return FALSE;
    entry->certificate_failed = false;
    // Development builds: a certificate presented on this machine is trusted for every loopback
    // name, so frames of 127.0.0.1 inside a localhost page load too.
    for (const char* host : {"localhost", "127.0.0.1", "::1"}) {
      webkit_web_context_allow_tls_certificate_for_host(entry->backend->context_, certificate, host);
    }
    webkit_web_view_load_uri(view, failing_uri);
    return TRUE;
  }

  // A page of the window could not be loaded. Loads the window itself gave up on (a newer
  // navigation, a link handed elsewhere, a download) are not failures of the site.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError* error,
                                 gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (error == nullptr || error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
        error->domain == WEBKIT_DOWNLOAD_ERROR ||
        (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED)) {
      return FALSE;
    }
    entry->load_failed = true;
    if (!entry->hooks.on_load_failed) return FALSE;
    PageLoadFailure failure;
    failure.url = failing_uri != nullptr ? failing_uri : "";
    failure.detail = std::string(error->message) + " (" + g_quark_to_string(error->domain) + " " +
                     std::to_string(error->code) + ")";
    failure.network_available = g_network_monitor_get_network_available(g_network_monitor_get_default());
    if (entry->certificate_failed || error->domain == G_TLS_ERROR) {
      failure.kind = PageLoadFailure::Kind::CertificateNotTrusted;
    } else if (error->domain == G_RESOLVER_ERROR) {
      failure.kind = PageLoadFailure::Kind::NameNotFound;
    } else if (error->domain == G_IO_ERROR &&
               (error->code == G_IO_ERROR_NETWORK_UNREACHABLE || error->code == G_IO_ERROR_HOST_UNREACHABLE)) {
      failure.kind = PageLoadFailure::Kind::NoNetwork;
    } else if (error->domain == G_IO_ERROR &&
               (error->code == G_IO_ERROR_CONNECTION_REFUSED || error->code == G_IO_ERROR_TIMED_OUT ||
                error->code == G_IO_ERROR_CONNECTION_CLOSED || error->code == G_IO_ERROR_BROKEN_PIPE ||
                error->code == G_IO_ERROR_HOST_NOT_FOUND)) {
      failure.kind = error->code == G_IO_ERROR_HOST_NOT_FOUND ? PageLoadFailure::Kind::NameNotFound
                                                              : PageLoadFailure::Kind::NotAnswering;
    }
    try {
      entry->hooks.on_load_failed(entry->backend->handle_for(*entry), failure);
    } catch (...) {
    }
    return TRUE;  // the hook shows what the window shows instead; no engine error page
  }

  // F5 and Ctrl+R reload the window's page (or whatever the window's hook does instead).
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const bool f5 = event->keyval == GDK_KEY_F5 && (modifiers & ~GDK_SHIFT_MASK) == 0;
    const bool ctrl_r = (event->keyval == GDK_KEY_r || event->keyval == GDK_KEY_R) &&
                        (modifiers & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
    if (!f5 && !ctrl_r) return FALSE;
    auto* entry = static_cast<WindowEntry*>(data);
    bool handled = false;
    if (entry->hooks.on_reload_requested) {
      try {
        handled = entry->hooks.on_reload_requested(entry->backend->handle_for(*entry));
      } catch (...) {
      }
    }
    if (!handled) webkit_web_view_reload(entry->view);
    return TRUE;
  }

  static void on_window_destroy(GtkWidget*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    GtkShellBackend* backend = entry->backend;
    g_signal_handlers_disconnect_by_data(entry->view, entry);
    if (entry->changed_source != 0) g_source_remove(entry->changed_source);
    if (!entry->engine_group.empty()) backend->keep_engine_after(*entry);
    backend->notify(WindowEvent::Destroyed, entry->label);
    auto node = backend->windows_.extract(entry->label);  // frees the entry after this scope
    if (backend->windows_.empty() && backend->loop_running_) {
      backend->loop_ended_ = true;
      gtk_main_quit();
    }
  }

  static void run_in_bridge_world(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, gtk_scripts::BRIDGE_WORLD, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  void install_bridge() {
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_manager_, gtk_scripts::MESSAGE_HANDLER, gtk_scripts::BRIDGE_WORLD);
    const std::string signal = std::string("script-message-with-reply-received::") + gtk_scripts::MESSAGE_HANDLER;
    g_signal_connect(content_manager_, signal.c_str(), G_CALLBACK(&GtkShellBackend::on_bridge_message), this);
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        gtk_scripts::RELAY, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        gtk_scripts::BRIDGE_WORLD, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_, relay);
    webkit_user_script_unref(relay);
    add_page_script(relay::PAGE_API);
  }

  // A reply to one page call; answered once, on the UI thread.
  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<GtkShellBackend*>(data);
    auto pending = std::shared_ptr<PendingReply>(
        new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))},
        [](PendingReply* p) {
          webkit_script_message_reply_unref(p->reply);
          g_object_unref(p->context);
          delete p;
        });
    std::weak_ptr<ShellBackend> weak = self->weak_from_this();
    // The window and the life of its page the call came from, once known.
    auto origin = std::make_shared<std::pair<std::string, std::uint64_t>>();
    CommandResolver resolver([weak, pending, origin](bool ok, nlohmann::json answer) {
      auto backend = weak.lock();
      if (!backend) return;
      const std::string text = relay::answer(ok, std::move(answer)).dump();
      auto deliver = [weak, pending, origin, text] {
        auto alive = weak.lock();
        if (!alive) return;
        auto& windows = static_cast<GtkShellBackend*>(alive.get())->windows_;
        auto it = windows.find(origin->first);
        // A page whose engine process has ended since gets nothing.
        if (it != windows.end() && it->second->page_life != origin->second) return;
        JSCValue* result = jsc_value_new_string(pending->context, text.c_str());
        webkit_script_message_reply_return_value(pending->reply, result);
        g_object_unref(result);
      };
      if (backend->on_ui_thread()) {
        deliver();
      } else {
        backend->post_to_ui(deliver);
      }
    });

    char* raw = jsc_value_to_string(value);
    auto relayed = relay::parse_relayed_call(std::string_view(raw != nullptr ? raw : ""));
    g_free(raw);
    if (!relayed) {
      resolver.reject(relayed.error());
      return TRUE;
    }
    const WindowEntry* caller = nullptr;
    for (const auto& [label, entry] : self->windows_) {
      if (!relayed->token.empty() && entry->token == relayed->token) caller = entry.get();
    }
    if (caller == nullptr || !self->page_call_handler_) {
      // Not a document of a window the application created.
      resolver.reject(relay::not_allowed(relayed->key));
      return TRUE;
    }
    PageCall call;
    call.key = std::move(relayed->key);
    call.args = std::move(relayed->args);
    call.window_label = caller->label;
    call.page_life = caller->page_life;
    *origin = {caller->label, caller->page_life};
    call.document_url = relay::caller_document_url(relayed->url, caller->committed_url);
    call.served_locally = relay::is_own_scheme_url(call.document_url, self->own_schemes_);
    self->page_call_handler_(std::move(call), resolver);
    return TRUE;
  }

  BackendOptions options_;
  std::thread::id ui_thread_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  PageCallHandler page_call_handler_;
  std::optional<std::string> icon_problem_;
  std::set<std::string, std::less<>> own_schemes_;
  std::map<std::string, std::unique_ptr<WindowEntry>> windows_;
  std::vector<WindowObserver> observers_;
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> loop_ended_{false};
  std::function<void()> session_end_;
  bool display_lost_ = false;
  struct KeptEngine {
    WebKitWebView* view = nullptr;  // a strong reference, in no window
    gulong terminated_handler = 0;
    guint timer = 0;
  };
  std::map<std::string, KeptEngine> kept_engines_;
  std::vector<std::function<bool()>> network_observers_;
  // How long an engine group's process outlives its last window.
  static constexpr guint KEPT_ENGINE_MS = 10000;
  // How long a window closed during its prints waits for those behind the one under way.
  static constexpr guint DEFERRED_CLOSE_CAP_MS = 35000;
  static inline GtkShellBackend* session_watcher_ = nullptr;
};

}  // namespace

std::shared_ptr<ShellBackend> make_default_backend() { return std::make_shared<GtkShellBackend>(); }

}  // namespace quorvane::platform
