#include "platform/print/cups/device_paper_cache.h"

namespace quorvane::platform::cups {

std::optional<MediaSize> DevicePaperCache::paper(const QueueIdentity& queue, const Ask& ask) {
  const auto key = std::make_pair(queue.server, queue.queue);
  {
    std::lock_guard lock(mutex_);
    if (auto found = kept_.find(key); found != kept_.end() && found->second.first == queue) return found->second.second;
  }
  // A failed ask keeps nothing (the next print asks again); an answer kept for an earlier
  // identity of the queue is never handed out, and the next answer takes its place.
  std::optional<MediaSize> answer = ask();
  if (answer) {
    std::lock_guard lock(mutex_);
    kept_.insert_or_assign(key, std::make_pair(queue, *answer));
  }
  return answer;
}

}  // namespace quorvane::platform::cups
