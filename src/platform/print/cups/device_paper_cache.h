// The default papers of the printers behind raw queues, kept once asked: asking a printer takes
// up to seconds of a print's time, and its answer stays good as long as the queue stays the same
// queue on the same printer. Safe to use from several print threads at once.
//
//   DevicePaperCache cache;
//   auto paper = cache.paper(queue, [&] { return ask_the_printer(queue.device_uri); });
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/print/cups/default_printer.h"

namespace quorvane::platform::cups {

// What an answer is kept for: a queue of one server, as long as it keeps its printer. A queue
// removed and added again under its old name gets a new printer-id from CUPS.
struct QueueIdentity {
  std::string server;  // as cupsServer() names it
  std::string queue;
  int printer_id = 0;
  std::string device_uri;
  friend bool operator==(const QueueIdentity&, const QueueIdentity&) = default;
};

class DevicePaperCache {
 public:
  using Ask = std::function<std::optional<MediaSize>()>;

  // The paper kept for `queue`, else what `ask` answers, kept when it answers with one. The lock
  // is not held while asking: prints that ask at once each ask, as they would without the cache.
  std::optional<MediaSize> paper(const QueueIdentity& queue, const Ask& ask);

 private:
  std::mutex mutex_;
  // By server and queue name: one answer a queue, that of its latest identity.
  std::map<std::pair<std::string, std::string>, std::pair<QueueIdentity, MediaSize>> kept_;
};

}  // namespace quorvane::platform::cups
