#include "support/fake_backend.h"

#include "platform/shell/window_hooks.h"

namespace quorvane::testing {

using namespace platform;

Result<void> FakeBackend::start(const BackendOptions& opts) {
  events.push_back("start");
  if (refuse_start) return fail(*refuse_start);
  options = opts;
  return {};
}

Result<void> FakeBackend::register_uri_scheme(const std::string& scheme, SchemeHandler handler) {
  events.push_back("scheme:" + scheme);
  schemes[scheme] = std::move(handler);
  return {};
}

void FakeBackend::set_page_call_handler(PageCallHandler handler) { page_call_handler = std::move(handler); }

void FakeBackend::add_page_script(const std::string& script) { page_scripts.push_back(script); }

bool FakeBackend::send_channel_message(const std::string& label, std::uint64_t page_life, std::uint64_t channel,
                                       const nlohmann::json& message) {
  return post_to_ui([this, label, page_life, channel, message] {
    if (page_lives[label] == page_life) channel_messages.emplace_back(label, channel, message);
  });
}

Result<void> FakeBackend::load_url(const std::string& label, const std::string& url) {
  if (!has_window(label)) return fail(window_not_found(label));
  loaded_urls.emplace_back(label, url);
  return {};
}

void FakeBackend::fire_web_process_ended(const std::string& label, const std::string& reason, const std::string& url,
                                         bool exceeded_memory_limit) {
  auto& w = windows.at(label);
  ++page_lives[label];
  if (w.settings.on_web_process_ended) {
    w.settings.on_web_process_ended(WindowHandle(label, weak_from_this()),
                                    WebProcessEnded{reason, url, exceeded_memory_limit});
  }
}

Result<void> FakeBackend::open_with_default_handler(const std::string& url) {
  if (refuse_open) return fail(*refuse_open);
  opened_urls.push_back(url);
  return {};
}

Result<void> FakeBackend::window_action(const std::string& label, WindowAction action) {
  if (!has_window(label)) return fail(window_not_found(label));
  window_actions.emplace_back(label, action);
  return {};
}

Result<WindowState> FakeBackend::window_state(const std::string& label) {
  if (!has_window(label)) return fail(window_not_found(label));
  WindowState st;
  st.title = windows.at(label).title;
  st.visible = true;
  st.inner_width = static_cast<int>(windows.at(label).settings.inner_size.width);
  st.inner_height = static_cast<int>(windows.at(label).settings.inner_size.height);
  return st;
}

std::pair<bool, nlohmann::json> FakeBackend::call(const std::string& key, nlohmann::json args,
                                                  const std::string& window, const std::string& document_url,
                                                  bool served_locally) {
  auto answer = std::make_shared<std::optional<std::pair<bool, nlohmann::json>>>();
  CommandResolver resolver([this, answer](bool ok, nlohmann::json value) {
    post_to_ui([answer, ok, value] { *answer = std::make_pair(ok, value); });
  });
  PageCall call{key, std::move(args), window, document_url, served_locally, page_lives[window]};
  page_call_handler(std::move(call), resolver);
  run_until([&] { return answer->has_value(); });
  return answer->value_or(std::make_pair(false, nlohmann::json("no answer")));
}

void FakeBackend::run_event_loop() {
  // The loop ends once no window is open.
  run_until([&] {
    for (const auto& [label, w] : windows) {
      if (!w.closed) return false;
    }
    return true;
  });
  forget_hooks_of_closed_windows();
  loop_gone = true;
}

bool FakeBackend::post_to_ui(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (loop_gone) return false;
    tasks_.push_back(std::move(task));
  }
  queued_.notify_all();
  return true;
}

void FakeBackend::post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> task) {
  timers.emplace_back(delay, std::move(task));
}

void FakeBackend::run_timers() {
  auto due = std::move(timers);
  timers.clear();
  for (auto& [delay, task] : due) task();
}

void FakeBackend::add_network_observer(std::function<bool()> on_network_back) {
  network_observers_.push_back(std::move(on_network_back));
}

void FakeBackend::fire_network_back() {
  std::erase_if(network_observers_, [](const std::function<bool()>& observer) { return !observer(); });
}

void FakeBackend::fire_load_failed(const std::string& label, const PageLoadFailure& failure) {
  auto& w = windows.at(label);
  if (w.closed) return;
  if (w.settings.on_load_failed) w.settings.on_load_failed(WindowHandle(label, weak_from_this()), failure);
}

bool FakeBackend::fire_reload_requested(const std::string& label) {
  auto& w = windows.at(label);
  return w.settings.on_reload_requested && w.settings.on_reload_requested(WindowHandle(label, weak_from_this()));
}

bool FakeBackend::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

Result<void> FakeBackend::create_window(WindowSettings settings) {
  if (refuse_windows) return fail(*refuse_windows);
  const std::string label = settings.label;
  FakeWindow w;
  w.title = settings.title;
  w.native.label = label;
  w.native.print_script = print_script;
  created_order.push_back(label);
  w.geometry.width = static_cast<std::uint32_t>(settings.inner_size.width);
  w.geometry.height = static_cast<std::uint32_t>(settings.inner_size.height);
  if (settings.position) {
    w.geometry.x = static_cast<std::int32_t>(settings.position->x);
    w.geometry.y = static_cast<std::int32_t>(settings.position->y);
  }
  w.geometry.visible = settings.visible;
  w.geometry.decorated = settings.decorations;
  w.settings = std::move(settings);
  windows[label] = std::move(w);
  notify(WindowEvent::Ready, label);
  if (on_window_created) on_window_created(label);
  return {};
}

