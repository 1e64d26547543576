#include "print/silent_print.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/scripted_print.h"

namespace quorvane::print {
namespace {

using testing::PrintScript;

class SilentPrintTest : public ::testing::Test {
 protected:
  testing::LogCapture log;
  std::shared_ptr<PrintScript> script = std::make_shared<PrintScript>();

  // Runs silent_print and returns the outcomes it (or its completion) sent.
  std::vector<PrintOutcome> print(const PaperSpec& paper) {
    auto [tx, rx] = platform::make_channel<PrintOutcome>();
    auto adapter = testing::make_scripted_adapter(script);
    silent_print(*adapter, paper, tx);
    { auto dropped = std::move(tx); }
    std::vector<PrintOutcome> outcomes;
    while (auto o = rx.try_receive()) outcomes.push_back(*o);
    return outcomes;
  }
};

TEST_F(SilentPrintTest, CustomPortraitPaperSettings) {
  auto outcomes = print(Custom{80, 297});
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0]);
  EXPECT_EQ(script->calls,
            (std::vector<std::string>{"backgrounds=1", "header_footer=0", "media=custom", "width=3.149606",
                                      "height=11.692913", "margin_top=0.000000", "margin_bottom=0.000000",
                                      "margin_left=0.000000", "margin_right=0.000000", "orientation=portrait",
                                      "print"}));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"INFO [print] the print job was accepted by the printer"});
}

TEST_F(SilentPrintTest, APrintedJobsRecordNamesItsPrinterWhenTheBackendKnowsIt) {
  script->completion->printer = "Front-Desk";
  auto outcomes = print(Custom{80, 297});
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0]);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"INFO [print] the print job was accepted by the printer Front-Desk"});
}

TEST_F(SilentPrintTest, OrientationFollowsTheShape) {
  print(Custom{297, 210});
  EXPECT_NE(std::find(script->calls.begin(), script->calls.end(), "orientation=landscape"), script->calls.end());
  script->calls.clear();
  print(Custom{100, 100});
  EXPECT_NE(std::find(script->calls.begin(), script->calls.end(), "orientation=portrait"), script->calls.end());
  script->calls.clear();
  print(WidthOnly{300});
  EXPECT_NE(std::find(script->calls.begin(), script->calls.end(), "orientation=portrait"), script->calls.end());
}

TEST_F(SilentPrintTest, WidthOnlySetsNoHeight) {
  print(WidthOnly{80});
  EXPECT_EQ(std::count_if(script->calls.begin(), script->calls.end(),
                          [](const std::string& c) { return c.rfind("height=", 0) == 0; }),
            0);
  EXPECT_NE(std::find(script->calls.begin(), script->calls.end(), "width=3.149606"), script->calls.end());
}

TEST_F(SilentPrintTest, PrinterDefaultSetsOnlyBackgroundsHeaderAndOrientationAndNeverRecordsThem) {
  script->refused = {"backgrounds", "header_footer", "orientation"};
  auto outcomes = print(PrinterDefault{});
  EXPECT_EQ(script->calls,
            (std::vector<std::string>{"backgrounds=1", "header_footer=0", "orientation=portrait", "print"}));
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0]);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"INFO [print] the print job was accepted by the printer"});
}

TEST_F(SilentPrintTest, ARefusedSettingIsRecordedAndThePrintGoesAhead) {
  script->refused = {"media"};
  auto outcomes = print(WidthOnly{80});
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0]);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "ERROR [print] the printer rejected the custom paper size (80mm x 0mm): media=false width=true "
                "height=true margins=true orientation=true",
                "INFO [print] the print job was accepted by the printer"}));
}

TEST_F(SilentPrintTest, MarginsStopAtTheFirstRefusalAndNumbersUseTheShortestForm) {
  script->refused = {"margin_bottom"};
  print(Custom{80.5, 297});
  EXPECT_EQ(std::find(script->calls.begin(), script->calls.end(), "margin_left=0.000000"), script->calls.end());
  EXPECT_EQ(log.messages().front(),
            "ERROR [print] the printer rejected the custom paper size (80.5mm x 297mm): media=true width=true "
            "height=true margins=false orientation=true");
}

