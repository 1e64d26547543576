#include "books.h"

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace quorvane::stand_in {

namespace {

constexpr UINT RUN_TASK = WM_APP + 1;

struct Books {
  std::mutex mutex;
  std::map<const void*, std::string> live;
  std::vector<std::string> violations;
  DWORD ui_thread = 0;
};

Books& books() {
  static Books* instance = new Books;  // lives to the end of the process: objects die late
  return *instance;
}

LRESULT CALLBACK task_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == RUN_TASK) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// This copy of the DLL (tests load several, from different folders): its window class is its own.
HINSTANCE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&task_window), &module);
  return module;
}

namespace {

HWND task_target() {
  static const ATOM window_class = [] {
    WNDCLASSW description{};
    description.lpfnWndProc = task_window;
    description.hInstance = this_module();
    description.lpszClassName = L"QuorvaneStandInRuntime";
    return RegisterClassW(&description);
  }();
  thread_local HWND window = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(window_class)), L"",
                                             0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, this_module(), nullptr);
  return window;
}

}  // namespace

void record(const nlohmann::json& entry) {
  wchar_t target[MAX_PATH * 4] = {};
  if (GetEnvironmentVariableW(L"QUORVANE_STAND_IN_RECORD", target, MAX_PATH * 4) == 0) return;
  std::lock_guard lock(books().mutex);
  std::ofstream(target, std::ios::binary | std::ios::app) << entry.dump() << "\n";
}

void violation(const std::string& what) {
  {
    std::lock_guard lock(books().mutex);
    books().violations.push_back(what);
  }
  record({{"violation", what}});
}

void set_ui_thread(DWORD thread) {
  std::lock_guard lock(books().mutex);
  books().ui_thread = thread;
}

void on_ui_thread(const char* method) {
  DWORD expected = 0;
  {
    std::lock_guard lock(books().mutex);
    expected = books().ui_thread;
  }
  if (expected != 0 && GetCurrentThreadId() != expected) {
    violation(std::string(method) + " called from thread " + std::to_string(GetCurrentThreadId()) +
              ", not the UI thread " + std::to_string(expected));
  }
}

void object_born(const void* object, const char* kind) {
  std::lock_guard lock(books().mutex);
  books().live[object] = kind;
}

void object_gone(const void* object) {
  std::lock_guard lock(books().mutex);
  books().live.erase(object);
}

nlohmann::json report() {
  std::lock_guard lock(books().mutex);
  nlohmann::json live = nlohmann::json::array();
  for (const auto& [object, kind] : books().live) live.push_back(kind);
  return {{"live", live}, {"violations", books().violations}};
}

void post(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  if (!PostMessageW(task_target(), RUN_TASK, 0, reinterpret_cast<LPARAM>(owned))) {
    delete owned;
    violation("the stand-in could not post to the UI thread's message loop");
  }
}

}  // namespace quorvane::stand_in
