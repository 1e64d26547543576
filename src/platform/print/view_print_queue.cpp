#include "platform/print/view_print_queue.h"

#include <memory>
#include <utility>

#include "platform/shell/window_hooks.h"

namespace quorvane::platform {

PrintCompletion window_closed_completion() {
  PrintCompletion closed;
  closed.error = PlatformError{"the window was closed before it printed", "WindowClosed"};
  closed.status = PRINT_STATUS_OTHER_ERROR;
  return closed;
}

ViewPrintQueues::ViewPrintQueues(RunLater answer_later) : answer_later_(std::move(answer_later)) {}

Result<void> ViewPrintQueues::submit(ViewKey view, Print print) {
  const PrintId id = next_id_++;
  prints_[id] = Entry{std::move(print), view};
  Queue& queue = queues_[view];
  if (queue.under_way || !queue.waiting.empty()) {
    queue.waiting.push_back(id);
    return {};
  }
  auto started = start(view, id);
  // Refused at once: its caller hears of it from the result, never from the completion.
  if (!started) prints_.erase(id);
  start_next(view);
  return started;
}

Result<void> ViewPrintQueues::start(ViewKey view, PrintId id) {
  auto entry = prints_.find(id);
  if (entry == prints_.end()) return {};
  queues_[view].under_way = id;
  // The print may end inside its own start (withdrawn at its hand-over, or answered at once by
  // its engine): the loop that started it goes on to the next, not the answer.
  starting_.insert(view);
  auto begin = entry->second.print.start;
  Result<void> started = begin ? begin(id) : Result<void>{};
  starting_.erase(view);
  if (!started) {
    if (auto queue = queues_.find(view); queue != queues_.end() && queue->second.under_way == id) {
      queue->second.under_way.reset();
    }
    if (auto refused = prints_.find(id); refused != prints_.end()) refused->second.view.reset();
  }
  return started;
}

void ViewPrintQueues::start_next(ViewKey view) {
  while (true) {
    auto queue = queues_.find(view);
    if (queue == queues_.end() || queue->second.under_way) return;
    if (queue->second.waiting.empty()) {
      run_idle_callbacks(view);
      return;
    }
    const PrintId id = queue->second.waiting.front();
    queue->second.waiting.pop_front();
    if (auto started = start(view, id); !started) {
      // Refused after it had to wait: its caller hears of it as a failed print.
      answer(id, PrintCompletion{PlatformError{started.error(), started.error()}, PRINT_STATUS_OTHER_ERROR, "", false});
    }
  }
}

bool ViewPrintQueues::hand_over(PrintId id) {
  auto entry = prints_.find(id);
  if (entry == prints_.end()) return false;  // answered already
  const auto& ask = entry->second.print.hand_over;
  if (!ask || call_hook_or(false, "print-hand-over", "", ask)) return true;
  PrintCompletion withdrawn;
  withdrawn.status = PRINT_STATUS_OTHER_ERROR;  // it never printed
  withdrawn.withdrawn = true;
  answer(id, withdrawn);
  return false;
}

void ViewPrintQueues::release(PrintId id) {
  auto entry = prints_.find(id);
  if (entry == prints_.end()) return;
  free_view(id);
}

void ViewPrintQueues::finish(PrintId id, PrintCompletion completion) { answer(id, completion); }

void ViewPrintQueues::free_view(PrintId id) {
  auto entry = prints_.find(id);
  if (entry == prints_.end() || !entry->second.view) return;
  const ViewKey view = *entry->second.view;
  entry->second.view.reset();
  auto queue = queues_.find(view);
  if (queue == queues_.end() || queue->second.under_way != id) return;
  queue->second.under_way.reset();
  if (!starting_.contains(view)) start_next(view);
}

void ViewPrintQueues::answer(PrintId id, const PrintCompletion& completion) {
  auto entry = prints_.find(id);
  if (entry == prints_.end()) return;
  auto on_completed = std::move(entry->second.print.on_completed);
  entry->second.print.on_completed = nullptr;
  call_hook("print-completion", "", on_completed, completion);
  free_view(id);
  prints_.erase(id);
}

void ViewPrintQueues::run_idle_callbacks(ViewKey view) {
  for (auto& then : take_idle_callbacks(view)) call_hook("after-prints", "", then);
}

// What waits for the view, once it is idle (its queue goes then).
std::vector<std::function<void()>> ViewPrintQueues::take_idle_callbacks(ViewKey view) {
  auto queue = queues_.find(view);
  if (queue == queues_.end() || queue->second.under_way || !queue->second.waiting.empty()) return {};
  auto callbacks = std::move(queue->second.when_idle);
  queues_.erase(queue);
  return callbacks;
}

// Takes a print out of the queues: nothing answers it from now on but the completion this gives.
std::function<void(PrintCompletion)> ViewPrintQueues::take(PrintId id) {
  auto node = prints_.extract(id);
  if (node.empty()) return nullptr;
  return std::move(node.mapped().print.on_completed);
}

void ViewPrintQueues::deliver(std::vector<std::function<void(PrintCompletion)>> completions,
                              const PrintCompletion& completion, std::vector<std::function<void()>> then) {
  if (completions.empty() && then.empty()) return;
  auto run = [completions = std::move(completions), completion, then = std::move(then)] {
    for (const auto& done : completions) call_hook("print-completion", "", done, completion);
    for (const auto& callback : then) call_hook("after-prints", "", callback);
  };
  if (answer_later_) {
    answer_later_(std::move(run));
  } else {
    run();
  }
}

void ViewPrintQueues::end_waiting(ViewKey view, const PrintCompletion& ended) {
  auto queue = queues_.find(view);
  if (queue == queues_.end()) return;
  auto waiting = std::move(queue->second.waiting);
  queue->second.waiting.clear();
  std::vector<std::function<void(PrintCompletion)>> completions;
  for (PrintId id : waiting) completions.push_back(take(id));
  deliver(std::move(completions), ended, take_idle_callbacks(view));
}

void ViewPrintQueues::remove(ViewKey view, const PrintCompletion& ended, bool with_under_way) {
  auto node = queues_.extract(view);
  if (node.empty()) return;
  Queue& queue = node.mapped();
  // Detached first: what their answers set off never reaches a queue the view may get anew.
  std::vector<std::function<void(PrintCompletion)>> completions;
  if (queue.under_way) {
    if (with_under_way) {
      completions.push_back(take(*queue.under_way));
    } else if (auto entry = prints_.find(*queue.under_way); entry != prints_.end()) {
      entry->second.view.reset();  // answered by its engine
    }
  }
  for (PrintId id : queue.waiting) completions.push_back(take(id));
  deliver(std::move(completions), ended, std::move(queue.when_idle));
}

void ViewPrintQueues::drop(ViewKey view, const PrintCompletion& ended) { remove(view, ended, false); }

void ViewPrintQueues::fail(ViewKey view, const PrintCompletion& failed) { remove(view, failed, true); }

bool ViewPrintQueues::busy(ViewKey view) const {
  auto queue = queues_.find(view);
  return queue != queues_.end() && (queue->second.under_way || !queue->second.waiting.empty());
}

bool ViewPrintQueues::any_busy() const {
  for (const auto& [view, queue] : queues_) {
    if (queue.under_way || !queue.waiting.empty()) return true;
  }
  return false;
}

void ViewPrintQueues::when_idle(ViewKey view, std::function<void()> then) {
  if (!busy(view)) {
    call_hook("after-prints", "", then);
    return;
  }
  queues_[view].when_idle.push_back(std::move(then));
}

void ViewPrintQueues::close_when_idle(ViewKey view, std::function<void()> close, const RunAfter& run_after,
                                      PrintCompletion ended, std::chrono::milliseconds cap) {
  auto pending = std::make_shared<std::function<void()>>(std::move(close));
  when_idle(view, [pending] {
    if (*pending) std::exchange(*pending, nullptr)();
  });
  if (!*pending || !run_after) return;  // closed already
  // A print that waits that long behind the others can no longer be answered: the waiting ones
  // end then, and the close comes once the one under way has ended (never under it).
  run_after(cap, [this, view, pending, ended = std::move(ended)] {
    if (*pending) end_waiting(view, ended);
  });
}

}  // namespace quorvane::platform
