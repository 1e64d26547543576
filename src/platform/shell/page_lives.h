// The lives of a window's page, counted the same way by every backend. A life begins with each
// document the window commits and each time the page's engine process ends: what a page asked
// for in one life (a call's answer, a channel's messages) never reaches a later one
// (PageCall::page_life). A page that stops answering is one episode until it is heard from again
// or another life begins; one still not answering after the limit is taken as ended.
//
//   lives.document_committed();                         // the engine committed a document
//   if (!lives.is_current(call.page_life)) return;      // the answer's page has gone
//   const WebProcessEnded ended = lives.process_ended("crashed", committed_url);
//   call_hook("web-process-ended", label, hooks.on_web_process_ended, handle, ended);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/shell/window.h"

namespace quorvane::platform {

class PageLives {
 public:
  using Clock = std::chrono::steady_clock;

  // The life a call or channel message of the page now belongs to.
  std::uint64_t current() const { return life_; }
  bool is_current(std::uint64_t life) const { return life == life_; }

  // A new document of the window's: a new life.
  void document_committed();

  // The page's engine process ended (`why`, in words: "crashed"): a new life, whose page is not
  // there until one is loaded again. What the window's hook is told: the last committed page
  // (none for a page of the engine's own, about:blank) and the reason.
  WebProcessEnded process_ended(std::string why, const std::string& last_committed_url,
                                bool exceeded_memory_limit = false);

  // The engine says the page is not answering, as it does again and again while it hangs.
  enum class Hang {
    Began,      // the first report of this episode: one record
    Continues,  // reported already, still within `limit`
    PastLimit,  // hung for `limit`: the page is to be taken as ended (the episode is over)
  };
  Hang page_not_answering(Clock::time_point now, std::chrono::milliseconds limit);
  // The page was heard from: whatever hung it is over.
  void page_answered() { not_answering_since_.reset(); }

 private:
  std::uint64_t life_ = 0;
  std::optional<Clock::time_point> not_answering_since_;
};

}  // namespace quorvane::platform
