/*
 * Checks a cache that keeps the paper a printer reported for a queue, so that later prints need
 * not ask the printer again. Each case is a list of prints run in order against one new cache, and
 * each print states both whether the printer must be asked and which paper must come out. An
 * answer holds only for the same server, queue name, printer id and device, and an ask that brings
 * nothing is not kept. A separate test shares one cache among several threads.
 */
#include "platform/print/cups/device_paper_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

namespace quorvane::platform::cups {
namespace {

const MediaSize ROLL_58{"oe_roll-58_58x200mm", 58, 200};
const MediaSize ROLL_80{"oe_roll-80_80x200mm", 80, 200};

const QueueIdentity RECEIPTS{"/run/cups/cups.sock", "Receipts", 7, "ipp://roll.local/ipp/print"};

// This helper and the three after it take the queue by value and change one field of the copy.
// RECEIPTS stays as it is, and a new ask can be traced to that one field.
QueueIdentity with_device(QueueIdentity queue, std::string device_uri) {
  queue.device_uri = std::move(device_uri);
  return queue;
}
QueueIdentity with_id(QueueIdentity queue, int printer_id) {
  queue.printer_id = printer_id;
  return queue;
}
QueueIdentity with_name(QueueIdentity queue, std::string name) {
  queue.queue = std::move(name);
  return queue;
}
QueueIdentity with_server(QueueIdentity queue, std::string server) {
  queue.server = std::move(server);
  return queue;
}

// One print: the queue it goes to, what its printer would answer if asked, and whether it must
// be asked (else the kept answer serves).
struct Print {
  QueueIdentity queue;
  // Empty stands for a printer that gives no answer. Where the kept answer serves, this value must
  // not show up in the result.
  std::optional<MediaSize> printer_answers;
  bool asked;
  std::optional<MediaSize> paper;
};

struct CacheCase {
  const char* name;
  std::vector<Print> prints;
};
// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const CacheCase& c, std::ostream* out) { *out << c.name; }

class DevicePaperCacheTest : public ::testing::TestWithParam<CacheCase> {};

TEST_P(DevicePaperCacheTest, AsksThePrinterOnlyWhenNoAnswerIsKeptForTheQueue) {
  DevicePaperCache cache;
  int n = 0;
  for (const auto& print : GetParam().prints) {
    ++n;
    bool asked = false;
    // The callback must run, if at all, before paper() returns: it refers to locals of this loop,
    // and the flag is read right after the call.
    const auto paper = cache.paper(print.queue, [&] {
      asked = true;
      return print.printer_answers;
    });
    EXPECT_EQ(asked, print.asked) << "print " << n;
    EXPECT_EQ(paper, print.paper) << "print " << n;
  }
}

// A new device replaces the queue's answer instead of adding one beside it, so going back to the
// first device asks again: ROLL_58 is gone and ROLL_80 is what comes. Another queue name or server
// has an entry of its own, which leaves the one for RECEIPTS in place. The case names become test
// names and may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Prints, DevicePaperCacheTest,
    ::testing::Values(
        CacheCase{"SecondPrintIsServedFromTheFirstsAnswer",
                  {{RECEIPTS, ROLL_58, true, ROLL_58}, {RECEIPTS, ROLL_80, false, ROLL_58}, {RECEIPTS, ROLL_80, false, ROLL_58}}},
        CacheCase{"ANewPrinterBehindTheQueueIsAskedAnew",
                  {{RECEIPTS, ROLL_58, true, ROLL_58},
                   {with_device(RECEIPTS, "ipp://other.local/ipp/print"), ROLL_80, true, ROLL_80},
                   {with_device(RECEIPTS, "ipp://other.local/ipp/print"), ROLL_58, false, ROLL_80}}},
        CacheCase{"TheOldPrinterBackBehindTheQueueIsAskedAnew",
                  {{RECEIPTS, ROLL_58, true, ROLL_58},
                   {with_device(RECEIPTS, "ipp://other.local/ipp/print"), ROLL_80, true, ROLL_80},
                   {RECEIPTS, ROLL_80, true, ROLL_80}}},
        CacheCase{"AQueueRemovedAndAddedAgainIsAskedAnew",
                  {{RECEIPTS, ROLL_58, true, ROLL_58}, {with_id(RECEIPTS, 8), ROLL_80, true, ROLL_80}}},
        CacheCase{"AFailedAskIsNotKept",
                  {{RECEIPTS, std::nullopt, true, std::nullopt},
                   {RECEIPTS, ROLL_58, true, ROLL_58},
                   {RECEIPTS, std::nullopt, false, ROLL_58}}},
        CacheCase{"ANewPrinterThatDoesNotAnswerGetsNoOldAnswer",
                  {{RECEIPTS, ROLL_58, true, ROLL_58},
                   {with_device(RECEIPTS, "ipp://other.local/ipp/print"), std::nullopt, true, std::nullopt},
                   {with_device(RECEIPTS, "ipp://other.local/ipp/print"), std::nullopt, true, std::nullopt}}},
        CacheCase{"EachQueueAndServerHasItsOwnAnswer",
                  {{RECEIPTS, ROLL_58, true, ROLL_58},
                   {with_name(RECEIPTS, "Labels"), ROLL_80, true, ROLL_80},
                   {with_server(RECEIPTS, "print.example:631"), ROLL_80, true, ROLL_80},
                   {RECEIPTS, ROLL_80, false, ROLL_58},
                   {with_name(RECEIPTS, "Labels"), ROLL_58, false, ROLL_80}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Prints on threads of their own share one cache: all get the paper, and once one has kept it
// the printer is not asked again.
TEST(DevicePaperCacheThreadsTest, PrintsOnSeveralThreadsShareTheKeptAnswer) {
  DevicePaperCache cache;
  // Several threads can be inside the callback at the same moment, so the count has to be atomic.
  std::atomic<int> asks = 0;
  const auto ask = [&] {
    ++asks;
    return std::optional<MediaSize>(ROLL_58);
  };
  std::vector<std::thread> prints;
  std::atomic<int> right_paper = 0;
  for (int i = 0; i < 8; ++i) {
    prints.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        if (cache.paper(RECEIPTS, ask) == ROLL_58) ++right_paper;
      }
    });
  }
  // The counts are final only once all threads have ended, so the joins come before any check.
  for (auto& print : prints) print.join();
  EXPECT_EQ(right_paper, 8 * 50);
  const int asked_at_once = asks;
  EXPECT_GE(asked_at_once, 1);
  // How many threads miss before the first answer is kept depends on timing, so only a range can
  // be checked. Each of the eight can ask once at most, because an answer is kept by the time of
  // its second call.
  EXPECT_LE(asked_at_once, 8) << "a print asked after the answer was kept";
  EXPECT_EQ(cache.paper(RECEIPTS, ask), ROLL_58);
  EXPECT_EQ(asks, asked_at_once);
}

}  // namespace
}  // namespace quorvane::platform::cups
