// The behaviour suite's rig for the GTK backend: pages are HTML served by the backend's own
// scheme, run by WebKitGTK; the test program runs on an Xvfb of its own, on a display number the
// server chooses itself, with the engine's folders inside the test's own folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "behaviour/backend_rig.h"
#include "platform/gtk/gtk_backend.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace quorvane::behaviour {
namespace {

constexpr const char* SCHEME = "quorprint";

class GtkRig final : public BackendRig {
 public:
  explicit GtkRig(std::filesystem::path work) : work_(std::move(work)) {}

  std::shared_ptr<platform::ShellBackend> start_backend(const std::string& app_id) override {
    auto backend = platform::make_default_backend();
    platform::BackendOptions options;
    options.app_id = app_id;
    options.app_name = "Behaviour";
    options.download_folder = download_folder();
    if (auto started = backend->start(options); !started) {
      ADD_FAILURE() << "the backend did not start: " << started.error();
      return nullptr;
    }
    auto pages = pages_;
    if (auto registered = backend->register_uri_scheme(SCHEME, [pages](const platform::SchemeRequest& request) {
          const auto page = pages->find(request.path);
          if (page == pages->end()) return platform::SchemeResponse{404, "text/plain; charset=utf-8", "no page"};
          return platform::SchemeResponse{200, "text/html; charset=utf-8", page->second};
        });
        !registered) {
      ADD_FAILURE() << "the scheme was not registered: " << registered.error();
      return nullptr;
    }
    return backend;
  }

  platform::WindowContent page(const std::string& name, const std::vector<PageCallStep>& calls,
                               bool then_ends_its_process) override {
    nlohmann::json steps = nlohmann::json::array();
    for (const auto& call : calls) steps.push_back({{"key", call.key}, {"args", call.args}, {"open", call.open}});
    if (then_ends_its_process) ending_.insert(name);
    (*pages_)["/behaviour/" + name] = R"(<!doctype html><meta charset="utf-8"><title>start</title><script>
(async () => {
  const answers = [];
  for (const step of )" + steps.dump() + R"() {
    if (step.open) { window.open(step.open); continue; }
    try { answers.push({ ok: true, value: await window.quorvane.invoke(step.key, step.args) }); }
    catch (error) { answers.push({ ok: false, value: error }); }
  }
  document.title = 'done:' + JSON.stringify(answers);
})();
</script>)";
    return platform::WindowContent::own_scheme(page_url(name));
  }

  // WebKit ends a page's process on request, as the system does when memory runs out.
  void page_done(platform::ShellBackend& backend, const std::string& label, const std::string& name) override {
    if (!ending_.contains(name)) return;
    backend.with_native_webview(label, [](Result<platform::NativeWebView*> native) {
      if (native) webkit_web_view_terminate_web_process((*native)->view);
    });
  }

  std::string page_url(const std::string& name) const override {
    return std::string(SCHEME) + "://localhost/behaviour/" + name;
  }

  nlohmann::json answers(const std::string&, const std::vector<std::string>& titles) override {
    for (auto it = titles.rbegin(); it != titles.rend(); ++it) {
      if (it->rfind("done:", 0) == 0) return nlohmann::json::parse(it->substr(5), nullptr, false);
    }
    return nullptr;
  }

  std::filesystem::path download_folder() const override { return work_ / "Downloads"; }
  // WebKit writes a download under way next to its destination, under the name with ".wkdownload".
  bool written_or_being_written(const std::filesystem::path& file) const override {
    std::error_code error;
    return std::filesystem::exists(file, error) || std::filesystem::exists(file.string() + ".wkdownload", error);
  }
  // WebKit's own choice: the XDG Download folder, which this run's home has none of.
  std::filesystem::path engine_download_folder() const override {
    return std::filesystem::path(getenv("HOME")) / "Downloads";
  }

