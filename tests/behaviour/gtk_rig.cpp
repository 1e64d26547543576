// The behaviour suite's rig for the GTK backend: pages are HTML served by the backend's own
// scheme, run by WebKitGTK; pages that need a secure origin (permission requests, which the
// engine refuses a page of the shell's own scheme before asking) come from a TLS server of the
// rig's own on loopback, on a port the system picks. The test program runs on an Xvfb of its
// own, on a display number the server chooses itself, with the engine's folders inside the
// test's own folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libsoup/soup.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "behaviour/backend_rig.h"
#include "behaviour/private_cups.h"
#include "platform/gtk/gtk_backend.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace quorvane::behaviour {
namespace {

constexpr const char* SCHEME = "quorprint";

class GtkRig final : public BackendRig {
 public:
  explicit GtkRig(std::filesystem::path work) : work_(std::move(work)) {}
  ~GtkRig() override {
    if (server_ != nullptr) {
      soup_server_disconnect(server_);
      g_object_unref(server_);
    }
  }

  std::shared_ptr<platform::ShellBackend> start_backend(const std::string& app_id) override {
    auto backend = platform::make_default_backend();
    platform::BackendOptions options;
    options.app_id = app_id;
    options.app_name = "Behaviour";
    // The rig's TLS server presents the build's self-signed loopback certificate.
    options.trust_loopback_certificates = true;
    options.stand_in_capture_devices = true;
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

  // WebKit ends a page's process on request, as the system does when memory runs out. Keys are
  // given to the window as the display's events are, through GTK's own dispatch.
  void page_done(platform::ShellBackend& backend, const std::string& label, const std::string& name) override {
    if (const auto held = holding_f5_.find(name); held != holding_f5_.end()) {
      const int presses = 1 + held->second;
      // Out of the engine's signal that said done, as a key would come.
      backend.post_to_ui([&backend, label, presses] {
        backend.with_native_webview(label, [presses](Result<platform::NativeWebView*> native) {
          if (native) hold_key((*native)->window, GDK_KEY_F5, presses);
        });
      });
    }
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
      if (it->rfind("answered:", 0) == 0) return nlohmann::json::parse(it->substr(9), nullptr, false);
    }
    return nullptr;
  }

