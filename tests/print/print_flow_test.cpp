// The print commands and the job flow through the platform test double, with short waits
// injected through the application context.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <regex>
#include <thread>

#include "config/shell_config.h"
#include "lib.h"
#include "print/document_store.h"
#include "print/print_job.h"
#include "print/print_queue.h"
#include "support/fake_backend.h"
#include "support/log_capture.h"
#include "support/site_context.h"
#include "updater/updater_service.h"

namespace quorvane::print {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class PrintFlowTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::FakeBackend> backend = std::make_shared<testing::FakeBackend>();
  testing::LogCapture log;
  std::optional<platform::App> app;
  config::PrintTimings timings{300ms, 20ms, 30ms, 1500ms};

  std::shared_ptr<config::AppContext> context;

  void SetUp() override {
    context = testing::make_site_context();
    context->print_timings = timings;
    platform::AppBuilder builder(backend);
    builder.register_uri_scheme(PRINT_SCHEME, serve_print_document);
    builder.set_command_handler(dispatch_command);
    builder.set_access_check(make_access_check(context->access));
    add_services(builder);
    auto built = builder.build({}, context);
    ASSERT_TRUE(built) << built.error();
    app = *built;
    platform::WindowSettings main;
    main.label = "main";
    ASSERT_TRUE(app->handle().create_window(main));
    // Completions come later, on the UI thread, as a web view delivers them.
    backend->print_script->later = [this](std::function<void()> deliver) { backend->post_to_ui(deliver); };
  }

  virtual void add_services(platform::AppBuilder&) {}

  // Sends a call without waiting; its answer is appended to `answers` on the UI thread.
  void send(const std::string& key, json args, std::shared_ptr<std::vector<std::pair<bool, json>>> answers) {
    platform::CommandResolver resolver([this, answers](bool ok, json v) {
      backend->post_to_ui([answers, ok, v] { answers->emplace_back(ok, v); });
    });
    backend->page_call_handler(platform::PageCall{key, std::move(args), "main", "https://quorvane.com/club", false},
                               resolver);
  }

  // Print windows finish loading as soon as they exist.
  void load_print_windows_at_once() {
    backend->on_window_created = [this](const std::string& label) {
      if (label.rfind("print-", 0) == 0) backend->fire_page_load(label, platform::PageLoadEvent::Kind::Finished);
    };
  }

  std::vector<std::string> print_windows() const {
    std::vector<std::string> out;
    for (const auto& label : backend->created_order) {
      if (label.rfind("print-", 0) == 0) out.push_back(label);
    }
    return out;
  }

  std::pair<bool, json> call(const std::string& key, json args) {
    return backend->call(key, std::move(args), "main", "https://quorvane.com/club");
  }
};

TEST_F(PrintFlowTest, PrintHtmlLoadsSettlesPrintsClosesAndAnswersNull) {
  load_print_windows_at_once();
  std::string served;
  auto document_path = [this] {
    const std::string url = backend->windows.at(print_windows().at(0)).settings.content.url;
    return url.substr(std::string("quorprint://localhost").size());
  };
  backend->print_script->later = [&](std::function<void()> deliver) {
    // What the hidden window loads while the job runs.
    served = serve_print_document({"GET", "", document_path()}).body;
    backend->post_to_ui(deliver);
  };
  EXPECT_EQ(call("print_html", {{"html", "<p>receipt 1042</p>"}, {"widthMm", 80}, {"heightMm", 297}}),
            std::make_pair(true, json()));
  ASSERT_EQ(print_windows().size(), 1u);
  const auto& window = backend->windows.at(print_windows()[0]);
  EXPECT_TRUE(window.closed);
  EXPECT_EQ(window.settings.title, "Quorvane — Print");
  EXPECT_EQ(window.settings.inner_size, (platform::LogicalSize{420, 640}));
  EXPECT_EQ(window.settings.position, (platform::LogicalPosition{-32000, -32000}));
  EXPECT_FALSE(window.settings.decorations);
  EXPECT_FALSE(window.settings.resizable);
  EXPECT_TRUE(window.settings.skip_taskbar);
  EXPECT_TRUE(window.settings.always_below);
  EXPECT_EQ(window.settings.content.kind, platform::WindowContent::Kind::OwnScheme);
  EXPECT_EQ(window.settings.engine_group, PRINT_ENGINE_GROUP) << "runs in the print windows' own engine process";
  EXPECT_TRUE(std::regex_match(window.settings.content.url, std::regex("quorprint://localhost/[0-9]+")));
  EXPECT_EQ(served, "<p>receipt 1042</p>");
  EXPECT_EQ(PrintDocumentStore::instance().size(), 0u) << "the job removed its document";
  EXPECT_EQ(serve_print_document({"GET", "", document_path()}).status, 404);
  EXPECT_NE(std::find(backend->print_script->calls.begin(), backend->print_script->calls.end(), "width=3.149606"),
            backend->print_script->calls.end());
  EXPECT_EQ(log.messages(), std::vector<std::string>{"INFO [print] the print job was accepted by the printer"});
}

