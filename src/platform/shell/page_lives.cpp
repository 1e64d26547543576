#include "platform/shell/page_lives.h"

#include <utility>

namespace quorvane::platform {

void PageLives::document_committed() {
  ++life_;
  not_answering_since_.reset();
}

WebProcessEnded PageLives::process_ended(std::string why, const std::string& last_committed_url,
                                         bool exceeded_memory_limit) {
  ++life_;
  not_answering_since_.reset();
  const bool engine_page = last_committed_url.rfind("about:", 0) == 0;
  return WebProcessEnded{std::move(why), engine_page ? std::string() : last_committed_url, exceeded_memory_limit};
}

PageLives::Hang PageLives::page_not_answering(Clock::time_point now, std::chrono::milliseconds limit) {
  if (!not_answering_since_) {
    not_answering_since_ = now;
    return Hang::Began;
  }
  if (now - *not_answering_since_ < limit) return Hang::Continues;
  not_answering_since_.reset();
  return Hang::PastLimit;
}

}  // namespace quorvane::platform
