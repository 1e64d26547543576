// The command bridge as the program sees it: one admitted page call, with the means to answer it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/window.h"

namespace quorvane::platform {

// Answers one page call, once, from any thread. Later answers are ignored.
class CommandResolver {
 public:
  using Deliver = std::function<void(bool ok, nlohmann::json value)>;
  CommandResolver() = default;
  explicit CommandResolver(Deliver deliver);

  void resolve(nlohmann::json value) const;
  void reject(std::string error) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandInvocation {
  // The command key as the page sent it.
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  // The calling window.
  WindowHandle window;
  CommandResolver resolver;
};

// The page-command dispatcher: true when it took the invocation (and will answer it).
using CommandHandler = std::function<bool(CommandInvocation&)>;

}  // namespace quorvane::platform
