#include "platform/win32/win32_shell.h"

#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>
#include <string>

#include "platform/process/installer_launch.h"
#include "platform/url/url.h"
#include "platform/win32/win32_backend.h"
#include "platform/win32_text/win32_text.h"
#include "platform/win32/webview2/runtime_loader.h"
#include "platform/win32/window_icon.h"
#include "platform/bridge/page_relay.h"

namespace quorvane::platform::win32 {

namespace {

constexpr const wchar_t* TASK_WINDOW_CLASS = L"QuorvaneTasks";
constexpr UINT TASKS_WAITING = WM_APP + 1;
constexpr UINT STARTED_AGAIN = WM_APP + 2;
// How long a second start looks for the running copy's task window: that copy may have taken
// the mutex a moment ago and not made its window yet.
constexpr DWORD RUNNING_COPY_WAIT_MS = 10000;

}  // namespace

Win32ShellBackend::Win32ShellBackend() = default;

Win32ShellBackend::~Win32ShellBackend() {
  if (task_window_ != nullptr) DestroyWindow(task_window_);
  release_instance();
}

// A named mutex in the session, Local\<appId>: the first start creates it; a later one
// finds it, hands the running copy the right to come to the foreground (this process, just
// started by the person, has it) and posts the copy's task window STARTED_AGAIN.
Result<InstanceClaim> Win32ShellBackend::claim_instance(const std::string& app_id,
                                                        std::function<void()> on_started_again) {
  if (app_id.empty() || app_id.find('\\') != std::string::npos) return fail("not a valid application id: " + app_id);
  on_started_again_ = std::move(on_started_again);
  const std::wstring name = L"Local\\" + wide(app_id);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return fail("cannot create the mutex " + app_id + ": " + last_error_text());
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    instance_mutex_ = mutex;
    return InstanceClaim::Only;
  }
  CloseHandle(mutex);
  const std::wstring title = wide(app_id);
  const DWORD started = GetTickCount();
  HWND running = nullptr;
  while ((running = FindWindowExW(HWND_MESSAGE, nullptr, TASK_WINDOW_CLASS, title.c_str())) == nullptr &&
         GetTickCount() - started < RUNNING_COPY_WAIT_MS) {
    Sleep(50);
  }
  if (running != nullptr) {
    DWORD process = 0;
    GetWindowThreadProcessId(running, &process);
    if (process != 0) AllowSetForegroundWindow(process);
    PostMessageW(running, STARTED_AGAIN, 0, 0);
  }
  // Found or not, the other copy holds the name: this one does not run beside it.
  return InstanceClaim::AnotherRuns;
}

// The running copy's task window answers STARTED_AGAIN from its message loop; a copy that
// hangs (SMTO_ABORTIFHUNG: no message taken for a while) or takes longer than the deadline has
// not been reached. A copy in another session (the same user's files, another desktop) has
// no task window this start can see.
Result<void> Win32ShellBackend::reach_running_copy(const std::string& app_id, std::chrono::milliseconds deadline) {
  const HWND running = FindWindowExW(HWND_MESSAGE, nullptr, TASK_WINDOW_CLASS, wide(app_id).c_str());
  if (running == nullptr) return fail("it has no window in this session");
  DWORD process = 0;
  GetWindowThreadProcessId(running, &process);
  if (process != 0) AllowSetForegroundWindow(process);
  const auto timeout = static_cast<UINT>(std::clamp<std::chrono::milliseconds::rep>(deadline.count(), 1, 60000));
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutW(running, STARTED_AGAIN, 0, 0, SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, timeout, &answer) == 0) {
    return fail("its window did not take the message");
  }
  return {};
}

void Win32ShellBackend::release_instance() {
  if (instance_mutex_ == nullptr) return;
  CloseHandle(instance_mutex_);
  instance_mutex_ = nullptr;
}

