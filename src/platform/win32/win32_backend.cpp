// The Windows shell backend as far as it exists without a web view: it opens URLs with the
// desktop's default handlers, loads the default window icon and finds the WebView2 runtime
// (without one, the start fails saying what to install); its start fails with a clear message
// until the WebView2 web view joins it, so that starting the application ends on the fatal
// start-up path.
#include <windows.h>

#include "platform/print/print.h"
#include "platform/process/installer_launch.h"
#include "platform/shell/shell.h"
#include "platform/win32/webview2/runtime_loader.h"
#include "platform/win32/win32_backend.h"
#include "platform/win32/window_icon.h"

namespace quorvane::platform {

namespace {

constexpr const char* NO_WEB_VIEW = "this build has no web view: the WebView2 shell backend is not built yet";

class Win32ShellBackend final : public ShellBackend {
 public:
  Result<void> start(const BackendOptions&) override {
    if (auto icon = win32::load_default_window_icon(); !icon) icon_problem_ = icon.error();
    if (auto runtime = webview2::find_runtime(webview2::machine_facts()); !runtime) return fail(runtime.error());
    return fail(NO_WEB_VIEW);
  }
  Result<void> register_uri_scheme(const std::string&, SchemeHandler) override { return {}; }
  std::optional<std::string> window_icon_problem() const override { return icon_problem_; }
  void set_page_call_handler(PageCallHandler) override {}
  void add_page_script(const std::string&) override {}
  bool send_channel_message(const std::string&, std::uint64_t, std::uint64_t, const nlohmann::json&) override {
    return false;
  }
  // The URL is the file to open, whole and alone: no command line is built from it.
  Result<void> open_with_default_handler(const std::string& url) override { return shell_open(url, ""); }
  void run_event_loop() override {}
  bool post_to_ui(std::function<void()>) override { return false; }
  void post_to_ui_after(std::chrono::milliseconds, std::function<void()>) override {}
  bool on_ui_thread() const override { return true; }
  Result<void> create_window(WindowSettings) override { return fail(NO_WEB_VIEW); }
  bool has_window(const std::string&) const override { return false; }
  Result<void> close_window(const std::string&) override { return fail(NO_WEB_VIEW); }
  Result<void> set_window_title(const std::string&, const std::string&) override { return fail(NO_WEB_VIEW); }
  void with_native_webview(const std::string&, const NativeWebViewAction&) override {}
  Result<void> window_action(const std::string&, WindowAction) override { return fail(NO_WEB_VIEW); }
  Result<WindowState> window_state(const std::string&) override { return fail(NO_WEB_VIEW); }
  Result<void> load_url(const std::string&, const std::string&) override { return fail(NO_WEB_VIEW); }
  // Installers start through shell_open (installer_launch.h), with their own command lines.
  Result<void> launch_detached(const std::string&, const std::vector<std::string>&) override {
    return fail("programs are started through the shell's open action on Windows");
  }
  void exit_process(int code) override { ExitProcess(static_cast<UINT>(code)); }
  void add_window_observer(WindowObserver) override {}
  Result<WindowGeometry> window_geometry(const std::string&) override { return fail(NO_WEB_VIEW); }
  Result<void> set_window_geometry(const std::string&, const WindowGeometry&, std::uint32_t) override {
    return fail(NO_WEB_VIEW);
  }
  std::vector<MonitorArea> monitors() override { return {}; }

 private:
  std::optional<std::string> icon_problem_;
};

// No window has a web view yet, so there is nothing to print from.
class NoWebViewPrintAdapter final : public PrintAdapter {
 public:
  Result<void> web_view() override { return fail(NO_WEB_VIEW); }
  Result<PrintingWebView*> printing_web_view() override { return fail(NO_WEB_VIEW); }
  Result<PrintEnvironment*> print_environment() override { return fail(NO_WEB_VIEW); }
};

}  // namespace

std::unique_ptr<PrintAdapter> win32::make_win32_print_adapter(NativeWebView&) {
  return std::make_unique<NoWebViewPrintAdapter>();
}

std::shared_ptr<ShellBackend> win32::make_win32_backend() { return std::make_shared<Win32ShellBackend>(); }

}  // namespace quorvane::platform