// A receipt over the longest accepted length prints on the default paper, and the log says so;
// one that is unusable for another reason (not above 0) is not over-long.
TEST_F(PrintFlowTest, AReceiptOverTheLengthLimitPrintsOnTheDefaultPaperWithARecord) {
  load_print_windows_at_once();
  const std::pair<json, std::vector<std::string>> cases[] = {
      {{{"widthMm", 80}, {"heightMm", 1270}},
       {"WARN [print] the paper asked for (80mm x 1270mm) is longer than 1000mm; printing on the printer's default paper"}},
      {{{"widthMm", 1200}},
       {"WARN [print] the paper asked for (1200mm x 0mm) is longer than 1000mm; printing on the printer's default paper"}},
      {{{"widthMm", 80}, {"heightMm", 0}}, {}},
      {{{"widthMm", 80}, {"heightMm", 1000}}, {}},
  };
  for (const auto& [paper, records] : cases) {
    const std::size_t before = log.messages().size();
    json args = paper;
    args["html"] = "<p>receipt</p>";
    EXPECT_EQ(call("print_html", args), std::make_pair(true, json())) << paper;
    std::vector<std::string> expected = records;
    expected.push_back("INFO [print] the print job was accepted by the printer");
    const auto messages = log.messages();
    EXPECT_EQ(std::vector<std::string>(messages.begin() + static_cast<std::ptrdiff_t>(before), messages.end()), expected)
        << paper;
  }
}

// The UI thread answers only after the wait for it gave up (it was busy): the window it would
// have made is never made, so nothing is left open to keep the application alive.
TEST_F(PrintFlowTest, AWindowAskedForAfterItsWaitGaveUpIsNeverLeftOpen) {
  config::PrintTimings timings{300ms, 20ms, 30ms, 50ms};
  Result<PrintWindow> made = fail("not yet");
  std::thread waiter([&] {
    made = create_print_window(app->handle(), "print-late", platform::WindowContent::own_scheme("quorprint://localhost/1"),
                               *PrintTicket::starting_now(timings));
  });
  waiter.join();  // the UI thread (this one) never pumped meanwhile
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Failed to create the print window: the event loop did not answer");
  backend->pump();
  EXPECT_FALSE(backend->has_window("print-late"));
}

TEST_F(PrintFlowTest, APageThatNeverLoadsIsPrintedAfterTheWaitWithOneWarning) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call("print_html", {{"html", "<p>x</p>"}}), std::make_pair(true, json()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms + 20ms);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"WARN print window did not report a page load — printing anyway",
                                      "INFO [print] the print job was accepted by the printer"}));
}

TEST_F(PrintFlowTest, SeveralLoadsUseTheFirst) {
  backend->on_window_created = [this](const std::string& label) {
    for (int i = 0; i < 3; ++i) backend->fire_page_load(label, platform::PageLoadEvent::Kind::Finished);
  };
  EXPECT_EQ(call("print_url", {{"url", "https://quorvane.com/club/receipt"}}), std::make_pair(true, json()));
  EXPECT_EQ(backend->print_script->prints, 1);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"INFO [print] the print job was accepted by the printer"});
}

TEST_F(PrintFlowTest, AFailingPrintStillClosesTheWindowAndRemovesTheDocumentFirst) {
  load_print_windows_at_once();
  backend->print_script->completion = platform::PrintCompletion{std::nullopt, 1, ""};
  bool closed_before_answer = false;
  auto [ok, value] = backend->call("print_html", {{"html", "<p>x</p>"}}, "main", "https://quorvane.com/club");
  closed_before_answer = backend->windows.at(print_windows().at(0)).closed && PrintDocumentStore::instance().size() == 0;
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, "The default printer is not available (offline, no paper, or not installed)");
  EXPECT_TRUE(closed_before_answer);
}

