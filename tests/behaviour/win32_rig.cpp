// The behaviour suite's rig for the Win32 backend: pages are the stand-in runtime's scripted
// pages (tests/windows/stand_in_runtime), and what a page was answered is what the runtime
// recorded of the messages the backend posted to it.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "behaviour/backend_rig.h"
#include "platform/win32/win32_backend.h"
#include "windows/wine_paths.h"

namespace quorvane::behaviour {
namespace {

constexpr const char* SITE = "https://club.example/behaviour/";

class Win32Rig final : public BackendRig {
 public:
  explicit Win32Rig(std::filesystem::path work) : work_(std::move(work)) {
    const auto runtime = work_ / "runtime";
    std::filesystem::create_directories(runtime / "EBWebView" / "x64");
    std::filesystem::copy_file(windows::wine_path(QUORVANE_STAND_IN_RUNTIME),
                               runtime / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    windows::set_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtime);
    windows::set_variable(L"QUORVANE_STAND_IN_RECORD", record_);
    windows::set_variable(L"QUORVANE_STAND_IN_PAGES", pages_file_);
    windows::set_variable(L"QUORVANE_STAND_IN_DOWNLOADS", engine_download_folder());
  }
  ~Win32Rig() override {
    windows::set_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", {});
    windows::set_variable(L"QUORVANE_STAND_IN_RECORD", {});
    windows::set_variable(L"QUORVANE_STAND_IN_PAGES", {});
    windows::set_variable(L"QUORVANE_STAND_IN_DOWNLOADS", {});
  }

  std::shared_ptr<platform::ShellBackend> start_backend(const std::string& app_id) override {
    auto backend = platform::win32::make_win32_backend();
    platform::BackendOptions options;
    options.app_id = app_id;
    options.app_name = "Behaviour";
    options.download_folder = download_folder();
    if (auto started = backend->start(options); !started) {
      ADD_FAILURE() << "the backend did not start: " << started.error();
      return nullptr;
    }
    return backend;
  }

  platform::WindowContent page(const std::string& name, const std::vector<PageCallStep>& calls,
                               bool then_ends_its_process) override {
    nlohmann::json actions = nlohmann::json::array();
    for (const auto& call : calls) {
      if (!call.open.empty()) {
        actions.push_back({{"open", call.open}});
      } else {
        actions.push_back({{"call", {{"key", call.key}, {"args", call.args}}}});
      }
    }
    actions.push_back({{"title", "done"}});
    // The stand-in's page ends its process itself, as the next step of its script.
    if (then_ends_its_process) actions.push_back({{"crash", "render"}});
    pages_[page_url(name)] = actions;
    std::ofstream(pages_file_) << pages_.dump();
    return platform::WindowContent::external(page_url(name));
  }

  void page_done(platform::ShellBackend&, const std::string&, const std::string&) override {}

  std::string page_url(const std::string& name) const override { return SITE + name; }

  nlohmann::json answers(const std::string&, const std::vector<std::string>&) override {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& record : windows::read_json_lines(record_)) {
      if (record.value("call", "") != "PostWebMessageAsJson") continue;
      const auto& message = record["message"];
      if (message.value("quorvane", "") != "answer") continue;
      out.push_back({{"ok", message["ok"]}, {"value", message.value("value", nlohmann::json())}});
    }
    return out;
  }

  std::filesystem::path download_folder() const override { return work_ / "Downloads"; }
  bool written_or_being_written(const std::filesystem::path& file) const override {
    std::error_code error;
    return std::filesystem::exists(file, error);
  }
  // The stand-in's default download folder (the profile's DefaultDownloadFolderPath).
  std::filesystem::path engine_download_folder() const override { return work_ / "runtime-downloads"; }

  // The stand-in page starts each download without a navigation; the site's own are of its
  // origin, the others of another site's.
  platform::WindowContent download_page(const std::string& name, const std::vector<PageDownload>& downloads) override {
    nlohmann::json actions = nlohmann::json::array();
    for (const auto& d : downloads) {
      const std::string origin = d.other_origin ? "https://elsewhere.example/" : SITE;
      actions.push_back({{"download", origin + "files/" + std::to_string(actions.size())},
                         {"suggestedName", d.suggested_name},
                         {"body", d.body},
                         {"endless", d.endless}});
    }
    actions.push_back({{"title", "done"}});
    pages_[page_url(name)] = actions;
    std::ofstream(pages_file_) << pages_.dump();
    return platform::WindowContent::external(page_url(name));
  }

 private:
  std::filesystem::path work_;
  std::filesystem::path record_ = work_ / "stand-in.jsonl";
  std::filesystem::path pages_file_ = work_ / "pages.json";
  nlohmann::json pages_ = nlohmann::json::object();
};

}  // namespace

std::unique_ptr<BackendRig> make_rig(const std::filesystem::path& work) { return std::make_unique<Win32Rig>(work); }

}  // namespace quorvane::behaviour
