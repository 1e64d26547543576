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
