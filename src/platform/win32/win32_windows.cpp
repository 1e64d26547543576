// The native windows: one HWND per application window, per-monitor DPI aware, its web view's
// controller kept to its client area.
#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>

#include "platform/bridge/page_relay.h"
#include "platform/shell/monitor_scaling.h"
#include "platform/shell/window_placement.h"
#include "platform/win32/win32_shell.h"
#include "platform/win32/window_icon.h"
#include "platform/win32_text/win32_text.h"

namespace quorvane::platform::win32 {

namespace {

constexpr const wchar_t* WINDOW_CLASS = L"QuorvaneWindow";
constexpr UINT REPORT_CHANGE = WM_APP + 2;
constexpr double BASE_DPI = USER_DEFAULT_SCREEN_DPI;

int scaled(double logical, UINT dpi) { return static_cast<int>(std::lround(logical * dpi / BASE_DPI)); }

UINT dpi_of(HMONITOR monitor) {
  UINT x = USER_DEFAULT_SCREEN_DPI, y = USER_DEFAULT_SCREEN_DPI;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0) return USER_DEFAULT_SCREEN_DPI;
  return x;
}

struct Monitor {
  MonitorArea physical;
  UINT dpi = USER_DEFAULT_SCREEN_DPI;
};

std::vector<Monitor> physical_monitors() {
  std::vector<Monitor> out;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR handle, HDC, LPRECT, LPARAM data) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        if (!GetMonitorInfoW(handle, &info)) return TRUE;
        const RECT& b = info.rcMonitor;
        const RECT& w = info.rcWork;
        reinterpret_cast<std::vector<Monitor>*>(data)->push_back(
            {{{b.left, b.top, b.right - b.left, b.bottom - b.top},
              {w.left, w.top, w.right - w.left, w.bottom - w.top},
              (info.dwFlags & MONITORINFOF_PRIMARY) != 0},
             dpi_of(handle)});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

std::vector<ScaledMonitor> scaled_monitors() {
  std::vector<ScaledMonitor> out;
  for (const auto& m : physical_monitors()) out.push_back({m.physical, m.dpi});
  return out;
}

// The window's frame beyond its content at `dpi`, as the window system draws it for its styles.
FrameInsets frame_insets(HWND window, unsigned dpi) {
  RECT r{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
  return {-r.left, -r.top, r.right, r.bottom};
}

ScreenRect logical_rect(const ScreenRect& r, UINT dpi) {
  const double k = BASE_DPI / dpi;
  return {static_cast<int>(std::lround(r.x * k)), static_cast<int>(std::lround(r.y * k)),
          static_cast<int>(std::lround(r.width * k)), static_cast<int>(std::lround(r.height * k))};
}

DWORD style_for(const WindowSettings& s) {
  if (!s.decorations) return WS_POPUP | WS_CLIPCHILDREN;
  DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  if (!s.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  return style;
}

// The outer size of a window whose client area is `width` × `height` physical pixels.
SIZE outer_size(HWND window, int width, int height, UINT dpi) {
  RECT r{0, 0, width, height};
  AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
  return {r.right - r.left, r.bottom - r.top};
}

ATOM window_class() {
  static const ATOM atom = [] {
    WNDCLASSEXW description{};
    description.cbSize = sizeof(description);
    description.style = CS_HREDRAW | CS_VREDRAW;
    description.lpfnWndProc = DefWindowProcW;  // replaced per window once its entry exists
    description.hInstance = GetModuleHandleW(nullptr);
    description.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    description.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    description.lpszClassName = WINDOW_CLASS;
    // The executable's application icon, at the sizes the system asks for.
    description.hIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(APPLICATION_ICON_ID),
                                                      IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                      GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    description.hIconSm = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                                        MAKEINTRESOURCEW(APPLICATION_ICON_ID), IMAGE_ICON,
                                                        GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    return RegisterClassExW(&description);
  }();
  return atom;
}

}  // namespace

std::vector<MonitorArea> Win32ShellBackend::logical_monitors() {
  std::vector<MonitorArea> out;
  for (const auto& m : physical_monitors()) {
    out.push_back({logical_rect(m.physical.bounds, m.dpi), logical_rect(m.physical.work_area, m.dpi), m.physical.primary});
  }
  return out;
}

std::vector<MonitorArea> Win32ShellBackend::monitors() {
  std::vector<MonitorArea> out;
  for (const auto& m : physical_monitors()) out.push_back(m.physical);
  return out;
}

Win32ShellBackend::WindowEntry* Win32ShellBackend::entry_of(const std::string& label) {
  auto it = windows_.find(label);
  return it != windows_.end() ? it->second.get() : nullptr;
}

Result<void> Win32ShellBackend::create_window(WindowSettings settings) {
  if (window_class() == 0) return fail("cannot register the window class: " + last_error_text());
  if (auto environment = ensure_environment(); !environment) return environment;

  // Where it goes, in logical pixels, and the DPI of the monitor it goes to.
  const auto monitors_now = physical_monitors();
  std::vector<MonitorArea> logical;
  for (const auto& m : monitors_now) {
    logical.push_back({logical_rect(m.physical.bounds, m.dpi), logical_rect(m.physical.work_area, m.dpi), m.physical.primary});
  }
  const Placement placed = place_window(settings, logical);
  const MonitorArea* target = monitor_for(logical, settings.position);
  const Monitor* monitor = target != nullptr ? &monitors_now[static_cast<std::size_t>(target - logical.data())] : nullptr;
  const UINT dpi = monitor != nullptr ? monitor->dpi : USER_DEFAULT_SCREEN_DPI;

  const DWORD ex_style = settings.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  HWND window = CreateWindowExW(ex_style, WINDOW_CLASS, wide(settings.title).c_str(), style_for(settings), CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr),
                                nullptr);
  if (window == nullptr) return fail("cannot create the window: " + last_error_text());

  // The icons as the window's own too, so that anything asking the window (the task bar, the
  // switcher) gets them.
  SendMessageW(window, WM_SETICON, ICON_BIG, static_cast<LPARAM>(GetClassLongPtrW(window, GCLP_HICON)));
  SendMessageW(window, WM_SETICON, ICON_SMALL, static_cast<LPARAM>(GetClassLongPtrW(window, GCLP_HICONSM)));

  auto entry = std::make_unique<WindowEntry>();
  entry->backend = this;
  entry->label = settings.label;
  entry->window = window;
  entry->min_inner_size = settings.min_inner_size;
  entry->visible = settings.visible;
  entry->out_of_sight = settings.out_of_sight;
  entry->pending_url = settings.content.url;
  entry->committed_url = settings.content.url;
  entry->keeps_first_document = settings.keeps_first_document;
  entry->token = relay::new_window_token();
  entry->native.window = window;
  if (settings.opener && settings.opener->request) {
    // The opener's request loads into this window's web view once it is handed over.
    entry->opener = settings.opener;
    entry->pending_url.clear();
  }
  entry->hooks = std::move(static_cast<WindowHooks&>(settings));
  WindowEntry* raw = entry.get();
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(raw));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32ShellBackend::window_procedure));
  windows_.emplace(settings.label, std::move(entry));

  // Its size and place: the client area is the inner size; a centred window's frame is centred
  // in the work area.
  const SIZE outer = outer_size(window, scaled(placed.width, dpi), scaled(placed.height, dpi), dpi);
  int x = 0, y = 0;
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  if (settings.centred && monitor != nullptr) {
    const ScreenRect& work = monitor->physical.work_area;
    x = work.x + (work.width - outer.cx) / 2;
    y = work.y + (work.height - outer.cy) / 2;
  } else if (placed.position && monitor != nullptr) {
    x = monitor->physical.bounds.x + scaled(placed.position->x - target->bounds.x, dpi);
    y = monitor->physical.bounds.y + scaled(placed.position->y - target->bounds.y, dpi);
  } else if (placed.position) {
    x = placed.position->x;
    y = placed.position->y;
  } else {
    flags |= SWP_NOMOVE;
  }
  place_frame(*raw, {x, y, outer.cx, outer.cy}, dpi, flags);
  if (settings.always_below) SetWindowPos(window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  notify(WindowEvent::Ready, settings.label);
  // A window out of sight (a print window) is shown where it was placed, outside every screen,
  // without taking the focus: a web view whose window was never shown is hidden to its page
  // (its document is "hidden", its timers slowed). Its style keeps it off the task bar
  // (skip_taskbar) and below the other windows.
  if (raw->visible && has_window(settings.label)) {
    ShowWindow(window, settings.out_of_sight ? SW_SHOWNOACTIVATE : raw->show_command);
    raw->shown = true;
  }
  if (environment_state_ == EnvironmentState::Ready && has_window(settings.label)) create_web_view(*raw);
  return {};
}