struct FailureRow {
  std::function<void(PrintScript&)> arrange;
  std::vector<std::string> records;
  std::string outcome;
};

TEST_F(SilentPrintTest, EveryFailureRowWithItsRecordAndOutcome) {
  const std::vector<FailureRow> rows = {
      {[](PrintScript& s) { s.web_view_error = "controller closed"; },
       {"ERROR [print] WebView2 is not available: controller closed"},
       "WebView2 is not available: controller closed"},
      {[](PrintScript& s) { s.silent_print_error = "the runtime has no ICoreWebView2_16"; },
       {"ERROR [print] WebView2 runtime is too old for silent printing: the runtime has no ICoreWebView2_16"},
       "WebView2 runtime is too old for silent printing (needs 1.0.1901.0+)"},
      {[](PrintScript& s) { s.settings_error = "out of memory"; },
       {"ERROR [print] could not create the WebView2 print settings"},
       "Could not create WebView2 print settings"},
      {[](PrintScript& s) { s.print_error = "busy"; },
       {"ERROR [print] the WebView2 Print call failed: busy"},
       "Print call failed: busy"},
      {[](PrintScript& s) { s.completion = platform::PrintCompletion{std::nullopt, 1, ""}; },
       {"ERROR [print] The default printer is not available (offline, no paper, or not installed)"},
       "The default printer is not available (offline, no paper, or not installed)"},
      {[](PrintScript& s) { s.completion = platform::PrintCompletion{std::nullopt, 2, ""}; },
       {"ERROR [print] The print job failed on the printer"},
       "The print job failed on the printer"},
      // What the printing system said stays in the log beside the fixed record and answer.
      {[](PrintScript& s) { s.completion = platform::PrintCompletion{std::nullopt, 1, "printer Desk: paused"}; },
       {"ERROR [print] cause reported by the printing system: printer Desk: paused",
        "ERROR [print] The default printer is not available (offline, no paper, or not installed)"},
       "The default printer is not available (offline, no paper, or not installed)"},
      {[](PrintScript& s) {
         s.completion = platform::PrintCompletion{std::nullopt, 2, "Error printing: paper jam (GtkPrintError 0)"};
       },
       {"ERROR [print] cause reported by the printing system: Error printing: paper jam (GtkPrintError 0)",
        "ERROR [print] The print job failed on the printer"},
       "The print job failed on the printer"},
      // Withdrawn at the deadline: before it reached the printing system, or with its job there.
      {[](PrintScript& s) { s.completion = platform::PrintCompletion{std::nullopt, 0, "", true}; },
       {"WARN [print] a print was withdrawn: its caller's wait ended before it reached the printer"},
       "Print timed out"},
      {[](PrintScript& s) {
         s.completion =
             platform::PrintCompletion{std::nullopt, 0, "printer Desk, job 7: pending (none); the job was cancelled", true};
       },
       {"WARN [print] a print was withdrawn: its caller's wait ended before the printer took it; printer Desk, job 7: "
        "pending (none); the job was cancelled"},
       "Print timed out"},
      {[](PrintScript& s) { s.completion = platform::PrintCompletion{std::nullopt, 7, ""}; },
       {"ERROR [print] Print failed: Ok(()) / status COREWEBVIEW2_PRINT_STATUS(7)"},
       "Print failed: Ok(()) / status COREWEBVIEW2_PRINT_STATUS(7)"},
      {[](PrintScript& s) {
         s.completion = platform::PrintCompletion{platform::PlatformError{"Unspecified error", "E_FAIL"}, 0, ""};
       },
       {"ERROR [print] Print failed: Err(E_FAIL) / status COREWEBVIEW2_PRINT_STATUS(0)"},
       "Print failed: Err(E_FAIL) / status COREWEBVIEW2_PRINT_STATUS(0)"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    testing::LogCapture row_log;
    *script = PrintScript{};
    rows[i].arrange(*script);
    auto outcomes = print(Custom{80, 297});
    ASSERT_EQ(outcomes.size(), 1u) << "row " << i;
    ASSERT_FALSE(outcomes[0]) << "row " << i;
    EXPECT_EQ(outcomes[0].error(), rows[i].outcome) << "row " << i;
    EXPECT_EQ(row_log.messages(), rows[i].records) << "row " << i;
  }
}

// A refused paper is recorded before the print's own failure, as it happened.
TEST_F(SilentPrintTest, ARefusedPrintCallAfterARefusedPaperRecordsBoth) {
  script->refused = {"media"};
  script->print_error = "busy";
  auto outcomes = print(Custom{80, 297});
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_FALSE(outcomes[0]);
  EXPECT_EQ(outcomes[0].error(), "Print call failed: busy");
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "ERROR [print] the printer rejected the custom paper size (80mm x 297mm): media=false width=true "
                "height=true margins=true orientation=true",
                "ERROR [print] the WebView2 Print call failed: busy"}));
}