Result<void> Win32ShellBackend::start(const BackendOptions& options) {
  options_ = options;
  ui_thread_ = GetCurrentThreadId();
  // Sizes are the monitors' own pixels, scaled per monitor from logical ones.
  if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) SetProcessDPIAware();
  // The web view's objects live in a single-threaded apartment: this thread's.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) return fail("cannot start COM on the UI thread: " + error_text(static_cast<DWORD>(com)));
  com_initialised_ = true;

  // The task bar groups the windows with the installer's Start-menu shortcut, which carries the
  // same id (packaging/windows/installer.nsi.in); set before any window exists, and before the
  // runtime's group policies are read, which are named by it.
  //   https://learn.microsoft.com/en-us/windows/win32/shell/appids
  const bool own_app_id =
      !options.app_id.empty() && SUCCEEDED(SetCurrentProcessExplicitAppUserModelID(wide(options.app_id).c_str()));
  if (auto icon = load_default_window_icon(); !icon) icon_problem_ = icon.error();
  auto facts = webview2::machine_facts();
  if (own_app_id) facts.app_user_model_id = options.app_id;
  auto runtime = webview2::find_runtime(facts);
  if (!runtime) return fail(runtime.error());
  runtime_ = *runtime;

  WNDCLASSEXW tasks{};
  tasks.cbSize = sizeof(tasks);
  tasks.lpfnWndProc = &Win32ShellBackend::task_window_procedure;
  tasks.hInstance = GetModuleHandleW(nullptr);
  tasks.lpszClassName = TASK_WINDOW_CLASS;
  RegisterClassExW(&tasks);  // already registered by an earlier backend of this process: fine
  // Titled with the application id: a second start finds the running copy by it.
  task_window_ = CreateWindowExW(0, TASK_WINDOW_CLASS, wide(options.app_id).c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
  if (task_window_ == nullptr) return fail("cannot create the UI thread's task window: " + last_error_text());
  SetWindowLongPtrW(task_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  add_page_script(relay::PAGE_API);
  return {};
}

Result<void> Win32ShellBackend::register_uri_scheme(const std::string& scheme, SchemeHandler handler) {
  if (environment_state_ != EnvironmentState::NotAsked) {
    return fail("the scheme " + scheme + " comes too late: the web view's environment exists already");
  }
  own_schemes_.insert(scheme);
  schemes_[scheme] = std::move(handler);
  return {};
}

Result<void> Win32ShellBackend::open_with_default_handler(const std::string& url) {
  // The URL is the file to open, whole and alone: no command line is built from it. Handlers
  // get the parser's serialisation, never the page's text, with nothing left in it that their
  // own command line ("%1") could read as the end of the argument.
  auto parsed = Url::parse(url);
  if (!parsed) return fail("not a URL: " + parsed.error());
  return shell_open(href_for_other_programs(*parsed), "");
}

void Win32ShellBackend::run_event_loop() {
  loop_running_ = true;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  loop_running_ = false;
  std::lock_guard lock(tasks_mutex_);
  loop_ended_ = true;
  tasks_.clear();
}

bool Win32ShellBackend::post_to_ui(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    if (loop_ended_ || task_window_ == nullptr) return false;
    tasks_.push_back(std::move(task));
    if (tasks_.size() > 1) return true;  // a wake-up is on its way already
  }
  PostMessageW(task_window_, TASKS_WAITING, 0, 0);
  return true;
}

void Win32ShellBackend::post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> task) {
  const UINT_PTR id = next_timer_++;
  timers_.emplace(id, std::move(task));
  SetTimer(task_window_, id, static_cast<UINT>(std::max<std::int64_t>(USER_TIMER_MINIMUM, delay.count())), nullptr);
}

void Win32ShellBackend::run_posted_tasks() {
  std::deque<std::function<void()>> now;
  {
    std::lock_guard lock(tasks_mutex_);
    now.swap(tasks_);
  }
  // UI-thread work never lets an error escape into the message loop.
  for (auto& task : now) call_hook("UI-thread task", "", task);
}

void Win32ShellBackend::run_timer(UINT_PTR id) {
  KillTimer(task_window_, id);
  auto node = timers_.extract(id);
  if (!node.empty()) call_hook("UI-thread timer", "", node.mapped());
}

LRESULT CALLBACK Win32ShellBackend::task_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Win32ShellBackend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr && message == TASKS_WAITING) {
    self->run_posted_tasks();
    return 0;
  }
  if (self != nullptr && message == WM_TIMER) {
    self->run_timer(wparam);
    return 0;
  }
  if (self != nullptr && message == STARTED_AGAIN) {
    call_hook("started-again", "", self->on_started_again_);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void Win32ShellBackend::end_session() {
  auto handler = std::move(session_end_);
  session_end_ = nullptr;
  call_hook("session-end", "", handler);  // ends the process
  // No application to end (not yet built or already ending): stop the loop.
  if (loop_running_) PostQuitMessage(0);
}

void Win32ShellBackend::notify(WindowEvent event, const std::string& label) {
  for (const auto& observer : observers_) call_hook("window-observer", label, observer, event, label);
}

Result<void> Win32ShellBackend::launch_detached(const std::string&, const std::vector<std::string>&) {
  // Installers start through shell_open (installer_launch.h), with their own command lines.
  return fail("programs are started through the shell's open action on Windows");
}

void Win32ShellBackend::exit_process(int code) { ExitProcess(static_cast<UINT>(code)); }

std::shared_ptr<ShellBackend> make_win32_backend() { return std::make_shared<Win32ShellBackend>(); }

}  // namespace quorvane::platform::win32