Result<void> Win32ShellBackend::close_window(const std::string& label) {
  auto found = find_window(windows_, label);
  if (!found) return fail(found.error());
  WindowEntry* entry = *found;
  // As the close button would: the window hears of it from the loop, never inside the caller.
  PostMessageW(entry->window, WM_CLOSE, 0, 0);
  return {};
}

Result<void> Win32ShellBackend::set_window_title(const std::string& label, const std::string& title) {
  auto found = find_window(windows_, label);
  if (!found) return fail(found.error());
  WindowEntry* entry = *found;
  SetWindowTextW(entry->window, wide(title).c_str());
  return {};
}

void Win32ShellBackend::with_native_webview(const std::string& label, const NativeWebViewAction& action) {
  lend_native_web_view(windows_, label, action);
}

Result<void> Win32ShellBackend::window_action(const std::string& label, WindowAction action) {
  auto found = find_window(windows_, label);
  if (!found) return fail(found.error());
  WindowEntry* entry = *found;
  switch (action) {
    case WindowAction::Minimize: ShowWindow(entry->window, SW_MINIMIZE); break;
    case WindowAction::Focus:
      if (IsIconic(entry->window)) ShowWindow(entry->window, SW_RESTORE);
      SetForegroundWindow(entry->window);
      break;
    case WindowAction::ToggleMaximize: ShowWindow(entry->window, IsZoomed(entry->window) ? SW_RESTORE : SW_MAXIMIZE); break;
  }
  return {};
}

