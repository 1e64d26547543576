// A print window prints the document it was made for and nothing else: documents that try to
// leave it (a refresh, a script, a timer, a form) and site pages that end up on plain http are
// answered with why, and only the receipt that stayed comes out of the printer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "e2e/harness.h"

namespace quorvane::e2e {
namespace {

using nlohmann::json;

class PrintWindowTest : public ::testing::Test {
 protected:
  testing::TempDir work{"quorvane-e2e"};
  VirtualDisplay display{work.path()};
  PdfPrinter printer{work.path()};

  void TearDown() override {
    if (HasFailure()) display.screenshot(work.path() / "failure.png");
  }
};

TEST_F(PrintWindowTest, ADocumentThatTriesToLeaveIsNotPrintedAndOnlyTheOneThatStaysIs) {
  SampleSite site(work.path(), "print-leaving");
  Shell shell(work.path(), display);
  auto reported = site.wait_for_report("leaving", 100s);
  ASSERT_TRUE(reported) << shell.stderr_text();
  const json answers = json::parse(*reported);

  const std::string left = "The print document tried to leave for ";
  const std::string not_printed = "; nothing was printed";
  const struct {
    const char* name;
    std::string target;
  } leaving[] = {
      {"refreshToClub", "https://localhost:47831/club"},
      {"refreshToForeign", "https://127.0.0.1:47831/foreign-receipt"},
      {"scriptLocation", "https://localhost:47831/club"},
      {"timerLocation", "https://127.0.0.1:47831/foreign-receipt"},
      {"formSubmit", "https://127.0.0.1:47831/foreign-receipt"},
      {"urlRefreshToHttp", "http://localhost:47832/receipt"},
  };
  for (const auto& c : leaving) {
    const json& answer = answers[c.name];
    EXPECT_EQ(answer["ok"], false) << c.name << ": " << answer;
    const std::string text = answer["value"].is_string() ? answer["value"].get<std::string>() : "";
    EXPECT_EQ(text.rfind(left + c.target, 0), 0u) << c.name << ": " << text;
    EXPECT_TRUE(text.ends_with(not_printed)) << c.name << ": " << text;
  }
  EXPECT_EQ(answers["urlRedirectToHttp"]["value"],
            "The page to print came from http://localhost:47832/receipt, which is not an https page of the site; "
            "nothing was printed")
      << answers["urlRedirectToHttp"];
  EXPECT_EQ(answers["stays"]["ok"], true) << answers["stays"];

  // The paper: one receipt, the one that stayed, with its frame as it moved.
  const auto pdfs = printer.wait_for_pdfs(1, 30s);
  ASSERT_EQ(pdfs.size(), 1u);
  std::this_thread::sleep_for(3s);  // anything printed late would have landed by now
  ASSERT_EQ(printer.pdfs().size(), 1u) << "only the receipt that stayed is printed";
  const PdfFacts paper = inspect_pdf(pdfs[0]);
  EXPECT_NE(paper.text.find("Receipt that stays"), std::string::npos) << paper.text;
  EXPECT_NE(paper.text.find("Framed part"), std::string::npos) << paper.text;
  for (const char* never : {"Leaving receipt", "Quorvane Club", "Foreign page", "Printable receipt page",
                            "Receipt that moves on"}) {
    EXPECT_EQ(paper.text.find(never), std::string::npos) << never << " in: " << paper.text;
  }
  EXPECT_EQ(printer.pending_jobs(), "");

  // No refused document was ever shown: the club page's own script was loaded once, by the
  // main window (a refused load may still have reached the server before it was stopped).
  const auto requests = site.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /scenario.js"), 1);
  ASSERT_TRUE(shell.process().running()) << shell.stderr_text();
}

}  // namespace
}  // namespace quorvane::e2e
