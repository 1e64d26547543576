// The real shell on the real backend, with faults that end-to-end tests switch on by argument
// (the product itself takes no arguments):
//   quorvane-test-shell --refuse-windows       every window creation fails
//   quorvane-test-shell --main-label NAME      the main window is created under another label
//   quorvane-test-shell --time-calls FILE N    writes the arrival times (µs) of the first N page calls
//   quorvane-test-shell --record-launches FILE  programs the shell would start are written to FILE
//                                               (program and arguments, a line each) instead
//   quorvane-test-shell --print-wait MS        a print's caller waits MS instead of 30 s
//   quorvane-test-shell --retry-delays MS,...  the waits between tries of an unreachable site
//   quorvane-test-shell --distrust-loopback    certificates of loopback hosts are checked as a
//                                               release build checks them
//   quorvane-test-shell --install-with PROGRAM  an update installs through PROGRAM in place of pkexec
//   quorvane-test-shell --package NAME         updates are held when the package NAME is (in place of
//                                               the application's own, which a test may be holding)
//   quorvane-test-shell --stand-in-capture-devices  the engine offers made-up cameras and microphones
//   quorvane-test-shell --download-free-space-margin BYTES  downloads leave BYTES free on their disk
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib.h"
#include "platform/shell/shell.h"

namespace {

using namespace quorvane;
using namespace quorvane::platform;

// Passes everything to the real backend, except what a fault replaces.
class FaultyBackend final : public ShellBackend {
 public:
  explicit FaultyBackend(std::shared_ptr<ShellBackend> inner) : inner_(std::move(inner)) {}
  bool refuse_windows = false;
  std::string main_label;
  std::string launch_record;
  std::string timing_file;
  std::size_t timing_count = 0;
  std::vector<long long> arrivals;

  bool distrust_loopback = false;
  bool stand_in_capture_devices = false;
  std::optional<std::uint64_t> download_free_space_margin;

  Result<void> start(const BackendOptions& o) override {
    BackendOptions options = o;
    if (distrust_loopback) options.trust_loopback_certificates = false;
    if (stand_in_capture_devices) options.stand_in_capture_devices = true;
    if (download_free_space_margin) options.download_free_space_margin = *download_free_space_margin;
    return inner_->start(options);
  }
  Result<void> register_uri_scheme(const std::string& s, SchemeHandler h) override {
    return inner_->register_uri_scheme(s, std::move(h));
  }
  void set_page_call_handler(PageCallHandler h) override {
    if (timing_file.empty()) {
      inner_->set_page_call_handler(std::move(h));
      return;
    }
    inner_->set_page_call_handler([this, h = std::move(h)](PageCall call, CommandResolver resolver) {
      arrivals.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
      if (arrivals.size() == timing_count) {
        std::ofstream out(timing_file);
        for (auto t : arrivals) out << t << "\n";
      }
      h(std::move(call), std::move(resolver));
    });
  }
  void add_page_script(const std::string& s) override { inner_->add_page_script(s); }
  Result<InstanceClaim> claim_instance(const std::string& id, std::function<void()> again) override {
    return inner_->claim_instance(id, std::move(again));
  }
  Result<void> reach_running_copy(const std::string& id, std::chrono::milliseconds deadline) override {
    return inner_->reach_running_copy(id, deadline);
  }
  void release_instance() override { inner_->release_instance(); }
  std::optional<std::string> window_icon_problem() const override { return inner_->window_icon_problem(); }
  std::string description() const override { return inner_->description(); }
  void set_permission_policy(PermissionPolicy p) override { inner_->set_permission_policy(std::move(p)); }
  void set_download_opener(FileOpener o) override { inner_->set_download_opener(std::move(o)); }
  bool send_channel_message(const std::string& l, std::uint64_t p, std::uint64_t c, const nlohmann::json& m) override {
    return inner_->send_channel_message(l, p, c, m);
  }
  Result<void> open_with_default_handler(const std::string& u) override { return inner_->open_with_default_handler(u); }
  Result<void> window_action(const std::string& l, WindowAction a) override { return inner_->window_action(l, a); }
  Result<WindowState> window_state(const std::string& l) override { return inner_->window_state(l); }
  void run_event_loop() override { inner_->run_event_loop(); }
  void set_session_end_handler(std::function<void()> h) override { inner_->set_session_end_handler(std::move(h)); }
  bool post_to_ui(std::function<void()> t) override { return inner_->post_to_ui(std::move(t)); }
  void post_to_ui_after(std::chrono::milliseconds d, std::function<void()> t) override {
    inner_->post_to_ui_after(d, std::move(t));
  }
  void add_network_observer(std::function<bool()> o) override { inner_->add_network_observer(std::move(o)); }
  void keep_engine_group_ready(const std::string& g) override { inner_->keep_engine_group_ready(g); }
  bool on_ui_thread() const override { return inner_->on_ui_thread(); }
  Result<void> create_window(WindowSettings s) override {
    if (refuse_windows) return fail("window creation refused by the test shell");
    if (!main_label.empty() && s.label == "main") s.label = main_label;
    return inner_->create_window(std::move(s));
  }
  bool has_window(const std::string& l) const override { return inner_->has_window(l); }
  Result<void> close_window(const std::string& l) override { return inner_->close_window(l); }
  Result<void> set_window_title(const std::string& l, const std::string& t) override {
    return inner_->set_window_title(l, t);
  }
  void with_native_webview(const std::string& l, const NativeWebViewAction& a) override {
    inner_->with_native_webview(l, a);
  }
  void add_window_observer(WindowObserver o) override { inner_->add_window_observer(std::move(o)); }
  Result<WindowGeometry> window_geometry(const std::string& l) override { return inner_->window_geometry(l); }
  Result<void> set_window_geometry(const std::string& l, const WindowGeometry& g, std::uint32_t p) override {
    return inner_->set_window_geometry(l, g, p);
  }
  std::vector<MonitorArea> monitors() override { return inner_->monitors(); }
  Result<void> launch_detached(const std::string& program, const std::vector<std::string>& arguments) override {
    if (launch_record.empty()) return inner_->launch_detached(program, arguments);
    // A recorder in place of the installer: one line per argument, program first.
    std::ofstream out(launch_record, std::ios::app);
    out << program << "\n";
    for (const auto& a : arguments) out << a << "\n";
    return {};
  }
  void exit_process(int code) override { inner_->exit_process(code); }
  Result<void> load_url(const std::string& l, const std::string& u) override { return inner_->load_url(l, u); }

