// The opener service: hands URLs to the desktop's default handlers. Its page command
// "open_url" checks the URL against the service's own scope (deny entries first, then allow
// entries), and its click script routes new-tab link clicks to that command.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "platform/url/url_pattern.h"

namespace quorvane::platform {

struct OpenerScope {
  std::vector<std::string> allow;  // URL pattern constructor strings
  std::vector<std::string> deny;
};

class OpenerService final : public Service {
 public:
  explicit OpenerService(OpenerScope scope = {});
  std::string name() const override { return "opener"; }
  std::span<const std::string_view> commands() const override {
    static constexpr std::string_view names[] = {"open_url"};
    return names;
  }
  Result<void> initialise(const AppHandle& app) override;
  bool handle_command(const std::string& command, CommandInvocation& invocation) override;

  // Opens `url` with the desktop's default handler for its scheme. `application` must be empty:
  // this shell only uses the default handler. Does not consult the scope.
  Result<void> open_url(const std::string& url, const std::optional<std::string>& application);

  // The page-side click script: intercepts link clicks meant for a new tab.
  static const char* click_script();

 private:
  bool in_scope(const std::string& url) const;
  OpenerScope scope_;
  std::vector<UrlPattern> allow_;
  std::vector<UrlPattern> deny_;
  std::weak_ptr<ShellBackend> backend_;
};

}  // namespace quorvane::platform