// Only a print that reached the print call takes a place among the kept completions.
TEST_F(SilentPrintTest, APrintThatDidNotStartKeepsNoCompletion) {
  script->completion = std::nullopt;
  auto adapter = testing::make_scripted_adapter(script);
  auto [tx, rx] = platform::make_channel<PrintOutcome>();
  silent_print(*adapter, PrinterDefault{}, tx);
  const std::size_t kept = kept_completion_handlers();
  script->web_view_error = "controller closed";
  for (std::size_t i = 0; i < KEPT_COMPLETION_HANDLERS; ++i) silent_print(*adapter, PrinterDefault{}, tx);
  EXPECT_EQ(kept_completion_handlers(), kept);
  { auto dropped = std::move(tx); }
  // The first print's completion is still kept: its channel stays open, only the failures came.
  std::size_t answers = 0;
  while (rx.try_receive()) ++answers;
  EXPECT_EQ(answers, KEPT_COMPLETION_HANDLERS);
  using namespace std::chrono_literals;
  EXPECT_EQ(rx.receive_for(0ms).error(), platform::ReceiveError::Timeout);
}

TEST_F(SilentPrintTest, TheFifthPrintReleasesTheFirstKeptHandler) {
  script->completion = std::nullopt;  // the printer never answers: only the list keeps handlers
  std::vector<platform::Receiver<PrintOutcome>> receivers;
  auto adapter = testing::make_scripted_adapter(script);
  for (int i = 0; i < 5; ++i) {
    auto [tx, rx] = platform::make_channel<PrintOutcome>();
    silent_print(*adapter, PrinterDefault{}, tx);
    receivers.push_back(std::move(rx));
    EXPECT_LE(kept_completion_handlers(), KEPT_COMPLETION_HANDLERS);
  }
  using namespace std::chrono_literals;
  // The first print's handler (and its sender) was let go: its receiver sees the channel close.
  EXPECT_EQ(receivers[0].receive_for(0ms).error(), platform::ReceiveError::Disconnected);
  EXPECT_EQ(receivers[1].receive_for(0ms).error(), platform::ReceiveError::Timeout);
  EXPECT_EQ(receivers[4].receive_for(0ms).error(), platform::ReceiveError::Timeout);
}

TEST_F(SilentPrintTest, ACompletionThatComesTwiceSendsOnce) {
  std::function<void()> deliver;
  script->later = [&](std::function<void()> d) { deliver = d; };
  auto [tx, rx] = platform::make_channel<PrintOutcome>();
  auto adapter = testing::make_scripted_adapter(script);
  silent_print(*adapter, PrinterDefault{}, tx);
  deliver();
  deliver();
  using namespace std::chrono_literals;
  EXPECT_TRUE(rx.receive_for(0ms));
  EXPECT_EQ(rx.receive_for(0ms).error(), platform::ReceiveError::Timeout);
}

}  // namespace
}  // namespace quorvane::print
