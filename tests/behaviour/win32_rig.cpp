// The behaviour suite's rig for the Win32 backend: pages are the stand-in runtime's scripted
// pages (tests/windows/stand_in_runtime), and what a page was answered is what the runtime
// recorded of the messages the backend posted to it.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "behaviour/backend_rig.h"
#include "platform/win32/win32_backend.h"
#include "windows/scoped_default_printer.h"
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
  // The variables are process-wide and would otherwise reach the next rig. The print status is
  // reset here too, although the constructor does not set it: the two default-printer methods do.
  ~Win32Rig() override {
    windows::set_variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", {});
    windows::set_variable(L"QUORVANE_STAND_IN_RECORD", {});
    windows::set_variable(L"QUORVANE_STAND_IN_PAGES", {});
    windows::set_variable(L"QUORVANE_STAND_IN_PRINT_STATUS", {});
    windows::set_variable(L"QUORVANE_STAND_IN_DOWNLOADS", {});
  }

  std::shared_ptr<platform::ShellBackend> start_backend(const std::string& app_id) override {
    auto backend = platform::win32::make_win32_backend();
    platform::BackendOptions options;
    options.app_id = app_id;
    options.app_name = "Behaviour";
    options.download_folder = download_folder();
    // ADD_FAILURE marks the test failed but lets it run on, so the caller gets a null pointer and
    // has to check it before use.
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
      // A step with a non-empty open is an open step, and its key and args are then left out. A
      // step with key "print_now" and no open becomes {"call": {"key": "print_now", "args": ...}}.
      if (!call.open.empty()) {
        actions.push_back({{"open", call.open}});
      } else {
        actions.push_back({{"call", {{"key", call.key}, {"args", call.args}}}});
      }
    }
    // The title changes only after the calls in the script, so it marks how far the page has come.
    // A crash, if asked for, has to follow it, or the title would not be reached.
    actions.push_back({{"title", "done"}});
    // The stand-in's page ends its process itself, as the next step of its script.
    if (then_ends_its_process) actions.push_back({{"crash", "render"}});
    // pages_ keeps the scripts of earlier pages and the file is rewritten whole, so those pages
    // stay loadable; a second page of the same name replaces the first. The temporary stream
    // closes at the end of its statement, so the file is complete before the content is returned.
    pages_[page_url(name)] = actions;
    std::ofstream(pages_file_) << pages_.dump();
    return platform::WindowContent::external(page_url(name));
  }

  void page_done(platform::ShellBackend&, const std::string&, const std::string&) override {}

  std::string page_url(const std::string& name) const override { return SITE + name; }

  // Both parameters are ignored: the result holds the answers to all pages recorded so far, in
  // record order, so a rig that ran two pages returns the answers of both.
  nlohmann::json answers(const std::string&, const std::vector<std::string>&) override {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& record : windows::read_json_lines(record_)) {
      // value() with a default passes over lines of another kind that lack the field; operator[]
      // on a const object requires the key to exist.
      if (record.value("call", "") != "PostWebMessageAsJson") continue;
      const auto& message = record["message"];
      if (message.value("quorvane", "") != "answer") continue;
      // An answer without a value is reported with null, so each element has both fields.
      out.push_back({{"ok", message["ok"]}, {"value", message.value("value", nlohmann::json())}});
    }
    return out;
  }

  platform::WindowContent camera_page(const std::string& name, const std::vector<Asker>& askers) override {
    nlohmann::json actions = nlohmann::json::array();
    for (auto asker : askers) {
      nlohmann::json request = {{"permission", 2}};  // COREWEBVIEW2_PERMISSION_KIND_CAMERA
      // Only a frame's request names its source; one from the top document goes without.
      if (asker != Asker::TopDocument) request["source"] = frame_url(name, asker);
      actions.push_back(request);
    }
    actions.push_back({{"title", "done"}});
    pages_[camera_page_url(name)] = actions;
    std::ofstream(pages_file_) << pages_.dump();
    return platform::WindowContent::external(camera_page_url(name));
  }

  std::string camera_page_url(const std::string& name) const override { return SITE + name; }

  // The runtime's record of each request: the state the backend left it in.
  std::vector<std::string> camera_outcomes(const std::string& name, const std::vector<std::string>&) override {
    // The three URLs this page's requests can come from. The record is shared by all pages of the
    // rig, so requests from other pages are dropped by this set.
    const std::set<std::string> documents = {camera_page_url(name), frame_url(name, Asker::FrameOfItsOrigin),
                                             frame_url(name, Asker::FrameOfAnotherOrigin)};
    std::vector<std::string> out;
    for (const auto& record : windows::read_json_lines(record_)) {
      if (record.value("event", "") != "PermissionRequested" || !documents.contains(record.value("uri", ""))) continue;
      const std::string state = record.value("state", "");
      // Any state but "allow" and "deny" counts as "asked", a missing one included.
      out.push_back(state == "allow" ? "allowed" : state == "deny" ? "refused" : "asked");
    }
    return out;
  }

  bool shell_asks() const override { return false; }

  // The runtime puts its own question for a request left at its Default state; nobody here
  // answers it.
  std::vector<std::string> answer_questions(bool) override {
    std::vector<std::string> out;
    std::size_t seen = 0;
    for (const auto& record : windows::read_json_lines(record_)) {
      if (record.value("event", "") != "PermissionRequested" || record.value("state", "") != "default") continue;
      // Counts from the start of the record and returns only what lies beyond the last call's
      // total. With questions_told_ at 2 and three default requests recorded, the third alone is
      // returned and the total becomes 3; a further call with nothing new returns an empty list.
      if (++seen > questions_told_) out.push_back("the runtime's own question for " + record.value("uri", ""));
    }
    questions_told_ = seen;
    return out;
  }

  std::unique_ptr<platform::PrintAdapter> print_adapter(platform::NativeWebView& native) override {
    return platform::win32::make_win32_print_adapter(native);
  }

  // The stand-in answers a print as the runtime does for the machine's default printer.
  void without_default_printer() override {
    wchar_t name[512] = {};
    DWORD length = 512;
    // The call must fail here: a default printer already present would make the case test
    // something else.
    EXPECT_FALSE(GetDefaultPrinterW(name, &length)) << "the prefix has a default printer of its own";
    windows::set_variable(L"QUORVANE_STAND_IN_PRINT_STATUS", std::filesystem::path(L"printer"));
  }

  std::string with_working_printer() override {
    // The rig owns the printer, so it lasts until the rig is destroyed or this method is called
    // again. The page size is in points: A4 is 210 mm wide, and 210 / 25.4 * 72 = 595.28.
    printer_ = std::make_unique<windows::ScopedDefaultPrinter>(
        L"Quorvane Behaviour Printer", windows::printer_description({{"A4", 595.28, 841.89}}));
    windows::set_variable(L"QUORVANE_STAND_IN_PRINT_STATUS", std::filesystem::path(L"printer"));
    return "Quorvane Behaviour Printer";
  }

  // The stand-in's page calls without waiting for answers; only its first load crashes.
  platform::WindowContent page_calling_then_ending(const std::string& name, const std::string& key) override {
    pages_[page_url(name)] = nlohmann::json::array(
        {{{"call", {{"key", key}}}}, {{"title", "done"}}, {{"crash", "render"}, {"load", 1}}});
    std::ofstream(pages_file_) << pages_.dump();
    return platform::WindowContent::external(page_url(name));
  }

  // The stand-in's page presses the key itself (AcceleratorKeyPressed, WasKeyDown on repeats).
  platform::WindowContent page_holding_f5(const std::string& name, int repeats) override {
    // The key is tied to the first load, so a reload that it causes does not press it again and
    // start a loop.
    pages_[page_url(name)] =
        nlohmann::json::array({{{"title", "done"}}, {{"key", "F5"}, {"repeat", repeats}, {"load", 1}}});
    std::ofstream(pages_file_) << pages_.dump();
    return platform::WindowContent::external(page_url(name));
  }

  // Given to the backend in start_backend, and different from engine_download_folder, so the place
  // of a file shows whether the backend's folder or the engine's default was used.
  std::filesystem::path download_folder() const override { return work_ / "Downloads"; }
  bool written_or_being_written(const std::filesystem::path& file) const override {
    std::error_code error;
    // The error_code overload returns false on a failed lookup instead of throwing.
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
  static std::string frame_url(const std::string& name, Asker asker) {
    return (asker == Asker::FrameOfItsOrigin ? std::string(SITE) : "https://elsewhere.example/behaviour/") + name +
           "/frame";
  }

  std::size_t questions_told_ = 0;
  std::unique_ptr<windows::ScopedDefaultPrinter> printer_;
  // Must stay above record_ and pages_file_: members are initialised in declaration order, and
  // those two are built from it.
  std::filesystem::path work_;
  std::filesystem::path record_ = work_ / "stand-in.jsonl";
  std::filesystem::path pages_file_ = work_ / "pages.json";
  nlohmann::json pages_ = nlohmann::json::object();
};

}  // namespace

std::unique_ptr<BackendRig> make_rig(const std::filesystem::path& work) { return std::make_unique<Win32Rig>(work); }

}  // namespace quorvane::behaviour
