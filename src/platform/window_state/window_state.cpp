#include "platform/window_state/window_state.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/files/files.h"
#include "platform/folders/folders.h"
#include "platform/logging/logging.h"
#include "texts/log_records.h"

namespace quorvane::platform {

namespace {

// A saved window is reachable when its title strip (the top of its frame, by which a person
// takes hold of it) lies in some monitor's work area, with this much of its width (or all of
// it, if narrower) there.
constexpr std::int64_t TITLE_STRIP_HEIGHT = 40;
constexpr std::int64_t REACHABLE_WIDTH = 100;

std::int64_t overlap(std::int64_t start_a, std::int64_t length_a, std::int64_t start_b, std::int64_t length_b) {
  return std::max<std::int64_t>(0, std::min(start_a + length_a, start_b + length_b) - std::max(start_a, start_b));
}

bool title_strip_on(const WindowGeometry& window, const ScreenRect& area) {
  const std::int64_t width = window.width;
  return window.y >= area.y && std::int64_t{window.y} + TITLE_STRIP_HEIGHT <= std::int64_t{area.y} + area.height &&
         overlap(window.x, width, area.x, area.width) >= std::min(width, REACHABLE_WIDTH);
}

// A window larger than the work area is made to fit it, and moved as little as it takes to lie
// wholly in it; one that fits stays where it was left.
WindowGeometry fitted_into(const WindowGeometry& window, const ScreenRect& area) {
  WindowGeometry fitted = window;
  fitted.width = std::min<std::uint32_t>(window.width, static_cast<std::uint32_t>(std::max(area.width, 1)));
  fitted.height = std::min<std::uint32_t>(window.height, static_cast<std::uint32_t>(std::max(area.height, 1)));
  if (fitted.width != window.width || fitted.height != window.height) {
    fitted.x = std::clamp(window.x, area.x, area.x + area.width - static_cast<std::int32_t>(fitted.width));
    fitted.y = std::clamp(window.y, area.y, area.y + area.height - static_cast<std::int32_t>(fitted.height));
  }
  return fitted;
}

WindowGeometry geometry_of(const WindowStateEntry& entry) {
  WindowGeometry g;
  g.x = entry.x;
  g.y = entry.y;
  g.width = entry.width;
  g.height = entry.height;
  g.maximized = entry.maximized;
  g.visible = entry.visible;
  g.decorated = entry.decorated;
  g.fullscreen = entry.fullscreen;
  return g;
}

Result<std::uint32_t> flags_argument(const CommandInvocation& call, const std::string& command) {
  auto value = optional_number(call, command, "flags");
  if (!value) return fail(value.error());
  if (!*value) return fail(invalid_args(command, "flags", "missing required key flags"));
  const double n = **value;
  if (n < 0 || n > 4294967295.0 || std::floor(n) != n) {
    return fail(invalid_args(command, "flags", "invalid value: " + nlohmann::json(n).dump() + ", expected u32"));
  }
  return static_cast<std::uint32_t>(n);
}

}  // namespace

WindowGeometry reachable_geometry(const WindowGeometry& saved, const std::vector<MonitorArea>& monitors) {
  if (monitors.empty()) return saved;
  for (const auto& m : monitors) {
    if (title_strip_on(saved, m.work_area)) return fitted_into(saved, m.work_area);
  }
  const ScreenRect& work = monitor_for(monitors, std::nullopt)->work_area;
  WindowGeometry moved = fitted_into(saved, work);
  moved.x = work.x + (work.width - static_cast<std::int32_t>(moved.width)) / 2;
  moved.y = work.y + (work.height - static_cast<std::int32_t>(moved.height)) / 2;
  return moved;
}

// Everything the service knows, shared with the backend's observer so that a late window event
// never reaches a destroyed service.
struct WindowStateService::Tracker {
  WindowStateSettings settings;
  std::filesystem::path file;
  std::weak_ptr<ShellBackend> backend;
  WindowStates states;
  std::set<std::string, std::less<>> followed;
  // Asked to close: what happens to them from then on (a window closed during its print is
  // hidden until the print ends) is the close, not a state to remember.
  std::set<std::string, std::less<>> closing;

  bool takes_part(const std::string& label) const { return !settings.filter || settings.filter(label); }

  void on_event(WindowEvent event, const std::string& label) {
    if (!takes_part(label)) return;
    auto shell = backend.lock();
    if (!shell) return;
    switch (event) {
      case WindowEvent::Ready:
        restore(*shell, label, settings.state_flags);
        states.try_emplace(label);
        followed.insert(label);
        break;
      case WindowEvent::Changed:
        if (followed.contains(label) && !closing.contains(label)) take(*shell, label, settings.state_flags);
        break;
      case WindowEvent::CloseRequested:
        if (followed.contains(label) && !closing.contains(label)) take(*shell, label, settings.state_flags);
        closing.insert(label);
        break;
      case WindowEvent::Destroyed:
        followed.erase(label);
        closing.erase(label);
        break;
    }
  }

