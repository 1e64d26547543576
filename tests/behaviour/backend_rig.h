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

// One page call a page makes, awaiting its answer before the next.
struct PageCallStep {
  std::string key;
  nlohmann::json args = nlohmann::json::object();
};

class BackendRig {
 public:
  virtual ~BackendRig() = default;
  // The backend, started, with whatever the rig's pages need registered.
  virtual std::shared_ptr<platform::ShellBackend> start_backend(const std::string& app_id) = 0;
  // A page that makes `calls` in turn, then sets its title to one beginning with "done".
  virtual platform::WindowContent page(const std::string& name, const std::vector<PageCallStep>& calls) = 0;
  // The URL a page call of that page names as its document.
  virtual std::string page_url(const std::string& name) const = 0;
  // What the page was answered, in order, as {"ok": bool, "value": ...}, once its title said done.
  virtual nlohmann::json answers(const std::string& name, const std::vector<std::string>& titles) = 0;
};

std::unique_ptr<BackendRig> make_rig(const std::filesystem::path& work);

}  // namespace quorvane::behaviour