Result<WindowState> Win32ShellBackend::window_state(const std::string& label) {
  auto found = find_window(windows_, label);
  if (!found) return fail(found.error());
  WindowEntry* entry = *found;
  HWND window = entry->window;
  WindowState st;
  const int length = GetWindowTextLengthW(window);
  std::wstring title(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  GetWindowTextW(window, title.data(), length + 1);
  title.resize(static_cast<std::size_t>(std::max(length, 0)));
  st.title = utf8(title);
  st.maximized = IsZoomed(window) != FALSE;
  st.minimized = IsIconic(window) != FALSE;
  st.focused = GetForegroundWindow() == window;
  st.visible = IsWindowVisible(window) != FALSE;
  st.scale_factor = GetDpiForWindow(window) / BASE_DPI;
  RECT outer{}, client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  st.outer_x = outer.left;
  st.outer_y = outer.top;
  st.outer_width = outer.right - outer.left;
  st.outer_height = outer.bottom - outer.top;
  st.inner_x = origin.x;
  st.inner_y = origin.y;
  st.inner_width = client.right - client.left;
  st.inner_height = client.bottom - client.top;
  return st;
}

Result<WindowGeometry> Win32ShellBackend::window_geometry(const std::string& label) {
  auto found = find_window(windows_, label);
  if (!found) return fail(found.error());
  WindowEntry* entry = *found;
  HWND window = entry->window;
  // The normal (restored) place and size: what a maximised or minimised window goes back to.
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(window, &placement);
  RECT normal = placement.rcNormalPosition;
  // A window with a task-bar entry has its normal place in workspace coordinates (from the
  // corner of its monitor's work area, GetWindowPlacement / WINDOWPLACEMENT); the restore puts
  // the frame in screen coordinates, so that is what is saved: a task bar at the top or left
  // would otherwise move the window by its own size on every start.
  if ((GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) == 0) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(MonitorFromRect(&normal, MONITOR_DEFAULTTONEAREST), &info)) {
      OffsetRect(&normal, info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top);
    }
  }
  const UINT dpi = GetDpiForWindow(window);
  const SIZE frame = outer_size(window, 0, 0, dpi);
  WindowGeometry g;
  g.x = normal.left;
  g.y = normal.top;
  g.width = static_cast<std::uint32_t>(std::max<LONG>(0, normal.right - normal.left - frame.cx));
  g.height = static_cast<std::uint32_t>(std::max<LONG>(0, normal.bottom - normal.top - frame.cy));
  g.maximized = IsZoomed(window) != FALSE;
  g.minimized = IsIconic(window) != FALSE;
  g.visible = entry->shown ? IsWindowVisible(window) != FALSE : entry->visible;
  g.decorated = (GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
  return g;
}