  // A page of a site on the loopback, whose own downloads are files it makes (blob: URLs of its
  // origin); another origin's are a link to a second site that answers with an attachment.
  platform::WindowContent download_page(const std::string& name, const std::vector<PageDownload>& downloads) override {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& d : downloads) {
      nlohmann::json item = {{"name", d.suggested_name}, {"body", d.body}};
      if (d.other_origin || d.endless) {
        const std::string path = "/files/" + name + "/" + std::to_string(items.size());
        testing::CannedResponse file(200, d.body, !d.endless);
        file.endless = d.endless;
        file.endless_pause = std::chrono::milliseconds(50);
        file.headers = {{"Content-Type", "application/octet-stream"},
                        {"Content-Disposition", "attachment; filename=\"" + d.suggested_name + "\""}};
        auto& site = d.other_origin ? other_site_ : site_;
        site.answer(path, file);
        item["url"] = site.origin() + path;
      }
      items.push_back(item);
    }
    testing::CannedResponse page(200, R"(<!doctype html><meta charset="utf-8"><title>start</title><body><script>
(async () => {
  for (const d of )" + items.dump() + R"() {
    const link = document.createElement('a');
    link.href = d.url || URL.createObjectURL(new Blob([d.body]));
    link.download = d.name;
    document.body.appendChild(link);
    link.click();
    await new Promise(done => setTimeout(done, 300));
  }
  document.title = 'done';
})();
</script>)");
    page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    site_.answer("/behaviour/" + name, page);
    return platform::WindowContent::external(site_.origin() + "/behaviour/" + name);
  }

 private:
  std::filesystem::path work_;
  testing::HttpTestServer site_;
  testing::HttpTestServer other_site_;
  std::set<std::string> ending_;
  std::shared_ptr<std::map<std::string, std::string>> pages_ = std::make_shared<std::map<std::string, std::string>>();
};

// An X server of the test program's own: Xvfb picks a free display number and writes it to the
// descriptor it was given, so no two programs ever ask for the same one.
class PrivateDisplay final : public ::testing::Environment {
 public:
  void SetUp() override {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    server_ = fork();
    ASSERT_GE(server_, 0);
    if (server_ == 0) {
      setpgid(0, 0);
      // The display ends with the test, however the test ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(pipe_fds[1], 3);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_fds[1]);
    char number[32] = {};
    std::size_t read_bytes = 0;
    while (read_bytes < sizeof(number) - 1) {
      const auto n = read(pipe_fds[0], number + read_bytes, sizeof(number) - 1 - read_bytes);
      if (n <= 0 || number[read_bytes + static_cast<std::size_t>(n) - 1] == '\n') {
        if (n > 0) read_bytes += static_cast<std::size_t>(n);
        break;
      }
      read_bytes += static_cast<std::size_t>(n);
    }
    close(pipe_fds[0]);
    ASSERT_GT(read_bytes, 0u) << "Xvfb did not start";
    std::string display = ":" + std::string(number, read_bytes);
    while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
    setenv("DISPLAY", display.c_str(), 1);
  }
  void TearDown() override {
    if (server_ > 0) {
      kill(-server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }

 private:
  pid_t server_ = -1;
};

}  // namespace

std::unique_ptr<BackendRig> make_rig(const std::filesystem::path& work) { return std::make_unique<GtkRig>(work); }

}  // namespace quorvane::behaviour

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Whatever the engine keeps per user stays in a folder of this run's own.
  static quorvane::testing::TempDir home{"quorvane-behaviour-home"};
  for (const auto* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    const auto folder = home.path() / name;
    std::filesystem::create_directories(folder);
    setenv(name, folder.c_str(), 1);
  }
  const auto runtime = home.path() / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("HOME", home.path().c_str(), 1);
  // No accessibility bus: its daemons would outlive the test.
  setenv("NO_AT_BRIDGE", "1", 1);
  ::testing::AddGlobalTestEnvironment(new quorvane::behaviour::PrivateDisplay);
  return RUN_ALL_TESTS();
}
