#include "platform/gtk/gtk_shell.h"

#include "platform/shell/reload_keys.h"
#include "platform/shell/window_placement.h"

namespace quorvane::platform::gtk {

// Logical pixels: four download rows (as many as a window takes at once) and a half.
constexpr int DOWNLOAD_AREA_MAX_HEIGHT = 190;

Result<void> GtkShellBackend::window_action(const std::string& label, WindowAction action) {
  auto entry = find_window(windows_, label);
  if (!entry) return fail(entry.error());
  GtkWindow* window = (*entry)->window;
  switch (action) {
    case WindowAction::Minimize: gtk_window_iconify(window); break;
    case WindowAction::Focus:
      if (!pending_startup_id_.empty()) {
        const std::string id = std::exchange(pending_startup_id_, std::string());
        gtk_window_set_startup_id(window, id.c_str());
        gtk_window_present_with_time(window, startup_time(id));
      } else {
        gtk_window_present(window);
      }
      break;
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

Result<WindowState> GtkShellBackend::window_state(const std::string& label) {
  auto entry = find_window(windows_, label);
  if (!entry) return fail(entry.error());
  GtkWindow* window = (*entry)->window;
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

Result<WindowGeometry> GtkShellBackend::window_geometry(const std::string& label) {
  if (display_lost_) return fail("the display connection was lost");
  auto found = find_window(windows_, label);
  if (!found) return fail(found.error());
  WindowEntry& entry = **found;
  GtkWindow* window = entry.window;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  WindowGeometry g;
  int x = 0, y = 0, width = 0, height = 0;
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
                                                           : entry.visible;
  g.decorated = gtk_window_get_decorated(window);
  return g;
}

Result<void> GtkShellBackend::set_window_geometry(const std::string& label, const WindowGeometry& g,
                                                  std::uint32_t properties) {
  auto found = find_window(windows_, label);
  if (!found) return fail(found.error());
  WindowEntry& entry = **found;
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

std::vector<MonitorArea> GtkShellBackend::monitors() {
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

WebKitWebView* GtkShellBackend::new_unrelated_view(bool of_engine_group) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            of_engine_group ? engine_group_context_ : context_, "user-content-manager",
                                            content_manager_, nullptr));
  // Script-opened windows reach the new-window handler whether or not a click started
  // them: the handler decides what opens. Related views share these settings.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
  // The engine's developer tools (the context menu's "Inspect Element") in development builds
  // only, as on Windows.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), options_.developer_tools);
  // A group's pages are made to be printed, never shown: no compositing (its memory is
  // the process's largest share).
  if (of_engine_group) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Site pages may ask for the camera and the microphone (the person is asked first).
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), !of_engine_group);
  webkit_settings_set_enable_mediasource(webkit_web_view_get_settings(view), TRUE);
  if (options_.stand_in_capture_devices) {
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
  }
  return view;
}

Result<void> GtkShellBackend::create_window(WindowSettings settings) {
  auto entry = std::make_unique<WindowEntry>();
  entry->backend = this;
  entry->label = settings.label;

  WebKitWebView* view = nullptr;
  const bool for_opener = settings.opener && settings.opener->view != nullptr;
  WebKitWebView* group_view = settings.engine_group.empty() ? nullptr : engine_of_group(settings.engine_group);
  if (for_opener) {
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(settings.opener->view));
  } else if (group_view != nullptr) {
    // Related views share the web process (and the settings and scripts, which are the same).
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(group_view));
  } else {
    view = new_unrelated_view(!settings.engine_group.empty());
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
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view), TRUE, TRUE, 0);
  // The download rows: as high as they are, up to a few rows, then they scroll; the window
  // never grows for them.
  entry->download_area = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(entry->download_area), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(entry->download_area), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(entry->download_area), DOWNLOAD_AREA_MAX_HEIGHT);
  gtk_widget_set_no_show_all(entry->download_area, TRUE);
  entry->downloads = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(entry->download_area), entry->downloads);
  gtk_box_pack_end(GTK_BOX(column), entry->download_area, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);

  WindowEntry* raw = entry.get();
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShellBackend::on_load_changed), raw);
  g_signal_connect(view, "user-message-received", G_CALLBACK(&GtkShellBackend::on_user_message), raw);
  g_signal_connect(view, "notify::title", G_CALLBACK(&GtkShellBackend::on_title_changed), raw);
  g_signal_connect(view, "create", G_CALLBACK(&GtkShellBackend::on_create), raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShellBackend::on_decide_policy), raw);
  g_signal_connect(view, "close", G_CALLBACK(&GtkShellBackend::on_view_close), raw);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(&GtkShellBackend::on_tls_error), raw);
  g_signal_connect(view, "load-failed", G_CALLBACK(&GtkShellBackend::on_load_failed), raw);
  g_signal_connect(view, "permission-request", G_CALLBACK(&GtkShellBackend::on_permission_request), raw);
  g_signal_connect(window, "key-press-event", G_CALLBACK(&GtkShellBackend::on_key_press), raw);
  g_signal_connect(window, "key-release-event", G_CALLBACK(&GtkShellBackend::on_key_release), raw);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&GtkShellBackend::on_focus_out), raw);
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
  entry->keeps_first_document = settings.keeps_first_document;
  entry->committed_url = settings.content.url;
  entry->on_requested_features = std::move(settings.on_requested_features);
  entry->geometry.label = settings.label;
  copy_geometry(entry->geometry, settings);
  entry->hooks = std::move(static_cast<WindowHooks&>(settings));
  windows_.emplace(entry->label, std::move(entry));
  if (!settings.engine_group.empty()) watch_engine_group_memory();  // gtk_memory_guard.cpp
  if (!for_opener) notify(WindowEvent::Ready, settings.label);

  // A window out of sight (a hidden print window) is never shown: a window manager would move
  // it on screen, while WebKit loads and prints without showing. A window for an opener is
  // shown when the engine is ready to show it (its requested geometry is known then).
  if (raw->visible && !settings.out_of_sight && !for_opener) gtk_widget_show_all(window);
  // A view handed back to an opener loads what the opener asked for (loading it here again
  // would give an about:blank pop-up a fresh origin the opener cannot write into).
  if (!for_opener) webkit_web_view_load_uri(view, settings.content.url.c_str());
  return {};
}