Result<void> Win32ShellBackend::set_window_geometry(const std::string& label, const WindowGeometry& g,
                                                   std::uint32_t properties) {
  auto found = find_window(windows_, label);
  if (!found) return fail(found.error());
  WindowEntry* entry = *found;
  HWND window = entry->window;
  RECT now{};
  GetWindowRect(window, &now);
  // Sized for the monitor it lands on: the frame there, and a size it keeps scaled as the
  // window system would scale it (see place_frame).
  FrameRequest request;
  if ((properties & STATE_SIZE) != 0 && g.width > 0 && g.height > 0) {
    request.content = ContentSize{static_cast<int>(g.width), static_cast<int>(g.height)};
  }
  if ((properties & STATE_POSITION) != 0) request.position = ScreenPoint{g.x, g.y};
  const ScaledFrame placed =
      frame_for(request, {{now.left, now.top, now.right - now.left, now.bottom - now.top}, GetDpiForWindow(window)},
                scaled_monitors(), [window](unsigned dpi) { return frame_insets(window, dpi); });
  place_frame(*entry, placed.frame, placed.dpi, SWP_NOZORDER | SWP_NOACTIVATE);
  if ((properties & STATE_MAXIMIZED) != 0) {
    if (entry->shown) {
      ShowWindow(window, g.maximized ? SW_MAXIMIZE : SW_RESTORE);
    } else {
      entry->show_command = g.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    }
  }
  if ((properties & STATE_VISIBLE) != 0) {
    entry->visible = g.visible;
    if (entry->shown) ShowWindow(window, g.visible ? SW_SHOW : SW_HIDE);
  }
  return {};
}

// Moves and sizes the window to `frame`, planned for the DPI it has there (`dpi`). The window
// system's suggestion for a DPI change this move brings (WM_DPICHANGED, sent during the move)
// is the window's present size scaled once more for the new DPI: it is not taken (see
// on_window_message), so that the window is scaled once, by this plan.
void Win32ShellBackend::place_frame(WindowEntry& entry, const ScreenRect& frame, unsigned dpi, UINT flags) {
  entry.placing = true;
  SetWindowPos(entry.window, nullptr, frame.x, frame.y, frame.width, frame.height, flags);
  entry.placing = false;
  entry.placed = ScaledFrame{frame, dpi};
}

void Win32ShellBackend::resize_web_view(WindowEntry& entry) {
  if (!entry.controller) return;
  RECT client{};
  GetClientRect(entry.window, &client);
  entry.controller->put_Bounds(client);
}