  platform::WindowContent camera_page(const std::string& name, const std::vector<Asker>& askers) override {
    nlohmann::json steps = nlohmann::json::array();
    for (auto asker : askers) {
      steps.push_back(asker == Asker::TopDocument        ? ""
                      : asker == Asker::FrameOfItsOrigin ? secure_origin("127.0.0.1") + "/permissions/frame"
                                                         : secure_origin("localhost") + "/permissions/frame");
    }
    (*pages_)["/permissions/" + name] = R"(<!doctype html><meta charset="utf-8"><title>start</title><body><script>)" +
                                        std::string(ASK_CAMERA) + R"(
const inFrame = (src) => new Promise((resolve) => {
  const frame = document.createElement('iframe');
  frame.allow = 'camera';
  window.addEventListener('message', function heard(event) {
    if (event.source !== frame.contentWindow) return;
    window.removeEventListener('message', heard);
    frame.remove();
    resolve(event.data);
  });
  frame.src = src;
  document.body.appendChild(frame);
});
(async () => {
  const outcomes = [];
  for (const frame of )" + steps.dump() + R"() outcomes.push(frame ? await inFrame(frame) : await askCamera());
  document.title = 'done:' + JSON.stringify(outcomes);
})();
</script>)";
    (*pages_)["/permissions/frame"] = R"(<!doctype html><meta charset="utf-8"><script>)" + std::string(ASK_CAMERA) +
                                      R"(
askCamera().then((outcome) => parent.postMessage(outcome, '*'));
</script>)";
    return platform::WindowContent::external(camera_page_url(name));
  }

  std::string camera_page_url(const std::string& name) const override {
    return secure_origin("127.0.0.1") + "/permissions/" + name;
  }

  std::vector<std::string> camera_outcomes(const std::string& name, const std::vector<std::string>& titles) override {
    std::vector<std::string> out;
    const auto seen = answers(name, titles);
    if (!seen.is_array()) return out;
    for (const auto& outcome : seen) out.push_back(outcome == "granted" ? "allowed" : "refused");
    return out;
  }

  bool shell_asks() const override { return true; }

  // The shell's question is a message dialog over the window that asks.
  std::vector<std::string> answer_questions(bool allow) override {
    std::vector<GtkDialog*> dialogs;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
        dialogs.push_back(GTK_DIALOG(item->data));
      }
    }
    g_list_free(toplevels);
    std::vector<std::string> texts;
    for (auto* dialog : dialogs) {
      const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
      texts.emplace_back(title != nullptr ? title : "");
      gtk_dialog_response(dialog, allow ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_REJECT);
    }
    return texts;
  }

  std::unique_ptr<platform::PrintAdapter> print_adapter(platform::NativeWebView& native) override {
    return platform::make_print_adapter(native);
  }

  // A CUPS of the case's own, without a printer.
  void without_default_printer() override {
    if (!cups_) cups_ = std::make_unique<PrivateCups>(work_ / "cups");
  }

  std::string with_working_printer() override {
    without_default_printer();
    return cups_->add_printer();
  }

  platform::WindowContent page_calling_then_ending(const std::string& name, const std::string& key) override {
    ending_.insert(name);
    (*pages_)["/behaviour/" + name] = R"(<!doctype html><meta charset="utf-8"><title>start</title><script>
const answers = [];
const heard = (ok) => (value) => {
  answers.push({ ok, value });
  document.title = 'answered:' + JSON.stringify(answers);
};
window.quorvane.invoke()" + nlohmann::json(key).dump() + R"(, {}).then(heard(true), heard(false));
document.title = 'done';
</script>)";
    return platform::WindowContent::own_scheme(page_url(name));
  }

  platform::WindowContent page_holding_f5(const std::string& name, int repeats) override {
    holding_f5_[name] = repeats;
    return page(name, {}, false);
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
  // How a document asks for the camera, and what it makes of the answer.
  static constexpr const char* ASK_CAMERA = R"(
const askCamera = async () => {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ video: true });
    stream.getTracks().forEach((track) => track.stop());
    return 'granted';
  } catch (error) {
    return 'refused: ' + error.name;
  }
};)";

  // "https://<host>:<port>" of the rig's TLS server, started on first use; 127.0.0.1 and
  // localhost are two origins of the one server.
  std::string secure_origin(const std::string& host) const {
    if (server_ == nullptr) start_server();
    return "https://" + host + ":" + std::to_string(port_);
  }

  void start_server() const {
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_files(QUORVANE_LOOPBACK_CERT, QUORVANE_LOOPBACK_KEY, &error);
    if (certificate == nullptr) {
      ADD_FAILURE() << "the loopback certificate was not read: " << error->message;
      g_error_free(error);
      return;
    }
    server_ = soup_server_new("tls-certificate", certificate, nullptr);
    g_object_unref(certificate);
    soup_server_add_handler(
        server_, nullptr,
        +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
          const auto& pages = *static_cast<std::map<std::string, std::string>*>(data);
          const auto page = pages.find(path);
          if (page == pages.end()) {
            soup_server_message_set_status(message, 404, nullptr);
            return;
          }
          soup_server_message_set_status(message, 200, nullptr);
          soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY,
                                           page->second.data(), page->second.size());
        },
        pages_.get(), nullptr);
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_HTTPS, &error)) {
      ADD_FAILURE() << "the loopback server did not start: " << error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris != nullptr) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }

  // Presses `keyval` in `window` `presses` times, then releases it: a key held down, whose
  // presses after the first are its repeats.
  static void hold_key(GtkWindow* window, guint keyval, int presses) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface == nullptr) {
      ADD_FAILURE() << "the window is not on the display";
      return;
    }
    GdkDisplay* display = gdk_window_get_display(surface);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 keycode = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
      keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    auto send = [&](GdkEventType type) {
      GdkEvent* event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(surface));
      event->key.send_event = TRUE;
      event->key.time = GDK_CURRENT_TIME;
      event->key.keyval = keyval;
      event->key.hardware_keycode = keycode;
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
      gtk_main_do_event(event);
      gdk_event_free(event);
    };
    for (int press = 0; press < presses; ++press) send(GDK_KEY_PRESS);
    send(GDK_KEY_RELEASE);
  }

  mutable SoupServer* server_ = nullptr;
  mutable int port_ = 0;
  std::unique_ptr<PrivateCups> cups_;
  std::map<std::string, int> holding_f5_;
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
