#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "print/document_store.h"
#include "print/paper.h"
#include "site_windows/window_labels.h"

namespace quorvane::print {
namespace {

struct PaperCase {
  const char* name;
  std::optional<double> width;
  std::optional<double> height;
  PaperSpec expected;
  friend void PrintTo(const PaperCase& c, std::ostream* os) {
    *os << (c.width ? std::to_string(*c.width) : "none") << " x " << (c.height ? std::to_string(*c.height) : "none");
  }
};

class PaperRule : public ::testing::TestWithParam<PaperCase> {};

TEST_P(PaperRule, DerivesThePaperRequest) {
  EXPECT_EQ(paper_rule(GetParam().width, GetParam().height), GetParam().expected);
}

const double NaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, PaperRule,
    ::testing::Values(PaperCase{"NoSizeIsThePrintersDefault", std::nullopt, std::nullopt, PrinterDefault{}},
                      PaperCase{"AWidthAtTheLimit", 1000, std::nullopt, WidthOnly{1000}},
                      PaperCase{"AWidthJustOverTheLimit", 1000.5, std::nullopt, PrinterDefault{}},
                      PaperCase{"AZeroWidth", 0, std::nullopt, PrinterDefault{}},
                      PaperCase{"ANegativeWidth", -5, std::nullopt, PrinterDefault{}},
                      PaperCase{"AReceiptWidth", 80, std::nullopt, WidthOnly{80}},
                      PaperCase{"AZeroHeight", 80, 0, PrinterDefault{}},
                      PaperCase{"AHeightOverTheLimit", 80, 1200, PrinterDefault{}},
                      PaperCase{"AHeightAlone", std::nullopt, 200, PrinterDefault{}},
                      PaperCase{"AReceipt", 80, 297, Custom{80, 297}},
                      PaperCase{"ALandscapeSheet", 297, 210, Custom{297, 210}},
                      PaperCase{"FractionsAtTheLimit", 80.5, 1000, Custom{80.5, 1000}},
                      PaperCase{"AWidthOverTheLimit", 1200, 297, PrinterDefault{}},
                      PaperCase{"ANotANumberWidth", NaN, 297, PrinterDefault{}},
                      PaperCase{"ANotANumberHeight", 80, NaN, PrinterDefault{}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowLabelSuffixTest, ClockXorPidTimesTheGoldenRatioConstantIn128Bits) {
  EXPECT_EQ(site_windows::label_suffix_from(0, 0), "0");
  EXPECT_EQ(site_windows::label_suffix_from(5, 0), "5");
  // 1 × 0x9E3779B97F4A7C15 = 11400714819323198485
  EXPECT_EQ(site_windows::label_suffix_from(0, 1), "11400714819323198485");
  // The product needs more than 64 bits: 0xFFFFFFFF × 0x9E3779B97F4A7C15.
  EXPECT_EQ(site_windows::label_suffix_from(0, 0xFFFFFFFFu), "48965697288614971527868548075");
  EXPECT_EQ(site_windows::label_suffix_from(11400714819323198485ull, 1), "0");
  const std::string fresh = site_windows::window_label_suffix();
  EXPECT_TRUE(std::regex_match(fresh, std::regex("[1-9][0-9]{0,38}"))) << fresh;
}

// Prints of the print queue take their labels on several threads at once, within one tick of
// the clock: no two suffixes of the process are ever the same.
TEST(WindowLabelSuffixTest, SuffixesTakenOnManyThreadsAtOnceAreAllDifferent) {
  constexpr int THREADS = 8, EACH = 2000;
  std::vector<std::vector<std::string>> taken(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&taken, t] {
      for (int i = 0; i < EACH; ++i) taken[t].push_back(site_windows::window_label_suffix());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& some : taken) all.insert(some.begin(), some.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(THREADS * EACH));
}

class PrintSchemeTest : public ::testing::Test {
 protected:
  PrintDocumentStore& store = PrintDocumentStore::instance();
  void TearDown() override {
    for (const char* id : {"123", "123/", "", "empty"}) store.remove(id);
  }
  static platform::SchemeResponse get(const std::string& path, const std::string& method = "GET") {
    return serve_print_document({method, "quorprint://localhost" + path, path});
  }
};

TEST_F(PrintSchemeTest, ServesStoredDocumentsByIdentifier) {
  store.insert("123", "<p>receipt</p>");
  for (const char* path : {"/123", "//123", "///123"}) {
    auto r = get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(r.body, "<p>receipt</p>");
  }
  EXPECT_EQ(get("/123", "POST").status, 200);
  EXPECT_EQ(get("/123").body, "<p>receipt</p>") << "serving does not consume the entry";
}

TEST_F(PrintSchemeTest, NotFoundCases) {
  store.insert("123", "<p>receipt</p>");
  for (const char* path : {"/123/", "/", "/1234", "/%31%32%33"}) {
    auto r = get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(r.body, "Print document not found");
  }
  store.remove("123");
  EXPECT_EQ(get("/123").status, 404);
}

TEST_F(PrintSchemeTest, AnEmptyDocumentIsServedEmpty) {
  store.insert("empty", "");
  auto r = get("/empty");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
}

TEST_F(PrintSchemeTest, InsertingAgainReplaces) {
  store.insert("123", "old");
  store.insert("123", "new");
  EXPECT_EQ(get("/123").body, "new");
}

}  // namespace
}  // namespace quorvane::print