LRESULT CALLBACK Win32ShellBackend::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* entry = reinterpret_cast<WindowEntry*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (entry == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  try {
    return entry->backend->on_window_message(*entry, message, wparam, lparam);
  } catch (...) {
    // Nothing escapes into the message loop.
    return DefWindowProcW(window, message, wparam, lparam);
  }
}

LRESULT Win32ShellBackend::on_window_message(WindowEntry& entry, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND window = entry.window;
  switch (message) {
    case WM_GETMINMAXINFO:
      if (entry.min_inner_size) {
        const UINT dpi = GetDpiForWindow(window);
        const SIZE minimum =
            outer_size(window, scaled(entry.min_inner_size->width, dpi), scaled(entry.min_inner_size->height, dpi), dpi);
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize = {minimum.cx, minimum.cy};
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      // The system's suggestion keeps the logical size on the new monitor: taken when the
      // person moved the window there, not when the shell did, which sized it for the new
      // DPI already (place_frame). A late one for the frame the shell planned is the same.
      RECT now{};
      GetWindowRect(window, &now);
      const bool planned = entry.placing ||
                           (entry.placed && entry.placed->dpi == HIWORD(wparam) &&
                            entry.placed->frame == ScreenRect{now.left, now.top, now.right - now.left, now.bottom - now.top});
      if (planned) return 0;
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
    case WM_MOVE:
    case WM_SHOWWINDOW:
      if (message == WM_SIZE) resize_web_view(entry);
      if (message == WM_MOVE && entry.controller) entry.controller->NotifyParentWindowPositionChanged();
      // One report per burst of moves and resizes, once they are in.
      if (!entry.change_posted) {
        entry.change_posted = true;
        PostMessageW(window, REPORT_CHANGE, 0, 0);
      }
      break;
    case REPORT_CHANGE:
      entry.change_posted = false;
      notify(WindowEvent::Changed, entry.label);
      return 0;
    // The keyboard goes to the page whenever the window has it: when the window is activated
    // and when it gets the focus (the runtime's host samples do both), and when its web view
    // arrives or is made again (focus_web_view).
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0 && entry.controller) {
        const LRESULT result = DefWindowProcW(window, message, wparam, lparam);
        focus_web_view(entry);
        return result;
      }
      break;
    case WM_SETFOCUS:
      if (entry.controller) entry.controller->MoveFocus(quorvane::webview2::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      break;
    case WM_DESTROY:
      // (A web view still being made ends now, inside DestroyWindow, with E_ABORT.)
      entry.closing = true;
      break;
    case WM_CLOSE:
      notify(WindowEvent::CloseRequested, entry.label);
      DestroyWindow(window);
      return 0;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
      if (wparam != FALSE) end_session();
      return 0;
    case WM_NCDESTROY: {
      on_window_destroyed(entry);  // the entry is gone after this
      return DefWindowProcW(window, message, wparam, lparam);
    }
    default: break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Gives the page the keyboard, when its window is the one that has it: a window out of sight or
// behind another is left alone (moving the focus into it would bring it to the front).
void Win32ShellBackend::focus_web_view(WindowEntry& entry) {
  if (!entry.controller || GetActiveWindow() != entry.window || IsIconic(entry.window)) return;
  entry.controller->MoveFocus(quorvane::webview2::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void Win32ShellBackend::on_window_destroyed(WindowEntry& entry) {
  SetWindowLongPtrW(entry.window, GWLP_USERDATA, 0);
  if (entry.view) end_prints_of(entry.view.get());
  // Made for a request whose answer it never gave: the opener gets no window.
  if (entry.opener) (void)answer_opener(*entry.opener, nullptr);
  if (entry.controller) entry.controller->Close();
  const std::string label = entry.label;
  auto node = windows_.extract(label);  // frees the entry at the end of this scope
  notify(WindowEvent::Destroyed, label);
  if (windows_.empty() && loop_running_) PostQuitMessage(0);
}

}  // namespace quorvane::platform::win32