// The print window's page loses its engine process while loading, or while printing: the
// page hears the failure at once, and the window and the document go as for any failed print.
TEST_F(PrintFlowTest, APrintWindowWhosePageProcessEndsFailsAtOnce) {
  for (const bool while_printing : {false, true}) {
    testing::LogCapture row_log;
    if (while_printing) {
      load_print_windows_at_once();
      backend->print_script->completion = std::nullopt;  // the engine would never report
      backend->on_webview_action = [this](platform::NativeWebView& view) {
        const std::string label = view.label;
        backend->post_to_ui([this, label] { backend->fire_web_process_ended(label, "crashed", ""); });
      };
    } else {
      backend->on_window_created = [this](const std::string& label) {
        if (label.rfind("print-", 0) == 0) backend->fire_web_process_ended(label, "crashed", "");
      };
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call("print_html", {{"html", "<p>x</p>"}}),
              std::make_pair(false, json("The print job failed on the printer")))
        << (while_printing ? "while printing" : "while loading");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << "not after the result wait";
    EXPECT_TRUE(backend->windows.at(print_windows().back()).closed);
    EXPECT_EQ(PrintDocumentStore::instance().size(), 0u);
    EXPECT_EQ(row_log.messages(),
              (std::vector<std::string>{"ERROR [print] cause reported by the printing system: the print window's web "
                                        "process crashed",
                                        "ERROR [print] The print job failed on the printer"}));
    backend->on_webview_action = nullptr;
    backend->on_window_created = nullptr;
  }
}

// The engine ends the print windows' process for the memory the document took: the page is
// told the document is too large, not that the printer failed.
TEST_F(PrintFlowTest, ADocumentWhoseProcessExceededItsMemoryLimitIsAnsweredTooLarge) {
  backend->on_window_created = [this](const std::string& label) {
    if (label.rfind("print-", 0) == 0) backend->fire_web_process_ended(label, "exceeded its memory limit", "", true);
  };
  EXPECT_EQ(call("print_html", {{"html", "<p>x</p>"}}),
            std::make_pair(false, json("The print document needs more memory than a print may take")));
  EXPECT_EQ(backend->print_script->prints, 0);
  EXPECT_TRUE(backend->windows.at(print_windows().back()).closed);
  EXPECT_EQ(PrintDocumentStore::instance().size(), 0u);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "ERROR [print] The print document needs more memory than a print may take",
                                "ERROR [print] cause reported by the printing system: the print window's web process "
                                "exceeded its memory limit"}));
}

