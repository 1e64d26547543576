#include "platform/print/cups/default_printer.h"

#include <gtest/gtest.h>

namespace quorvane::platform::cups {
namespace {

TEST(DefaultPrinterTest, StateReasonsThatStopOutput) {
  const std::pair<const char*, bool> cases[] = {
      {"none", false},
      {"paused", true},
      {"offline-report", true},
      {"offline", true},
      {"media-empty-error", true},
      {"media-empty-report", true},
      {"media-empty-warning", false},  // another tray still has paper
      {"media-needed", true},
      {"media-jam-warning", true},
      {"door-open-report", true},
      {"cover-open", true},
      {"toner-low-report", false},
      {"toner-empty-warning", false},
      {"marker-supply-empty-error", true},
      {"media-low-report", false},
      {"cups-waiting-for-job-completed", false},
      {"connecting-to-device", false},
      {"com.vendor-jam-error", true},
      {"offline-reports", false},
  };
  for (const auto& [keyword, stops] : cases) EXPECT_EQ(reason_stops_printing(keyword), stops) << keyword;
}

TEST(DefaultPrinterTest, WhyAQueueCannotPrint) {
  EXPECT_EQ(why_queue_cannot_print(true, 3, "none"), std::nullopt);
  EXPECT_EQ(why_queue_cannot_print(true, 4, "toner-low-report,media-low-warning"), std::nullopt);
  EXPECT_EQ(why_queue_cannot_print(true, 5, "paused"), "stopped, paused");
  EXPECT_EQ(why_queue_cannot_print(false, 3, "none"), "not accepting jobs");
  EXPECT_EQ(why_queue_cannot_print(true, 3, "toner-low-report, offline-report,media-empty-error"),
            "offline-report, media-empty-error");
}

TEST(DefaultPrinterTest, MediaSizesFromTheirNames) {
  const std::tuple<const char*, double, double> cases[] = {
      {"iso_a4_210x297mm", 210, 297},
      {"na_letter_8.5x11in", 215.9, 279.4},
      {"oe_roll-80_80x200mm", 80, 200},
      {"custom_80x297mm", 80, 297},
      {"custom_3.15x11in", 80.01, 279.4},
      {"Letter", 215.9, 279.4},
      {"A4", 210, 297},
      {"Custom.80x200mm", 80, 200},
  };
  for (const auto& [name, width, height] : cases) {
    auto media = media_from_name(name);
    ASSERT_TRUE(media) << name;
    EXPECT_NEAR(media->width_mm, width, 0.01) << name;
    EXPECT_NEAR(media->height_mm, height, 0.01) << name;
  }
  for (const char* name : {"", "bogus", "custom_0x297mm", "custom_x297mm", "custom_80x-1mm"}) {
    EXPECT_FALSE(media_from_name(name)) << name;
  }
}

}  // namespace
}  // namespace quorvane::platform::cups
