// The prints of each web view, one at a time, as every engine needs them: a print waits behind
// the view's earlier ones, its hand-over is asked right before it goes to the engine, and what
// waits for the view to have no print (a window to close) runs once the last one has ended.
// A backend keys the queues by its own web view and says when its engine takes a print, lets
// go of the view and answers; UI thread only (answers and callbacks run on it, from these calls,
// or from the main loop when the view is detached: see the constructor).
//
//   ViewPrintQueues queues(run_from_main_loop);
//   queues.submit(view, {.start = [](PrintId id) { ... engine print ...; return Result<void>{}; },
//                        .on_completed = ..., .hand_over = ...});
//   // in start: if (!queues.hand_over(id)) return {};   (withdrawn: answered, the view is free)
//   // the engine's answer:  queues.finish(id, completion);
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/print/print.h"
#include "platform/result.h"

namespace quorvane::platform {

// How long a window closed while it prints waits for the prints behind the one under way: a
// print's whole wait, and a little for its answer to go out.
inline constexpr std::chrono::milliseconds DEFERRED_CLOSE_CAP = PRINT_ANSWER_WAIT + std::chrono::seconds(5);

// The answer of a print whose window was closed before the print reached the printing system.
PrintCompletion window_closed_completion();

class ViewPrintQueues {
 public:
  using ViewKey = const void*;
  using PrintId = std::uint64_t;
  // Runs a task on the UI thread after a delay (the backend's timer).
  using RunAfter = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
  // Runs a task on the UI thread from its main loop, after the call under way (the backend's
  // idle source).
  using RunLater = std::function<void(std::function<void()>)>;

  struct Print {
    // Takes the print to the engine once its turn has come. It asks hand_over(id) right before
    // the engine gets it. Fails when the engine refuses it; otherwise the engine's answer
    // comes through finish(id) (possibly inside this call).
    std::function<Result<void>(PrintId)> start;
    std::function<void(PrintCompletion)> on_completed;
    std::function<bool()> hand_over;  // empty: always
  };

  // `answer_later` runs the answers of a detached view's prints (end_waiting, drop, fail) and
  // what then waits for the view to be idle: a backend that detaches a view inside its
  // toolkit's or engine's signals gives its main loop, so that nothing those answers set off
  // runs inside them. The prints are detached at once either way (their engine's later answers
  // are ignored). Empty: the answers come inside the call.
  explicit ViewPrintQueues(RunLater answer_later = {});

  // Queues `print` behind the view's earlier prints, and starts it when the view is free. Fails
  // only when it started at once and its engine refused it: its completion is then never called.
  // A print refused after it had to wait is answered as a failed print instead.
  Result<void> submit(ViewKey view, Print print);

  // Asks the print's hand-over (from its start): false answers it as withdrawn, and the view
  // goes on to its next print.
  bool hand_over(PrintId id);
  // The view is free for its next print; this one's answer comes later (through finish).
  void release(PrintId id);
  // The print's answer: given once (later answers are ignored), and the view goes on to its next
  // print if this one still held it.
  void finish(PrintId id, PrintCompletion completion);

  // Ends the prints waiting behind the one under way with `ended`; that one goes on.
  void end_waiting(ViewKey view, const PrintCompletion& ended);
  // The view has gone: its waiting prints end with `ended`, the one under way is answered when
  // its engine answers it, and what waits for the view to be idle runs.
  void drop(ViewKey view, const PrintCompletion& ended);
  // The view's engine will answer nothing more: every print it has, under way or waiting, ends
  // now with `failed`, and what waits for the view to be idle runs.
  void fail(ViewKey view, const PrintCompletion& failed);

  // Whether the view has a print under way (holding the view) or waiting.
  bool busy(ViewKey view) const;
  // Whether any view has.
  bool any_busy() const;
  // Runs `then` once the view is not busy (at once when it is not).
  void when_idle(ViewKey view, std::function<void()> then);
  // Runs `close` once the view is not busy; if it still is after DEFERRED_CLOSE_CAP (`cap`, for
  // tests), its waiting prints end with `ended` and `close` runs once the one under way has
  // ended. `close` runs once. The queues outlive the timer.
  void close_when_idle(ViewKey view, std::function<void()> close, const RunAfter& run_after, PrintCompletion ended,
                       std::chrono::milliseconds cap = DEFERRED_CLOSE_CAP);

 private:
  struct Entry {
    Print print;
    std::optional<ViewKey> view;  // while it waits or holds its view
  };
  struct Queue {
    std::optional<PrintId> under_way;
    std::deque<PrintId> waiting;
    std::vector<std::function<void()>> when_idle;
  };

  Result<void> start(ViewKey view, PrintId id);
  void start_next(ViewKey view);
  void free_view(PrintId id);
  void answer(PrintId id, const PrintCompletion& completion);
  void run_idle_callbacks(ViewKey view);
  std::vector<std::function<void()>> take_idle_callbacks(ViewKey view);
  std::function<void(PrintCompletion)> take(PrintId id);
  void deliver(std::vector<std::function<void(PrintCompletion)>> completions, const PrintCompletion& completion,
               std::vector<std::function<void()>> then);
  void remove(ViewKey view, const PrintCompletion& ended, bool with_under_way);

  RunLater answer_later_;

  PrintId next_id_ = 1;
  // Every print not yet answered.
  std::map<PrintId, Entry> prints_;
  std::map<ViewKey, Queue> queues_;
  // Views whose print is being started (see start()).
  std::set<ViewKey> starting_;
};

}  // namespace quorvane::platform
