// Tells whether a top-level window can be made in this Wine prefix now: exit status 0 if so, 1
// if not. Wine starts a prefix's desktop with the first program that shows a window; a program
// whose first window came while the desktop could not start yet never gets one (its later
// tries fail the same way), so scripts/test-windows.sh asks anew, in a new process each time,
// until the desktop is up — before ctest runs anything that opens a window.
#include <windows.h>

#include <cstdio>

int main() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW description{};
  description.lpfnWndProc = DefWindowProcW;
  description.hInstance = instance;
  description.lpszClassName = L"QuorvaneDesktopProbe";
  RegisterClassW(&description);
  HWND window = CreateWindowExW(0, L"QuorvaneDesktopProbe", L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                100, 100, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "wait_for_desktop: no window yet (error %lu)\n", GetLastError());
    return 1;
  }
  DestroyWindow(window);
  return 0;
}