bool FakeBackend::has_window(const std::string& label) const {
  auto it = windows.find(label);
  return it != windows.end() && !it->second.closed;
}

Result<void> FakeBackend::close_window(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end() || it->second.closed) return fail(window_not_found(label));
  notify(WindowEvent::CloseRequested, label);
  it->second.closed = true;
  notify(WindowEvent::Destroyed, label);
  forget_hooks_of_closed_windows();
  return {};
}

void FakeBackend::add_window_observer(WindowObserver observer) { observers_.push_back(std::move(observer)); }

Result<void> FakeBackend::launch_detached(const std::string& program, const std::vector<std::string>& arguments) {
  if (refuse_launch) return fail(*refuse_launch);
  std::vector<std::string> line{program};
  line.insert(line.end(), arguments.begin(), arguments.end());
  launches.push_back(std::move(line));
  return {};
}

void FakeBackend::notify(WindowEvent event, const std::string& label) {
  for (const auto& observer : observers_) observer(event, label);
}

Result<WindowGeometry> FakeBackend::window_geometry(const std::string& label) {
  if (!has_window(label)) return fail(window_not_found(label));
  return windows.at(label).geometry;
}

Result<void> FakeBackend::set_window_geometry(const std::string& label, const WindowGeometry& g,
                                              std::uint32_t properties) {
  if (!has_window(label)) return fail(window_not_found(label));
  geometry_changes.emplace_back(label, g, properties);
  WindowGeometry& now = windows.at(label).geometry;
  if ((properties & STATE_SIZE) != 0) {
    now.width = g.width;
    now.height = g.height;
  }
  if ((properties & STATE_POSITION) != 0) {
    now.x = g.x;
    now.y = g.y;
  }
  if ((properties & STATE_MAXIMIZED) != 0) now.maximized = g.maximized;
  if ((properties & STATE_VISIBLE) != 0) now.visible = g.visible;
  if ((properties & STATE_DECORATIONS) != 0) now.decorated = g.decorated;
  if ((properties & STATE_FULLSCREEN) != 0) now.fullscreen = g.fullscreen;
  return {};
}

void FakeBackend::change_window(const std::string& label, const WindowGeometry& now) {
  windows.at(label).geometry = now;
  notify(WindowEvent::Changed, label);
}

// A real backend drops a closed window with its hooks; the double keeps the window for tests
// to look at, but not the hooks, which hold the application (and so this backend) alive.
void FakeBackend::forget_hooks_of_closed_windows() {
  for (auto& [label, w] : windows) {
    if (!w.closed) continue;
    w.settings.on_new_window = nullptr;
    w.settings.on_title_changed = nullptr;
    w.settings.on_page_load = nullptr;
    w.settings.on_web_process_ended = nullptr;
    w.settings.on_requested_features = nullptr;
    w.settings.on_load_failed = nullptr;
    w.settings.on_reload_requested = nullptr;
  }
}

Result<void> FakeBackend::set_window_title(const std::string& label, const std::string& title) {
  auto it = windows.find(label);
  if (it == windows.end() || it->second.closed) return fail(window_not_found(label));
  it->second.title = title;
  return {};
}

void FakeBackend::with_native_webview(const std::string& label, const NativeWebViewAction& action) {
  auto it = windows.find(label);
  if (it == windows.end() || it->second.closed) {
    action(fail(WINDOW_GONE));
    return;
  }
  if (on_webview_action) on_webview_action(it->second.native);
  action(&it->second.native);
}

void FakeBackend::pump() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

bool FakeBackend::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (!queued_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) {
      lock.unlock();
      pump();
      return done();
    }
  }
}

void FakeBackend::fire_page_load(const std::string& label, PageLoadEvent::Kind kind, const std::string& url,
                                 bool failed) {
  auto& w = windows.at(label);
  if (w.closed) return;
  if (w.settings.on_page_load) w.settings.on_page_load(WindowHandle(label, weak_from_this()), {kind, url, failed});
}

void FakeBackend::fire_navigation_refused(const std::string& label, const std::string& url) {
  auto& w = windows.at(label);
  if (w.closed || !w.settings.on_navigation_refused) return;
  w.settings.on_navigation_refused(WindowHandle(label, weak_from_this()), url);
}

void FakeBackend::fire_title(const std::string& label, const std::string& title) {
  auto& w = windows.at(label);
  if (w.settings.on_title_changed) w.settings.on_title_changed(WindowHandle(label, weak_from_this()), title);
}

NewWindowAnswer FakeBackend::fire_new_window(const std::string& label, NewWindowRequest request) {
  auto& w = windows.at(label);
  if (!w.settings.on_new_window) return NewWindowDeny{};
  return w.settings.on_new_window(request);
}

SchemeResponse FakeBackend::request_scheme(const std::string& scheme, const SchemeRequest& request) {
  return schemes.at(scheme)(request);
}

}  // namespace quorvane::testing

namespace quorvane::platform {
// Unit tests never reach a real toolkit: the library's default backend is the fake.
std::shared_ptr<ShellBackend> make_default_backend() { return std::make_shared<testing::FakeBackend>(); }

std::unique_ptr<PrintAdapter> make_print_adapter(NativeWebView& web_view) {
  return testing::make_scripted_adapter(web_view.print_script);
}
}  // namespace quorvane::platform
