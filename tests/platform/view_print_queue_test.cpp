/*
 * Checks that the prints of one view run one after another while other views go on, and which
 * prints are answered when a view ends. The fixture plays the engine: submit() wires a print's
 * callbacks to one event log and to maps that choose, by name, how that print behaves. A print
 * that reaches the engine leaves its id in started, and the test later answers it with finish() or
 * frees its view with release(). Queue, log and maps are shared by the whole fixture, so the table
 * tests put in a fresh queue for each case.
 */
#include "platform/print/view_print_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::platform {
namespace {

using namespace std::chrono_literals;
using PrintId = ViewPrintQueues::PrintId;

// An engine of the test's own: it records what reached it, and a test answers its prints.
class ViewPrintQueueTest : public ::testing::Test {
 public:
  ViewPrintQueues queues;
  // Only the addresses serve as view keys. Both ints hold 0, but two separate objects never share
  // an address, so a and b stay different views.
  const int view_a = 0, view_b = 0;
  const void* a = &view_a;
  const void* b = &view_b;
  std::vector<std::string> events;
  std::map<std::string, PrintId> started;  // by print name, once it reached the engine
  std::map<std::string, bool> may_hand_over;
  std::map<std::string, std::string> refuse;  // the engine refuses the print with this text
  std::map<std::string, PrintCompletion> answer_inside_start;

  // The callbacks look their settings up by name when they run, not when the print is submitted,
  // and reach the queue through this. After a swap they act on whichever queue the fixture then
  // holds.
  Result<void> submit(const void* view, const std::string& name) {
    ViewPrintQueues::Print print;
    print.start = [this, name](PrintId id) -> Result<void> {
      // When the hand-over is denied, start still reports success and logs nothing, since the
      // withdrawal is told through on_completed. A refusal is checked next, before the id is
      // stored, so a refused print leaves no engine event.
      if (!queues.hand_over(id)) return {};
      if (auto refused = refuse.find(name); refused != refuse.end()) return fail(refused->second);
      events.push_back("engine " + name);
      started[name] = id;
      if (auto at_once = answer_inside_start.find(name); at_once != answer_inside_start.end()) {
        // Answers while start is still on the stack, so the queue must cope with finish() for a
        // print whose start has not returned yet.
        queues.finish(id, at_once->second);
      }
      return {};
    };
    // Withdrawn is tested before the error and the error before the status, so a completion with
    // both an error and status 2 is logged by its error text alone.
    print.on_completed = [this, name](PrintCompletion c) {
      // A withdrawn print never printed: it says so by its status too.
      std::string what = c.withdrawn ? "withdrawn, status " + std::to_string(c.status)
                         : c.error   ? "failed: " + c.error->display
                                     : "status " + std::to_string(c.status);
      events.push_back(name + " " + what);
    };
    print.hand_over = [this, name] {
      auto it = may_hand_over.find(name);
      return it == may_hand_over.end() || it->second;
    };
    return queues.submit(view, std::move(print));
  }