 private:
  std::shared_ptr<ShellBackend> inner_;
};

}  // namespace

int main(int argc, char** argv) {
  auto backend = std::make_shared<FaultyBackend>(make_default_backend());
  long print_wait_ms = 0;
  std::string authoriser;
  std::string package;
  std::vector<std::chrono::milliseconds> retry_delays;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--distrust-loopback") == 0) backend->distrust_loopback = true;
    if (std::strcmp(argv[i], "--print-wait") == 0 && i + 1 < argc) print_wait_ms = std::atol(argv[++i]);
    if (std::strcmp(argv[i], "--install-with") == 0 && i + 1 < argc) authoriser = argv[++i];
    if (std::strcmp(argv[i], "--package") == 0 && i + 1 < argc) package = argv[++i];
    if (std::strcmp(argv[i], "--retry-delays") == 0 && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) retry_delays.emplace_back(std::stol(item));
    }
    if (std::strcmp(argv[i], "--refuse-windows") == 0) backend->refuse_windows = true;
    if (std::strcmp(argv[i], "--stand-in-capture-devices") == 0) backend->stand_in_capture_devices = true;
    if (std::strcmp(argv[i], "--download-free-space-margin") == 0 && i + 1 < argc) {
      backend->download_free_space_margin = std::strtoull(argv[++i], nullptr, 10);
    }
    if (std::strcmp(argv[i], "--main-label") == 0 && i + 1 < argc) backend->main_label = argv[++i];
    if (std::strcmp(argv[i], "--record-launches") == 0 && i + 1 < argc) backend->launch_record = argv[++i];
    if (std::strcmp(argv[i], "--time-calls") == 0 && i + 2 < argc) {
      backend->timing_file = argv[++i];
      backend->timing_count = static_cast<std::size_t>(std::atoi(argv[++i]));
    }
  }
  run_application(backend, [&](config::AppContext& context) {
    if (print_wait_ms > 0) context.print_timings.result_wait = std::chrono::milliseconds(print_wait_ms);
    if (!retry_delays.empty()) context.retry_timings.site_retry_delays = retry_delays;
    if (!authoriser.empty()) context.install_programs.authoriser = authoriser;
    if (!package.empty()) context.install_programs.package = package;
  });
  return 0;
}