Result<void> GtkShellBackend::close_window(const std::string& label) {
  auto entry = find_window(windows_, label);
  if (!entry) return fail(entry.error());
  GtkWidget* window = GTK_WIDGET((*entry)->window);
  if (has_prints((*entry)->view)) {
    defer_destroy(**entry);
    return {};
  }
  // GTK ignores a close request for a window that was never shown (a hidden print window):
  // such a window is destroyed as its close.
  if (gtk_widget_get_realized(window)) {
    gtk_window_close((*entry)->window);
  } else {
    gtk_widget_destroy(window);
  }
  return {};
}

Result<void> GtkShellBackend::set_window_title(const std::string& label, const std::string& title) {
  auto entry = find_window(windows_, label);
  if (!entry) return fail(entry.error());
  gtk_window_set_title((*entry)->window, title.c_str());
  return {};
}

void GtkShellBackend::with_native_webview(const std::string& label, const NativeWebViewAction& action) {
  lend_native_web_view(windows_, label, action);
}

// The window system sends a burst of events for one change (a configure, then the new
// maximised state): report once they are all in, so the state read then is settled.
void GtkShellBackend::schedule_changed(gpointer data) {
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

gboolean GtkShellBackend::on_window_changed(GtkWidget*, GdkEvent*, gpointer data) {
  schedule_changed(data);
  return FALSE;
}

gboolean GtkShellBackend::on_window_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowEntry*>(data)->on_screen = true;
  schedule_changed(data);
  return FALSE;
}

gboolean GtkShellBackend::on_window_unmapped(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowEntry*>(data)->on_screen = false;
  return FALSE;
}