// A print window keeps the document it was made for: one that tried to leave it, or a
// print_url page that committed somewhere a print_url call may not go, is answered with why,
// and nothing is printed; the window and the document go as for any print.
TEST_F(PrintFlowTest, APrintWhoseDocumentTriedToLeaveOrCameFromElsewhereIsNeverPrinted) {
  using Kind = platform::PageLoadEvent::Kind;
  const std::string long_target = "data:text/html," + std::string(5000, 'x');
  const struct {
    const char* name;
    const char* command;
    std::function<void(const std::string& label, const std::string& url)> page;
    std::string answer;  // empty: printed
  } cases[] = {
      {"a refresh to the club page", "print_html",
       [this](const std::string& label, const std::string& url) {
         backend->fire_page_load(label, Kind::Committed, url);
         backend->fire_page_load(label, Kind::Finished, url);
         backend->fire_navigation_refused(label, "https://quorvane.com/club");
       },
       "The print document tried to leave for https://quorvane.com/club; nothing was printed"},
      {"a second document that got through", "print_html",
       [this](const std::string& label, const std::string& url) {
         backend->fire_page_load(label, Kind::Committed, url);
         backend->fire_page_load(label, Kind::Finished, url);
         backend->fire_page_load(label, Kind::Committed, "https://evil.example/");
       },
       "The print document tried to leave for https://evil.example/; nothing was printed"},
      {"a refusal before the document finished loading", "print_url",
       [this](const std::string& label, const std::string& url) {
         backend->fire_page_load(label, Kind::Committed, url);
         backend->fire_navigation_refused(label, "http://quorvane.com/receipt");
         backend->fire_page_load(label, Kind::Finished, url);
       },
       "The print document tried to leave for http://quorvane.com/receipt; nothing was printed"},
      {"a page redirected to plain http", "print_url",
       [this](const std::string& label, const std::string&) {
         backend->fire_page_load(label, Kind::Committed, "http://quorvane.com/club/receipt");
         backend->fire_page_load(label, Kind::Finished, "http://quorvane.com/club/receipt");
       },
       "The page to print came from http://quorvane.com/club/receipt, which is not an https page of the site; "
       "nothing was printed"},
      {"a page redirected to another host", "print_url",
       [this](const std::string& label, const std::string&) {
         backend->fire_page_load(label, Kind::Committed, "https://quorvane.com.evil.example/receipt");
         backend->fire_page_load(label, Kind::Finished, "https://quorvane.com.evil.example/receipt");
       },
       "The page to print came from https://quorvane.com.evil.example/receipt, which is not an https page of the "
       "site; nothing was printed"},
      {"a page redirected within the site", "print_url",
       [this](const std::string& label, const std::string&) {
         backend->fire_page_load(label, Kind::Committed, "https://members.quorvane.com/receipt");
         backend->fire_page_load(label, Kind::Finished, "https://members.quorvane.com/receipt");
       },
       ""},
      {"a fragment of its own and a long refused target", "print_html",
       [this, long_target](const std::string& label, const std::string& url) {
         backend->fire_page_load(label, Kind::Committed, url);
         backend->fire_page_load(label, Kind::Finished, url);
         backend->fire_navigation_refused(label, long_target);
       },
       "The print document tried to leave for data:text/html," + std::string(285, 'x') + "…; nothing was printed"},
  };
  for (const auto& c : cases) {
    backend->on_window_created = [this, &c](const std::string& label) {
      if (label.rfind("print-", 0) != 0) return;
      c.page(label, backend->windows.at(label).settings.content.url);
    };
    const int prints_before = backend->print_script->prints;
    const json args = std::string(c.command) == "print_html" ? json{{"html", "<p>x</p>"}}
                                                             : json{{"url", "https://quorvane.com/club/receipt"}};
    const auto answer = call(c.command, args);
    const auto& window = backend->windows.at(print_windows().back());
    EXPECT_TRUE(window.settings.keeps_first_document) << c.name;
    EXPECT_TRUE(window.closed) << c.name;
    EXPECT_EQ(PrintDocumentStore::instance().size(), 0u) << c.name;
    if (c.answer.empty()) {
      EXPECT_EQ(answer, std::make_pair(true, json())) << c.name;
      EXPECT_EQ(backend->print_script->prints, prints_before + 1) << c.name;
    } else {
      EXPECT_EQ(answer, std::make_pair(false, json(c.answer))) << c.name;
      EXPECT_EQ(backend->print_script->prints, prints_before) << c.name << ": nothing was printed";
    }
  }
}

// A print handed to a printer that never answers: the page hears "Print timed out" once the
// printer has had its time, and by then the window is closed and the document gone.
TEST_F(PrintFlowTest, APrinterThatNeverAnswersTimesOutAndTheJobHasEndedToo) {
  load_print_windows_at_once();
  backend->print_script->completion = std::nullopt;  // the printer never reports
  EXPECT_EQ(call("print_html", {{"html", "<p>x</p>"}}), std::make_pair(false, json("Print timed out")));
  EXPECT_EQ(backend->print_script->handed_over, 1);
  const std::string label = print_windows().at(0);
  EXPECT_TRUE(backend->run_until([&] { return backend->windows.at(label).closed; }, 1s));
  EXPECT_TRUE(backend->run_until([&] { return PrintDocumentStore::instance().size() == 0; }, 1s));
}

// One deadline for the whole print, counted from the call: what has not reached the printer
// when it passes is withdrawn, so a "Print timed out" never comes out on paper.
class PrintDeadlineTest : public PrintFlowTest {
 protected:
  PrintDeadlineTest() { timings = config::PrintTimings{3000ms, 20ms, 30ms, 400ms}; }
};

TEST_F(PrintDeadlineTest, APrintWhosePageIsStillLoadingAtTheDeadlineIsNeverPrinted) {
  // The print window never reports its page: the job would wait 3 s for it.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(call("print_html", {{"html", "<p>x</p>"}}), std::make_pair(false, json("Print timed out")));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  const std::string label = print_windows().at(0);
  EXPECT_TRUE(backend->run_until([&] { return backend->windows.at(label).closed; }, 2s));
  EXPECT_TRUE(backend->run_until([&] { return PrintDocumentStore::instance().size() == 0; }, 2s));
  std::this_thread::sleep_for(100ms);
  backend->pump();
  EXPECT_EQ(backend->print_script->prints, 0);
  EXPECT_EQ(log.messages(), std::vector<std::string>{}) << "no page-load warning for a print that was given up";
}

