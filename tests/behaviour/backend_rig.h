// What the backend behaviour suite needs of the backend it runs against: a started backend and
// pages that make page calls, each written in the way its engine runs pages. The suite itself
// (backend_behaviour_test.cpp) is one source for every backend; each backend's rig is a file of
// its own beside it.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/print/print.h"
#include "platform/shell/shell.h"

namespace quorvane::behaviour {

// One step of a page: a page call (awaiting its answer before the next step), or, with `open`
// set, a window.open of that URL.
struct PageCallStep {
  std::string key;
  nlohmann::json args = nlohmann::json::object();
  std::string open;
};
inline PageCallStep call(std::string key, nlohmann::json args = nlohmann::json::object()) {
  return {std::move(key), std::move(args), {}};
}
inline PageCallStep open_window(std::string url) { return {{}, nlohmann::json::object(), std::move(url)}; }

// One download a page starts by script (no click): a file the page makes itself, or, with
// `other_origin`, a file of another origin's. `suggested_name` is the name the site suggests.
struct PageDownload {
  std::string suggested_name;
  std::string body;
  bool other_origin = false;
  // It never ends: under way until the test is over.
  bool endless = false;
};

class BackendRig {
 public:
  virtual ~BackendRig() = default;
  // The backend, started, with whatever the rig's pages need registered.
  virtual std::shared_ptr<platform::ShellBackend> start_backend(const std::string& app_id) = 0;
  // A page that takes `steps` in turn, then sets its title to one beginning with "done"; with
  // `then_ends_its_process`, the engine process of the page ends once the title has said so
  // (and the test has called page_done).
  virtual platform::WindowContent page(const std::string& name, const std::vector<PageCallStep>& steps,
                                       bool then_ends_its_process = false) = 0;
  // Called by the test once the page's title has said done.
  virtual void page_done(platform::ShellBackend& backend, const std::string& label, const std::string& name) = 0;
  // The URL a page call of that page names as its document.
  virtual std::string page_url(const std::string& name) const = 0;
  // What the page was answered, in order, as {"ok": bool, "value": ...}, once its title said done.
  virtual nlohmann::json answers(const std::string& name, const std::vector<std::string>& titles) = 0;

  // ---- permission requests ----
  // Who asks in a camera page: its top document, a frame of the top document's origin, or a
  // frame of another origin.
  enum class Asker { TopDocument, FrameOfItsOrigin, FrameOfAnotherOrigin };
  // A page of a secure origin where each asker in turn asks for the camera (waiting for the
  // last request to end), then sets its title to one beginning with "done".
  virtual platform::WindowContent camera_page(const std::string& name, const std::vector<Asker>& askers) = 0;
  // The URL of that page's top document.
  virtual std::string camera_page_url(const std::string& name) const = 0;
  // How each request of the page ended, in order, once its title said done: "allowed",
  // "refused", or "asked" (left to the engine's own question, which nobody here answers).
  virtual std::vector<std::string> camera_outcomes(const std::string& name, const std::vector<std::string>& titles) = 0;
  // Whether the shell puts its own question (and hears the answer) rather than the engine.
  virtual bool shell_asks() const = 0;
  // The questions put to the person since the last call, the shell's own answered with
  // `allow`; their texts. UI thread.
  virtual std::vector<std::string> answer_questions(bool allow) = 0;
  // The print adapter the backend makes of a window's web view.
  virtual std::unique_ptr<platform::PrintAdapter> print_adapter(platform::NativeWebView& native) = 0;
  // For the rest of the case the machine has no default printer (called before start_backend).
  virtual void without_default_printer() = 0;
  // For the rest of the case the machine's default printer takes jobs and prints them (called
  // before start_backend): its name, as a printed job names it.
  virtual std::string with_working_printer() = 0;
  // A page that calls `key` and, without waiting for the answer, says done (its title); answers()
  // has every answer it is given. Its engine process ends after its first load has said done (and
  // the test has called page_done); loaded again, it calls again and goes on.
  virtual platform::WindowContent page_calling_then_ending(const std::string& name, const std::string& key) = 0;
  // A page whose first load says done, and then has F5 held down in its window: pressed, repeated
  // `repeats` times, released (once the test has called page_done).
  virtual platform::WindowContent page_holding_f5(const std::string& name, int repeats) = 0;
  // The Download folder the backend was given: the test's own.
  virtual std::filesystem::path download_folder() const = 0;
  // Where the engine saves a download nobody placed: its own default folder.
  virtual std::filesystem::path engine_download_folder() const = 0;
  // A page of the site that starts `downloads` one after another, then sets its title to "done".
  virtual platform::WindowContent download_page(const std::string& name, const std::vector<PageDownload>& downloads) = 0;
  // Whether the engine has written, or is writing, the download saved as `file`.
  virtual bool written_or_being_written(const std::filesystem::path& file) const = 0;
};

std::unique_ptr<BackendRig> make_rig(const std::filesystem::path& work);

}  // namespace quorvane::behaviour
