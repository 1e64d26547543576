#include "platform/shell/page_lives.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvane::platform {
namespace {

using namespace std::chrono_literals;

// What a page asked for in one life is for that life only: a new document and an ended process
// each begin another.
TEST(PageLivesTest, ANewDocumentOrAnEndedProcessEndsTheLifeACallCameFrom) {
  PageLives lives;
  const auto first = lives.current();
  EXPECT_TRUE(lives.is_current(first));
  lives.document_committed();
  const auto second = lives.current();
  EXPECT_FALSE(lives.is_current(first)) << "an answer to the previous document is dropped";
  EXPECT_TRUE(lives.is_current(second));
  (void)lives.process_ended("crashed", "https://club.example/club");
  EXPECT_FALSE(lives.is_current(second)) << "an answer to the page whose process ended is dropped";
  const auto third = lives.current();
  lives.document_committed();  // the page loaded again
  EXPECT_FALSE(lives.is_current(third));
  EXPECT_NE(lives.current(), first);
  EXPECT_NE(lives.current(), second);
}

TEST(PageLivesTest, AnEndedProcessTellsTheHookTheWindowsPageAndWhy) {
  struct Case {
    const char* name;
    const char* committed;
    bool for_memory;
    const char* told_url;
  };
  const Case cases[] = {
      {"a site page", "https://club.example/club", false, "https://club.example/club"},
      {"an own-scheme page", "quorprint://localhost/desk/unreachable", false, "quorprint://localhost/desk/unreachable"},
      {"the engine's empty page", "about:blank", false, ""},
      {"no page yet", "", false, ""},
      {"ended for its memory", "quorprint://localhost/print/1", true, "quorprint://localhost/print/1"},
  };
  for (const auto& c : cases) {
    PageLives lives;
    const WebProcessEnded ended = lives.process_ended("exceeded its memory limit", c.committed, c.for_memory);
    EXPECT_EQ(ended.url, c.told_url) << c.name;
    EXPECT_EQ(ended.reason, "exceeded its memory limit") << c.name;
    EXPECT_EQ(ended.exceeded_memory_limit, c.for_memory) << c.name;
  }
}

// A hang is one episode (one record) however often the engine reports it, and the page is taken
// as ended once it has hung for the limit; an answer from the page, a new document or an ended
// process ends the episode.
TEST(PageLivesTest, AHangIsOneEpisodeUntilThePageAnswersOrItPassesTheLimit) {
  using Hang = PageLives::Hang;
  const auto start = PageLives::Clock::time_point{} + 1h;
  constexpr auto limit = 30000ms;
  PageLives lives;
  EXPECT_EQ(lives.page_not_answering(start, limit), Hang::Began);
  EXPECT_EQ(lives.page_not_answering(start + 5s, limit), Hang::Continues);
  EXPECT_EQ(lives.page_not_answering(start + 29999ms, limit), Hang::Continues);
  EXPECT_EQ(lives.page_not_answering(start + 30s, limit), Hang::PastLimit);
  EXPECT_EQ(lives.page_not_answering(start + 31s, limit), Hang::Began) << "past the limit, the episode is over";

  lives.page_answered();
  EXPECT_EQ(lives.page_not_answering(start + 40s, limit), Hang::Began) << "heard from in between";
  lives.document_committed();
  EXPECT_EQ(lives.page_not_answering(start + 80s, limit), Hang::Began) << "a new document";
  (void)lives.process_ended("crashed", "https://club.example/club");
  EXPECT_EQ(lives.page_not_answering(start + 120s, limit), Hang::Began) << "a new process";
}

}  // namespace
}  // namespace quorvane::platform