// Every place in the queue is taken by a print whose page never loads: a print_url the shell
// refuses is still answered at once with its refusal.
TEST_F(PrintDeadlineTest, ARefusedPrintUrlIsAnsweredAtOnceWhileTheQueueIsFull) {
  auto held = std::make_shared<std::vector<std::pair<bool, json>>>();
  for (std::size_t i = 0; i < PRINTS_AT_ONCE; ++i) send("print_html", {{"html", "<p>x</p>"}}, held);
  ASSERT_TRUE(backend->run_until([] { return PrintQueue::instance().under_way() == PRINTS_AT_ONCE; }, 2s));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(call("print_url", {{"url", "https://notquorvane.com/"}}),
            std::make_pair(false, json("Blocked print URL: https://notquorvane.com/")));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 200ms) << "not once a place was free";
  EXPECT_TRUE(held->empty());
  ASSERT_TRUE(backend->run_until([&] { return held->size() == PRINTS_AT_ONCE; }, 5s));
  for (const auto& answer : *held) EXPECT_EQ(answer, std::make_pair(false, json("Print timed out")));
}

TEST_F(PrintDeadlineTest, APrintStillQueuedBehindOthersAtTheDeadlineIsWithdrawn) {
  // The view's queue holds the print until the test lets it reach the printer.
  std::vector<std::function<void()>> queued;
  backend->print_script->later = [&](std::function<void()> deliver) { queued.push_back(std::move(deliver)); };
  EXPECT_EQ(call("print_now", json::object()), std::make_pair(false, json("Print timed out")));
  ASSERT_EQ(queued.size(), 1u);
  queued.front()();
  EXPECT_EQ(backend->print_script->withdrawn, 1);
  EXPECT_EQ(backend->print_script->handed_over, 0);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"WARN [print] a print was withdrawn: its caller's wait ended "
                                                      "before it reached the printer"}));
}

TEST_F(PrintDeadlineTest, APrintHandedOverBeforeTheDeadlineIsAnsweredByThePrinter) {
  // The print reaches the printer 300 ms after the call, and the printer answers 300 ms later:
  // after the caller's deadline (400 ms), within the printer's own time to answer.
  // The helper threads are joined before the backend goes (a detached one may still be inside
  // post_to_ui then).
  std::vector<std::thread> helpers;
  const auto after = [this, &helpers](std::chrono::milliseconds delay) {
    return [this, &helpers, delay](std::function<void()> step) {
      helpers.emplace_back([this, delay, step] {
        std::this_thread::sleep_for(delay);
        backend->post_to_ui(step);
      });
    };
  };
  backend->print_script->later = after(300ms);
  backend->print_script->answer_later = after(300ms);
  EXPECT_EQ(call("print_now", json::object()), std::make_pair(true, json()));
  EXPECT_EQ(backend->print_script->handed_over, 1);
  for (auto& helper : helpers) helper.join();
  backend->print_script->later = nullptr;
  backend->print_script->answer_later = nullptr;
}

TEST_F(PrintFlowTest, TwoConcurrentPrintsHaveTheirOwnWindowsAndAnswers) {
  load_print_windows_at_once();
  auto answers = std::make_shared<std::vector<std::pair<bool, json>>>();
  for (int i = 0; i < 2; ++i) {
    platform::CommandResolver resolver([this, answers](bool ok, json v) {
      backend->post_to_ui([answers, ok, v] { answers->emplace_back(ok, v); });
    });
    backend->page_call_handler(
        platform::PageCall{"print_html", {{"html", "<p>" + std::to_string(i) + "</p>"}}, "main",
                           "https://quorvane.com/club", false},
        resolver);
  }
  ASSERT_TRUE(backend->run_until([&] { return answers->size() == 2; }, 10s));
  EXPECT_EQ((*answers)[0], std::make_pair(true, json()));
  EXPECT_EQ((*answers)[1], std::make_pair(true, json()));
  const auto labels = print_windows();
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_NE(labels[0], labels[1]);
  EXPECT_EQ(PrintDocumentStore::instance().size(), 0u);
}