  // Applies the saved entry of `label`, if there is one; false when there is none.
  bool restore(ShellBackend& shell, const std::string& label, std::uint32_t flags) {
    auto saved = states.find(label);
    if (saved == states.end()) return false;
    WindowGeometry geometry = geometry_of(saved->second);
    // An entry that was never filled has no size: the window keeps the one it was made with.
    if (geometry.width == 0 || geometry.height == 0) {
      flags &= ~static_cast<std::uint32_t>(STATE_SIZE);
      if (auto current = shell.window_geometry(label)) {
        geometry.width = current->width;
        geometry.height = current->height;
      }
    }
    if ((flags & STATE_POSITION) != 0) geometry = reachable_geometry(geometry, shell.monitors());
    // A window is never restored hidden: nothing would be left for anyone to bring it back.
    if (!geometry.visible) flags &= ~static_cast<std::uint32_t>(STATE_VISIBLE);
    (void)shell.set_window_geometry(label, geometry, flags);
    return true;
  }

  void take(ShellBackend& shell, const std::string& label, std::uint32_t flags) {
    auto now = shell.window_geometry(label);
    if (!now) return;
    WindowStateEntry& entry = states[label];
    // A maximised, full-screen or minimised window keeps the size and place it had before, so
    // that leaving that state (now or after a restart) gives them back.
    if (!now->maximized && !now->fullscreen && !now->minimized) {
      if ((flags & STATE_SIZE) != 0 && now->width > 0 && now->height > 0) {
        entry.width = now->width;
        entry.height = now->height;
      }
      if ((flags & STATE_POSITION) != 0 && (now->x != entry.x || now->y != entry.y)) {
        entry.prev_x = entry.x;
        entry.prev_y = entry.y;
        entry.x = now->x;
        entry.y = now->y;
      }
    }
    if ((flags & STATE_MAXIMIZED) != 0) entry.maximized = now->maximized;
    if ((flags & STATE_VISIBLE) != 0) entry.visible = now->visible;
    if ((flags & STATE_DECORATIONS) != 0) entry.decorated = now->decorated;
    if ((flags & STATE_FULLSCREEN) != 0) entry.fullscreen = now->fullscreen;
  }

  Result<void> save(std::uint32_t flags) {
    if (auto shell = backend.lock()) {
      for (const auto& label : followed) {
        if (shell->has_window(label) && !closing.contains(label)) take(*shell, label, flags);
      }
    }
    return write_window_state_file(file, states);
  }
};

WindowStateService::WindowStateService(WindowStateSettings settings) : tracker_(std::make_shared<Tracker>()) {
  tracker_->settings = std::move(settings);
}

WindowStateService::~WindowStateService() = default;

const std::filesystem::path& WindowStateService::file() const { return tracker_->file; }

Result<void> WindowStateService::initialise(const AppHandle& app) {
  tracker_->file = config_dir(app.app_id()) / tracker_->settings.file_name;
  // A file that cannot be taken is left alone until the exit writes the file anew.
  auto states = load_window_state_file(tracker_->file);
  if (!states) log(Level::Warn, records::WINDOW_STATE_IGNORED, path_to_utf8(tracker_->file), states.error());
  tracker_->states = states ? std::move(*states) : WindowStates{};
  tracker_->backend = app.backend().weak_from_this();
  app.backend().add_window_observer(
      [weak = std::weak_ptr<Tracker>(tracker_)](WindowEvent event, const std::string& label) {
        if (auto tracker = weak.lock()) tracker->on_event(event, label);
      });
  return {};
}

void WindowStateService::on_exit(const AppHandle& app) {
  (void)app;
  if (auto saved = tracker_->save(tracker_->settings.state_flags); !saved) {
    log(Level::Warn, records::WINDOW_STATE_NOT_SAVED, saved.error());
  }
}

std::span<const std::string_view> WindowStateService::commands() const {
  static constexpr std::string_view names[] = {"save_window_state", "restore_state", "filename"};
  return names;
}

bool WindowStateService::handle_command(const std::string& command, CommandInvocation& call) {
  if (command == "filename") {
    call.resolver.resolve(tracker_->settings.file_name);
    return true;
  }
  auto flags = flags_argument(call, command);
  if (!flags) {
    call.resolver.reject(flags.error());
    return true;
  }
  if (command == "save_window_state") {
    auto saved = tracker_->save(*flags);
    if (saved) {
      call.resolver.resolve(nullptr);
    } else {
      call.resolver.reject(saved.error());
    }
    return true;
  }
  if (command == "restore_state") {
    auto label = required_string(call, command, "label");
    auto shell = tracker_->backend.lock();
    if (!label) {
      call.resolver.reject(label.error());
    } else if (!shell || !shell->has_window(*label)) {
      call.resolver.reject("window `" + *label + "` not found");
    } else {
      if (tracker_->takes_part(*label)) tracker_->restore(*shell, *label, *flags);
      call.resolver.resolve(nullptr);
    }
    return true;
  }
  return false;
}

}  // namespace quorvane::platform