gboolean GtkShellBackend::on_close_request(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->backend->notify(WindowEvent::CloseRequested, entry->label);
  if (has_prints(entry->view)) {
    defer_destroy(*entry);
    return TRUE;  // not now: see has_prints()
  }
  return FALSE;
}

// Hides the window now and destroys it once its view's prints have ended.
void GtkShellBackend::defer_destroy(WindowEntry& entry) {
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
  close_after_prints(entry.view, [pending, destroy] {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_idle_task, new IdleTask{[pending, destroy] { destroy(pending); }},
                    delete_idle_task);
  });
}

// The web process of an engine group outlives its last window for a while, so that prints
// coming one after another do not each start a process: the last view is kept (out of its
// window, on an empty page) and the group's next window is made related to it.
void GtkShellBackend::keep_engine_after(WindowEntry& entry) {
  for (const auto& [label, other] : windows_) {
    if (other.get() != &entry && other->engine_group == entry.engine_group) return;  // still in use
  }
  if (loop_ended_ || display_lost_) return;
  GtkWidget* view = GTK_WIDGET(g_object_ref(entry.view));
  gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(view)), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
  const std::string group = entry.engine_group;
  keep_engine(group, WEBKIT_WEB_VIEW(view));
  // After a while without windows the process goes; a group kept ready gets a fresh one (the
  // used one keeps memory its pages took).
  kept_engines_[group].timer = g_timeout_add_full(G_PRIORITY_DEFAULT, KEPT_ENGINE_MS, run_idle_task,
                                                  new IdleTask{[this, group] {
                                                    kept_engines_[group].timer = 0;  // this source ends now
                                                    release_kept_engine(group);
                                                    if (ready_engine_groups_.contains(group)) {
                                                      start_kept_engine(group);
                                                    }
                                                  }},
                                                  delete_idle_task);
}

void GtkShellBackend::keep_engine(const std::string& group, WebKitWebView* view) {
  release_kept_engine(group);
  KeptEngine& kept = kept_engines_[group];
  kept.view = view;
  // A kept process that ends is not reused. The view goes once the engine has finished telling
  // its views of the end: destroying one while it does so leaves the engine with a page it is
  // still walking over.
  kept.terminated_handler = g_signal_connect(
      view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer data) {
        auto* self = static_cast<GtkShellBackend*>(data);
        for (auto& [group, k] : self->kept_engines_) {
          if (k.view != v) continue;
          g_idle_add_full(G_PRIORITY_DEFAULT, run_idle_task,
                          new IdleTask{[self, group = std::string(group), v] {
                            auto it = self->kept_engines_.find(group);
                            if (it != self->kept_engines_.end() && it->second.view == v) {
                              self->release_kept_engine(group);
                            }
                          }},
                          delete_idle_task);
          return;
        }
      }),
      this);
}

void GtkShellBackend::keep_engine_group_ready(const std::string& group) {
  ready_engine_groups_.insert(group);
  if (engine_of_group(group) == nullptr) start_kept_engine(group);
}

void GtkShellBackend::start_kept_engine(const std::string& group) {
  if (loop_ended_ || display_lost_) return;
  WebKitWebView* view = new_unrelated_view(true);
  g_object_ref_sink(view);
  // Loading a page starts the process.
  webkit_web_view_load_uri(view, "about:blank");
  keep_engine(group, view);
}