// A burst far larger than the queue: every call is answered by its deadline, never more than
// the queue's bound of print windows is open, and each success is a print the printer took.
TEST_F(PrintFlowTest, ABurstOfPrintsIsAnsweredInFullThroughTheBoundedQueue) {
  // Twice what the queue's places can print in the wait, settling alone.
  const int CALLS = static_cast<int>(2 * PRINTS_AT_ONCE * (timings.result_wait / timings.html_settle_delay));
  std::size_t most_open = 0;
  backend->on_window_created = [&](const std::string& label) {
    if (label.rfind("print-", 0) != 0) return;
    std::size_t open = 0;
    for (const auto& [other, window] : backend->windows) {
      if (other.rfind("print-", 0) == 0 && !window.closed) ++open;
    }
    most_open = std::max(most_open, open);
    backend->fire_page_load(label, platform::PageLoadEvent::Kind::Finished);
  };
  auto answers = std::make_shared<std::vector<std::pair<bool, json>>>();
  const auto asked = std::chrono::steady_clock::now();
  for (int i = 0; i < CALLS; ++i) send("print_html", {{"html", "<p>" + std::to_string(i) + "</p>"}}, answers);
  ASSERT_TRUE(backend->run_until([&] { return answers->size() == static_cast<std::size_t>(CALLS); }, 30s)) << answers->size() << " answered";
  // Waiting prints are answered at their deadline, not when a place frees up.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, timings.result_wait + 3s);
  int succeeded = 0;
  for (const auto& [ok, value] : *answers) {
    if (ok) {
      ++succeeded;
    } else {
      EXPECT_EQ(value, "Print timed out");
    }
  }
  EXPECT_GT(succeeded, 0);
  EXPECT_LT(succeeded, CALLS) << "the settle pause alone keeps " << CALLS << " prints from fitting in the wait";
  EXPECT_EQ(succeeded, backend->print_script->handed_over);
  EXPECT_LE(most_open, PRINTS_AT_ONCE);
  EXPECT_GE(most_open, 2u) << "prints run side by side";
  EXPECT_TRUE(backend->run_until([&] { return PrintQueue::instance().under_way() == 0; }, 2s));
  for (const auto& label : print_windows()) EXPECT_TRUE(backend->windows.at(label).closed) << label;
  EXPECT_EQ(PrintDocumentStore::instance().size(), 0u);
}

#if !defined(_WIN32)
// (The silent proxy is POSIX sockets; the updater's Windows client has tests of its own.)