  static PrintCompletion closed() { return {PlatformError{"closed", "closed"}, PRINT_STATUS_OTHER_ERROR, "", false}; }
};

TEST_F(ViewPrintQueueTest, OnePrintPerViewAtATimeTheOthersWaitInOrderAndOtherViewsDoNotWait) {
  ASSERT_TRUE(submit(a, "first"));
  ASSERT_TRUE(submit(a, "second"));
  ASSERT_TRUE(submit(a, "third"));
  ASSERT_TRUE(submit(b, "elsewhere"));
  EXPECT_EQ(events, (std::vector<std::string>{"engine first", "engine elsewhere"}));
  EXPECT_TRUE(queues.busy(a));
  // An empty completion has no error and status 0, logged as "first status 0". The same call
  // starts the second print before it returns, hence the two new events in that order.
  queues.finish(started["first"], {});
  queues.finish(started["first"], {});  // a second answer is ignored
  EXPECT_EQ(events, (std::vector<std::string>{"engine first", "engine elsewhere", "first status 0", "engine second"}));
  // Let go of the view before its answer (rendered, its job followed): the next one starts,
  // and the answer still comes.
  queues.release(started["second"]);
  EXPECT_EQ(events.back(), "engine third");
  queues.finish(started["second"], PrintCompletion{std::nullopt, PRINT_STATUS_PRINTER_UNAVAILABLE, ""});
  EXPECT_EQ(events.back(), "second status 1");
  queues.finish(started["third"], {});
  queues.finish(started["elsewhere"], {});
  EXPECT_FALSE(queues.any_busy());
}

// What happens to a print at its turn, as a table: the second print of the view meets each.
TEST_F(ViewPrintQueueTest, APrintAtItsTurn) {
  struct Case {
    const char* what;
    std::function<void(ViewPrintQueueTest&)> arrange;
    std::vector<std::string> after_first_ends;
  };
  const std::vector<Case> cases = {
      {"handed over, it reaches the engine", [](ViewPrintQueueTest&) {}, {"first status 0", "engine second"}},
      {"its hand-over refused, it is withdrawn and the next one goes",
       [](ViewPrintQueueTest& t) { t.may_hand_over["second"] = false; },
       {"first status 0", "second withdrawn, status 2", "engine third"}},
      {"refused by the engine after it waited, it is answered as failed and the next one goes",
       [](ViewPrintQueueTest& t) { t.refuse["second"] = "busy"; },
       {"first status 0", "second failed: busy", "engine third"}},
      {"ended by its engine inside its own start, the next one goes",
       [](ViewPrintQueueTest& t) { t.answer_inside_start["second"] = PrintCompletion{std::nullopt, PRINT_STATUS_OTHER_ERROR, ""}; },
       {"first status 0", "engine second", "second status 2", "engine third"}},
  };
  for (const auto& c : cases) {
    ViewPrintQueues fresh;
    // Each case leaves a print under way, so the next one needs an empty queue. The used queue
    // moves into fresh and goes at the end of the iteration.
    std::swap(queues, fresh);
    events.clear();
    started.clear();
    may_hand_over.clear();
    refuse.clear();
    answer_inside_start.clear();
    c.arrange(*this);
    ASSERT_TRUE(submit(a, "first")) << c.what;
    ASSERT_TRUE(submit(a, "second")) << c.what;
    ASSERT_TRUE(submit(a, "third")) << c.what;
    events.clear();
    // This one call must carry the queue past a second print that is withdrawn, refused or already
    // ended, up to one that stays under way. With the refusal: first answered, second failed,
    // third started.
    queues.finish(started["first"], {});
    EXPECT_EQ(events, c.after_first_ends) << c.what;
    EXPECT_TRUE(queues.busy(a)) << c.what << ": the third is under way";
  }
}

TEST_F(ViewPrintQueueTest, APrintRefusedOrEndedAtOnceLeavesTheViewFree) {
  refuse["refused"] = "no";
  // The view is free, so start runs inside submit() and its failure becomes submit's own result.
  // In the table above the refused print had waited: its submit() had already succeeded, so
  // on_completed had to tell it.
  auto refused = submit(a, "refused");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no");
  EXPECT_TRUE(events.empty()) << "a print refused at once is answered by the result alone";
  EXPECT_FALSE(queues.busy(a));

  answer_inside_start["at once"] = PrintCompletion{std::nullopt, PRINT_STATUS_OTHER_ERROR, ""};
  ASSERT_TRUE(submit(a, "at once"));
  EXPECT_EQ(events, (std::vector<std::string>{"engine at once", "at once status 2"}));
  EXPECT_FALSE(queues.busy(a));

  may_hand_over["late"] = false;
  ASSERT_TRUE(submit(a, "late"));
  EXPECT_EQ(events.back(), "late withdrawn, status 2");
  EXPECT_FALSE(queues.any_busy());
}

TEST_F(ViewPrintQueueTest, WhatWaitsForAnIdleViewRunsWhenItsLastPrintEnds) {
  int ran = 0;
  queues.when_idle(a, [&] { ++ran; });
  EXPECT_EQ(ran, 1) << "a view without prints is idle at once";
  ASSERT_TRUE(submit(a, "first"));
  ASSERT_TRUE(submit(a, "second"));
  queues.when_idle(a, [&] { ++ran; });
  // The waiting print takes the view as the first one ends. There is no idle moment in between,
  // and ran stays at 1.
  queues.finish(started["first"], {});
  EXPECT_EQ(ran, 1) << "the second still holds the view";
  queues.release(started["second"]);
  EXPECT_EQ(ran, 2) << "a print that let go of its view no longer counts";
}

TEST_F(ViewPrintQueueTest, AViewThatGoesAwayEndsWhatWaitsAndTheOneUnderWayIsAnsweredByItsEngine) {
  ASSERT_TRUE(submit(a, "first"));
  ASSERT_TRUE(submit(a, "second"));
  ASSERT_TRUE(submit(a, "third"));
  bool idle = false;
  queues.when_idle(a, [&] { idle = true; });
  queues.drop(a, closed());
  EXPECT_EQ(events, (std::vector<std::string>{"engine first", "second failed: closed", "third failed: closed"}));
  EXPECT_TRUE(idle);
  EXPECT_FALSE(queues.any_busy());
  // A new print of the same key starts at once; the old one's answer frees nothing of it.
  ASSERT_TRUE(submit(a, "anew"));
  ASSERT_TRUE(submit(a, "behind"));
  // The old print still gets its answer, but its id no longer holds the view. If it did, this call
  // would start "behind" beside "anew".
  queues.finish(started["first"], {});
  EXPECT_EQ(events.back(), "first status 0");
  EXPECT_TRUE(queues.busy(a));
  EXPECT_EQ(std::count(events.begin(), events.end(), "engine behind"), 0);
}

TEST_F(ViewPrintQueueTest, AViewWhoseEngineEndedFailsEveryPrintAndIgnoresLaterAnswers) {
  ASSERT_TRUE(submit(a, "first"));
  ASSERT_TRUE(submit(a, "second"));
  // Unlike drop(), this also answers the print under way, so its later finish() must find nothing
  // left to answer and the log stays at three events.
  queues.fail(a, closed());
  EXPECT_EQ(events, (std::vector<std::string>{"engine first", "first failed: closed", "second failed: closed"}));
  queues.finish(started["first"], {});
  EXPECT_EQ(events.size(), 3u);
  EXPECT_FALSE(queues.busy(a));
}

// Detached inside a toolkit's or engine's signal, a view is free at once, but its prints are
// answered (and what waits for the idle view runs) only from the main loop, in order.
TEST_F(ViewPrintQueueTest, ADetachedViewIsAnsweredFromTheMainLoopNeverInsideTheDetach) {
  struct Case {
    const char* what;
    std::function<void(ViewPrintQueues&, const void*)> detach;
    bool busy_after;
    std::vector<std::string> from_the_loop;
    std::vector<std::string> after_the_engine_answers;
  };
  const std::vector<Case> cases = {
      {"its engine gone: every print fails, the engine's late answer is ignored",
       [](ViewPrintQueues& q, const void* v) { q.fail(v, closed()); },
       false,
       {"first failed: closed", "second failed: closed", "idle"},
       {}},
      {"its window gone: the waiting print ends, the one under way is its engine's",
       [](ViewPrintQueues& q, const void* v) { q.drop(v, closed()); },
       false,
       {"second failed: closed", "idle"},
       {"first status 0"}},
      {"its page gone: the waiting print ends, the view waits for the one under way",
       [](ViewPrintQueues& q, const void* v) { q.end_waiting(v, closed()); },
       true,
       {"second failed: closed"},
       {"first status 0", "idle"}},
  };
  for (const auto& c : cases) {
    std::vector<std::function<void()>> main_loop;
    // The queue posts its answers through this function. The tasks are only stored here, so the
    // test decides when the main loop turns.
    ViewPrintQueues deferred([&main_loop](std::function<void()> task) { main_loop.push_back(std::move(task)); });
    std::swap(queues, deferred);
    ASSERT_TRUE(submit(a, "first")) << c.what;
    ASSERT_TRUE(submit(a, "second")) << c.what;
    queues.when_idle(a, [this] { events.push_back("idle"); });
    events.clear();
    c.detach(queues, a);
    EXPECT_TRUE(events.empty()) << c.what << ": answered inside the detach";
    EXPECT_EQ(queues.busy(a), c.busy_after) << c.what;
    // Takes the tasks out of the list before running them: one that posted another would not
    // disturb this loop, and the new task would stay behind for the empty check below.
    for (auto& task : std::exchange(main_loop, {})) task();
    EXPECT_EQ(events, c.from_the_loop) << c.what;
    events.clear();
    queues.finish(started["first"], {});
    EXPECT_EQ(events, c.after_the_engine_answers) << c.what;
    EXPECT_TRUE(main_loop.empty()) << c.what << ": an answer from the main loop is given there at once";
    EXPECT_FALSE(queues.any_busy()) << c.what;
  }
}

TEST_F(ViewPrintQueueTest, ACloseWaitsForThePrintsThenItsCapEndsTheWaitingOnesButNotTheOneUnderWay) {
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  const auto run_after = [&](std::chrono::milliseconds delay, std::function<void()> task) {
    timers.emplace_back(delay, std::move(task));
  };
  int closes = 0;
  ASSERT_TRUE(submit(a, "first"));
  ASSERT_TRUE(submit(a, "second"));
  queues.close_when_idle(a, [&] { ++closes; }, run_after, closed());
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].first, PRINT_ANSWER_WAIT + 5s) << "a print's whole wait, and its answer's way out";
  EXPECT_EQ(closes, 0);
  // The cap ends the second print only. The close stays pending until finish() of the first
  // empties the view, which takes closes from 0 to 1.
  timers[0].second();
  EXPECT_EQ(events.back(), "second failed: closed");
  EXPECT_EQ(closes, 0) << "never under the print under way";
  queues.finish(started["first"], {});
  EXPECT_EQ(closes, 1);
  timers[0].second();  // a late timer closes nothing twice
  EXPECT_EQ(closes, 1);

  // Without prints, the close comes at once and no timer is set.
  queues.close_when_idle(b, [&] { ++closes; }, run_after, closed());
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(timers.size(), 1u);
}

TEST_F(ViewPrintQueueTest, EndingTheWaitingPrintsKeepsTheOneUnderWay) {
  ASSERT_TRUE(submit(a, "first"));
  ASSERT_TRUE(submit(a, "second"));
  // Stands between drop() and fail(): the waiting print is ended, but the one under way keeps the
  // view busy until its own finish().
  queues.end_waiting(a, closed());
  EXPECT_EQ(events.back(), "second failed: closed");
  EXPECT_TRUE(queues.busy(a));
  queues.finish(started["first"], {});
  EXPECT_EQ(events.back(), "first status 0");
  EXPECT_FALSE(queues.busy(a));
}

}  // namespace
}  // namespace quorvane::platform