void GtkShellBackend::release_kept_engine(const std::string& group) {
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
WebKitWebView* GtkShellBackend::engine_of_group(const std::string& group) const {
  for (const auto& [label, entry] : windows_) {
    if (entry->engine_group == group) return entry->view;
  }
  auto kept = kept_engines_.find(group);
  return kept != kept_engines_.end() ? kept->second.view : nullptr;
}

// The monitors in GTK's own (logical) pixels, which window settings are given in.
std::vector<MonitorArea> GtkShellBackend::logical_monitors() {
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

void GtkShellBackend::apply_geometry(GtkWindow* window, GtkWidget* view, const WindowSettings& s) {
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

namespace {

// A key press in the shell's own terms (reload_keys.h).
KeyPress key_press_of(const GdkEventKey& event, bool repeat) {
  KeyPress press;
  switch (event.keyval) {
    case GDK_KEY_F5:
      press.key = ReloadKeyName::F5;
      break;
    case GDK_KEY_r:
    case GDK_KEY_R:
      press.key = ReloadKeyName::R;
      break;
    case GDK_KEY_Refresh:
    case GDK_KEY_Reload:
      press.key = ReloadKeyName::Refresh;
      break;
    default:
      break;
  }
  press.ctrl = (event.state & GDK_CONTROL_MASK) != 0;
  press.shift = (event.state & GDK_SHIFT_MASK) != 0;
  press.alt = (event.state & (GDK_MOD1_MASK | GDK_MOD4_MASK | GDK_META_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK)) != 0;
  press.repeat = repeat;
  return press;
}

}  // namespace

gboolean GtkShellBackend::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // The X server reports a held key's repeats as presses without releases between them.
  const bool repeat = entry->held_key == event->hardware_keycode;
  entry->held_key = event->hardware_keycode;
  const KeyPress press = key_press_of(*event, repeat);
  if (!is_reload_key(press)) return FALSE;
  if (asks_for_reload(press)) {
    GtkShellBackend* backend = entry->backend;
    answer_reload_request(backend->handle_for(*entry), entry->hooks.on_reload_requested, [backend, label = entry->label] {
      // (The hook may have closed the window.)
      auto it = backend->windows_.find(label);
      if (it != backend->windows_.end()) webkit_web_view_reload(it->second->view);
    });
  }
  return TRUE;  // the page never has a reload key, nor its repeats
}

gboolean GtkShellBackend::on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (entry->held_key == event->hardware_keycode) entry->held_key.reset();
  return FALSE;
}

// A key released while another window has the keyboard is never heard of: the next press is a
// first one.
gboolean GtkShellBackend::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  static_cast<WindowEntry*>(data)->held_key.reset();
  return FALSE;
}

// A window of the site has gone (a detail window closed): the engine's memory caches, which
// hold what the window's pages loaded, are dropped a moment later, once for a run of closes.
// The process of a group of print windows is replaced instead, once it has been idle for a
// while (keep_engine_after), which gives back what a burst of prints took.
void GtkShellBackend::release_caches_soon() {
  if (cache_release_source_ != 0 || loop_ended_ || display_lost_) return;
  cache_release_source_ = g_timeout_add_full(G_PRIORITY_LOW, CACHE_RELEASE_DELAY_MS, run_idle_task,
                                             new IdleTask{[this] {
                                               cache_release_source_ = 0;
                                               webkit_website_data_manager_clear(
                                                   webkit_web_context_get_website_data_manager(context_),
                                                   WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr, nullptr);
                                             }},
                                             delete_idle_task);
}

void GtkShellBackend::on_window_destroy(GtkWidget*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  GtkShellBackend* backend = entry->backend;
  g_signal_handlers_disconnect_by_data(entry->view, entry);
  if (entry->changed_source != 0) g_source_remove(entry->changed_source);
  if (!entry->engine_group.empty()) {
    backend->keep_engine_after(*entry);
  } else {
    backend->release_caches_soon();
  }
  backend->notify(WindowEvent::Destroyed, entry->label);
  auto node = backend->windows_.extract(entry->label);  // frees the entry after this scope
  if (!node.mapped()->engine_group.empty()) backend->stop_memory_guard_after_last_group_window();
  if (backend->windows_.empty() && backend->loop_running_) {
    backend->loop_ended_ = true;
    if (backend->cache_release_source_ != 0) g_source_remove(std::exchange(backend->cache_release_source_, 0));
    gtk_main_quit();
  }
}

}  // namespace quorvane::platform::gtk