// A proxy that takes connections and never answers.
class SilentProxy {
 public:
  SilentProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1024) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentProxy() { close(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections waiting are reset and new ones refused: the checks end.
  void close() {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
};

class PrintBesideUpdaterTest : public PrintFlowTest {
 protected:
  void add_services(platform::AppBuilder& builder) override {
    updater::UpdaterConfig config;
    config.settings = {{"endpoints", json::array({"https://quorvane.com/api/desktop/updates/{{target}}"})},
                       {"pubkey", ""}};
    config.current_version = *config::SemVer::parse("0.1.1");
    config.target = {"linux", "x86_64", "deb"};
    builder.add_service(std::make_unique<updater::UpdaterService>(config));
  }
};

// Update checks that hang hold the updater's own threads only: a receipt printed meanwhile
// prints in its usual time.
TEST_F(PrintBesideUpdaterTest, HangingUpdateChecksNeverHoldUpAPrint) {
  load_print_windows_at_once();
  SilentProxy proxy;
  constexpr int CHECKS = 600;
  auto checks = std::make_shared<std::vector<std::pair<bool, json>>>();
  for (int i = 0; i < CHECKS; ++i) send("plugin:updater|check", {{"proxy", proxy.url()}}, checks);
  ASSERT_TRUE(backend->run_until([] { return updater::updater_pool().queued() >= CHECKS - updater::UPDATER_THREADS; }, 5s));
  EXPECT_LE(updater::updater_pool().threads(), updater::UPDATER_THREADS);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(call("print_html", {{"html", "<p>receipt 1042</p>"}, {"widthMm", 80}}), std::make_pair(true, json()));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1000ms);
  EXPECT_EQ(backend->print_script->handed_over, 1);
  EXPECT_TRUE(checks->empty()) << "the checks still hang";
  proxy.close();
  EXPECT_TRUE(backend->run_until([&] { return checks->size() == CHECKS; }, 60s)) << checks->size() << " answered";
  for (const auto& [ok, value] : *checks) EXPECT_FALSE(ok) << value;
}
#endif

TEST_F(PrintFlowTest, PrintNowPrintsTheCallingWindowAndLeavesItOpen) {
  EXPECT_EQ(call("print_now", json::object()), std::make_pair(true, json()));
  EXPECT_TRUE(print_windows().empty());
  EXPECT_FALSE(backend->windows.at("main").closed);
  EXPECT_EQ(backend->print_script->calls,
            (std::vector<std::string>{"backgrounds=1", "header_footer=0", "orientation=portrait", "print"}));
}

TEST_F(PrintFlowTest, PrintUrlDecidesByTheSchemeAndTheParsedHost) {
  load_print_windows_at_once();
  const std::vector<std::pair<std::string, json>> cases = {
      {"https://quorvane.com/club", json()},
      {"https://shop.quorvane.com/receipt", json()},
      {"HTTPS://QUORVANE.com/club", json()},
      // Schemes that carry the site's host but are no page of the site's.
      {"http://quorvane.com/club", "Blocked print URL: http://quorvane.com/club"},
      {"file://quorvane.com/etc/passwd", "Blocked print URL: file://quorvane.com/etc/passwd"},
      {"ftp://quorvane.com/receipt.html", "Blocked print URL: ftp://quorvane.com/receipt.html"},
      {"data://quorvane.com/,x", "Blocked print URL: data://quorvane.com/,x"},
      {"quorprint://quorvane.com/x", "Blocked print URL: quorprint://quorvane.com/x"},
      {"https://notquorvane.com/", "Blocked print URL: https://notquorvane.com/"},
      {"https://quorvane.com.evil.example/", "Blocked print URL: https://quorvane.com.evil.example/"},
      {"mailto:desk@quorvane.com", "Blocked print URL: mailto:desk@quorvane.com"},
      {"data:text/html,<p>x</p>", "Blocked print URL: data:text/html,<p>x</p>"},
      {"no scheme here", "Invalid print URL: relative URL without a base"},
      {"https://", "Invalid print URL: empty host"},
  };
  for (const auto& [url, expected] : cases) {
    auto [ok, value] = call("print_url", {{"url", url}});
    EXPECT_EQ(ok, expected.is_null()) << url;
    EXPECT_EQ(value, expected) << url;
  }
  EXPECT_EQ(print_windows().size(), 3u);
  for (const auto& label : print_windows()) {
    EXPECT_EQ(backend->windows.at(label).settings.content.kind, platform::WindowContent::Kind::External);
  }
}

TEST_F(PrintFlowTest, PrintUrlTakesHttpOnlyFromADevelopmentSiteServedOverHttp) {
  load_print_windows_at_once();
  const std::string url = "http://quorvane.com/club";
  context->config.site_origin = *platform::Url::parse("http://quorvane.com/");
  EXPECT_EQ(call("print_url", {{"url", url}}), std::make_pair(false, json("Blocked print URL: " + url)));
  context->config.development_build = true;
  EXPECT_EQ(call("print_url", {{"url", url}}), std::make_pair(true, json()));
  EXPECT_EQ(call("print_url", {{"url", "file://quorvane.com/etc/passwd"}}),
            std::make_pair(false, json("Blocked print URL: file://quorvane.com/etc/passwd")));
  EXPECT_EQ(print_windows().size(), 1u);
}

TEST_F(PrintFlowTest, ArgumentErrorsAreAnsweredBeforeAnyWindowExists) {
  EXPECT_EQ(call("print_html", json::object()),
            std::make_pair(false, json("invalid args `html` for command `print_html`: command print_html missing "
                                       "required key html")));
  EXPECT_EQ(call("print_html", {{"html", "x"}, {"widthMm", "80"}}),
            std::make_pair(false, json("invalid args `widthMm` for command `print_html`: invalid type: string "
                                       "\"80\", expected a number")));
  EXPECT_EQ(call("print_url", {{"url", 1}}).second.get<std::string>().rfind(
                "invalid args `url` for command `print_url`: ", 0),
            0u);
  EXPECT_TRUE(print_windows().empty());
}

TEST_F(PrintFlowTest, AWindowThatCannotBeCreatedIsReported) {
  backend->refuse_windows = "no display";
  EXPECT_EQ(call("print_html", {{"html", "x"}}),
            std::make_pair(false, json("Failed to create the print window: no display")));
}

}  // namespace
}  // namespace quorvane::print
