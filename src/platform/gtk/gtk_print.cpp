// The print adapter on WebKitGTK: CUPS is asked whether the default queue can print and which
// papers it offers, the settings become a GtkPrintSettings and a GtkPageSetup whose paper is
// the page asked for, named as the queue's paper that takes it, and WebKit's print operation
// prints on that queue without a dialog. Its "failed" signal is the completion; after its
// "finished" the job is followed through CUPS until the printer has it. A web view hands one
// job at a time to CUPS.
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "texts/log_records.h"
#include "platform/logging/logging.h"
#include "platform/print/cups/default_printer.h"
#include "platform/print/cups/job_follow.h"

#include "platform/gtk/gtk_backend.h"
#include "platform/print/print.h"
#include "platform/shell/window_hooks.h"

namespace quorvane::platform {

namespace {

constexpr double MM_PER_INCH = 25.4;

// What the page asked for, collected before printing.
struct RequestedPage {
  bool backgrounds = true;
  PrintOrientation orientation = PrintOrientation::Portrait;
  std::optional<double> width_mm;
  std::optional<double> height_mm;
  std::optional<double> margin_top_mm, margin_bottom_mm, margin_left_mm, margin_right_mm;
};

// A page set-up as WebKitGTK prints it: the sizes stay in millimetres for the GtkPageSetup and
// the CUPS paper made from them (page_plan_for); a length that is no length is refused.
class GtkPrintSettingsAdapter final : public PrintSettings {
 public:
  PageSetupApplied apply(const PageSetup& requested) override {
    PageSetupApplied applied;
    // Header and footer: WebKitGTK never prints one; "off" is what it does, "on" it cannot do.
    page.backgrounds = requested.backgrounds;
    page.orientation = requested.orientation;
    if (requested.paper) {
      applied.width = set_length(page.width_mm, requested.paper->width_mm);
      if (requested.paper->height_mm) applied.height = set_length(page.height_mm, *requested.paper->height_mm);
    }
    if (requested.margins) {
      const PageMargins& m = *requested.margins;
      applied.margins = set_length(page.margin_top_mm, m.top_mm) && set_length(page.margin_bottom_mm, m.bottom_mm) &&
                        set_length(page.margin_left_mm, m.left_mm) && set_length(page.margin_right_mm, m.right_mm);
    }
    return applied;
  }

  RequestedPage page;

 private:
  static bool set_length(std::optional<double>& slot, double mm) {
    if (!(mm >= 0)) return false;
    slot = mm;
    return true;
  }
};

// Prints of one web view, one at a time: WebKit does not survive two print operations in
// flight on one view (the page stops running scripts, and many at once crash it). Attached to
// the view; every print waiting or in flight holds a reference to the view.
struct PrintQueue;

struct QueuedPrint {
  WebKitWebView* view = nullptr;  // a strong reference while the print lives
  RequestedPage page;
  std::function<void(PrintCompletion)> on_completed;
  std::function<bool()> hand_over;
  bool reported = false;
  std::optional<PrintCompletion> failure;  // "failed" comes before "finished"
  // The queue it went to, and the last job CUPS knew of there before it.
  std::string queue_name;
  int last_job_before = 0;
  bool network_queue = false;
  // When its caller stops waiting (empty: FOLLOW_LIMIT after the hand-over).
  std::function<std::chrono::steady_clock::time_point()> answer_deadline;

  ~QueuedPrint() {
    if (view != nullptr) g_object_unref(view);
  }
};

struct PrintQueue {
  std::deque<std::shared_ptr<QueuedPrint>> waiting;
  std::shared_ptr<QueuedPrint> in_flight;
  bool view_destroyed = false;
  // The view's web process has ended and no new document has committed since: WebKit's print
  // operation must not be started on it (it dereferences the gone page).
  bool web_process_gone = false;
  // What waits for the queue to be empty (a window to destroy).
  std::vector<std::function<void()>> when_idle;
};

void run_when_idle(PrintQueue& queue) {
  if (queue.in_flight || !queue.waiting.empty()) return;
  auto callbacks = std::move(queue.when_idle);
  queue.when_idle.clear();
  for (auto& then : callbacks) call_hook("after-prints", "", then);
}

constexpr const char* PRINT_QUEUE_KEY = "quorvane-print-queue";

void start_next(WebKitWebView* view);

// Lets the view's next print start once `done`, its print under way, has finished with it.
void free_view_of(const std::shared_ptr<QueuedPrint>& done) {
  auto* queue = static_cast<PrintQueue*>(g_object_get_data(G_OBJECT(done->view), PRINT_QUEUE_KEY));
  if (queue != nullptr && queue->in_flight == done) {
    queue->in_flight.reset();
    start_next(done->view);
    run_when_idle(*queue);
  }
}

// Reports a print's end once, from the main loop (never inside a WebKit call), then lets the
// view's next print start.
void finish(const std::shared_ptr<QueuedPrint>& print, PrintCompletion completion) {
  if (print->reported) return;
  print->reported = true;
  auto* boxed = new std::pair<std::shared_ptr<QueuedPrint>, PrintCompletion>(print, std::move(completion));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<std::shared_ptr<QueuedPrint>, PrintCompletion>*>(data);
        const std::shared_ptr<QueuedPrint>& done = pair->first;
        call_hook("print-completion", "", done->on_completed, pair->second);
        free_view_of(done);
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::pair<std::shared_ptr<QueuedPrint>, PrintCompletion>*>(data); });
}

PrintCompletion window_closed() {
  PrintCompletion c;
  c.error = PlatformError{"the window was closed before it printed", "WindowClosed"};
  c.status = PRINT_STATUS_OTHER_ERROR;
  return c;
}

PrintCompletion web_process_gone() {
  PrintCompletion c;
  c.status = PRINT_STATUS_OTHER_ERROR;
  c.detail = "the window's web process ended before it printed";
  return c;
}

PrintQueue& queue_of(WebKitWebView* view) {
  auto* queue = static_cast<PrintQueue*>(g_object_get_data(G_OBJECT(view), PRINT_QUEUE_KEY));
  if (queue != nullptr) return *queue;
  queue = new PrintQueue();
  g_object_set_data_full(G_OBJECT(view), PRINT_QUEUE_KEY, queue, [](gpointer q) { delete static_cast<PrintQueue*>(q); });
  // A closed window's prints end at once instead of waiting for an engine that has gone.
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     auto* q = static_cast<PrintQueue*>(g_object_get_data(G_OBJECT(widget), PRINT_QUEUE_KEY));
                     if (q == nullptr) return;
                     q->view_destroyed = true;
                     if (q->in_flight) finish(q->in_flight, window_closed());
                     for (auto& waiting : q->waiting) finish(waiting, window_closed());
                     q->waiting.clear();
                   }),
                   nullptr);
  // A view whose process has ended has nothing to print until a new document commits (in a
  // new process): the prints waiting for it end at once; one under way ends with its engine.
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason,
                                                                  gpointer) {
                     auto* q = static_cast<PrintQueue*>(g_object_get_data(G_OBJECT(v), PRINT_QUEUE_KEY));
                     if (q == nullptr) return;
                     q->web_process_gone = true;
                     auto waiting = std::move(q->waiting);
                     q->waiting.clear();
                     for (auto& print : waiting) finish(print, web_process_gone());
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* q = static_cast<PrintQueue*>(g_object_get_data(G_OBJECT(v), PRINT_QUEUE_KEY));
                     if (q != nullptr) q->web_process_gone = false;
                   }),
                   nullptr);
  return *queue;
}

constexpr double POINTS_PER_MM = 72 / MM_PER_INCH;

// A paper for the page setup: the page's own size, and the queue's name for the paper it is fed
// on (empty: GTK names it by its size).
GtkPaperSize* paper_size(const std::string& page_size, double width_mm, double height_mm) {
  if (page_size.empty()) return gtk_paper_size_new_custom("quorvane-custom", "Custom", width_mm, height_mm, GTK_UNIT_MM);
  // GTK hands a PPD name to CUPS as the job's PageSize, as it is. A name GTK knows ("A4",
  // "Letter") takes GTK's own size, upright, whatever the page: the page across such a paper is
  // named in lower case, which GTK does not know and CUPS matches as the same choice.
  const double width_pt = width_mm * POINTS_PER_MM, height_pt = height_mm * POINTS_PER_MM;
  GtkPaperSize* paper = gtk_paper_size_new_from_ppd(page_size.c_str(), page_size.c_str(), width_pt, height_pt);
  if (std::abs(gtk_paper_size_get_width(paper, GTK_UNIT_MM) - width_mm) > 0.1 ||
      std::abs(gtk_paper_size_get_height(paper, GTK_UNIT_MM) - height_mm) > 0.1) {
    gtk_paper_size_free(paper);
    std::string lower = page_size;
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    paper = gtk_paper_size_new_from_ppd(lower.c_str(), page_size.c_str(), width_pt, height_pt);
  }
  return paper;
}

// The page the document is laid out on, and what CUPS is told to feed for it.
struct PagePlan {
  GtkPageSetup* setup = nullptr;
  // The page lies across its paper: the job asks the printer to turn it.
  bool rotated = false;
};

PagePlan page_plan_for(const RequestedPage& page, const cups::DefaultQueue& queue) {
  PagePlan plan;
  GtkPageSetup* setup = gtk_page_setup_new();
  plan.setup = setup;
  std::optional<double> default_height;
  if (queue.media) default_height = queue.media->height_mm;
  const std::optional<cups::NamedPaper> default_paper = queue.papers ? queue.papers->default_paper : std::nullopt;
  if (page.width_mm) {
    // A width alone keeps the queue's default paper height.
    double height = 0;
    if (page.height_mm) {
      height = *page.height_mm;
    } else if (default_height) {
      height = *default_height;
    } else {
      GtkPaperSize* fallback = gtk_paper_size_new(nullptr);
      height = gtk_paper_size_get_height(fallback, GTK_UNIT_MM);
      gtk_paper_size_free(fallback);
    }
    // The document keeps the size asked for; the paper is the queue's own that takes it.
    // Landscape is a page wider than tall printed upright (CUPS prints a blank page for a
    // landscape page setup); on a paper that is taller than wide the job asks for the turn.
    std::string page_size = cups::custom_page_size(*page.width_mm, height);
    if (queue.papers) {
      if (auto choice = cups::choose_paper(*queue.papers, *page.width_mm, height)) {
        page_size = choice->page_size;
        plan.rotated = choice->rotated;
      } else {
        // No paper of the queue takes it: recorded as the refusal it is, and printed on the
        // queue's own paper, so that paper still comes out.
        log(Level::Error, records::PRINT_PAPER_REJECTED, *page.width_mm, page.height_mm.value_or(0), false, true,
            true, true, true);
        page_size = default_paper ? default_paper->name : std::string();
      }
    }
    GtkPaperSize* paper = paper_size(page_size, *page.width_mm, height);
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_paper_size_free(paper);
  } else if (queue.media) {
    // The printer's own paper (a receipt printer's roll), with the usual margins.
    const std::string name = default_paper ? default_paper->name : std::string();
    GtkPaperSize* paper = paper_size(name, queue.media->width_mm, queue.media->height_mm);
    gtk_page_setup_set_paper_size_and_default_margins(setup, paper);
    gtk_paper_size_free(paper);
  }
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  if (page.margin_top_mm) gtk_page_setup_set_top_margin(setup, *page.margin_top_mm, GTK_UNIT_MM);
  if (page.margin_bottom_mm) gtk_page_setup_set_bottom_margin(setup, *page.margin_bottom_mm, GTK_UNIT_MM);
  if (page.margin_left_mm) gtk_page_setup_set_left_margin(setup, *page.margin_left_mm, GTK_UNIT_MM);
  if (page.margin_right_mm) gtk_page_setup_set_right_margin(setup, *page.margin_right_mm, GTK_UNIT_MM);
  return plan;
}

// ---- Following a job to its printer ----
//
// WebKit's "finished" means CUPS has the job, not that its printer has it: a driverless printer
// may refuse it, or the job may wait for a printer that is off or out of paper. The job is
// followed through CUPS until its printer has it (or it fails); one that waits for a printer
// that cannot take it is cancelled, so it never comes out after the page was told it failed.

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto FOLLOW_INTERVAL = 50ms;
// Until then a queue's relayed reasons may still be the last job's (the backend refreshes them
// once it has asked the printer).
constexpr auto STALE_REASONS_GRACE = 2s;
// A job under way on a network printer that the printer has not taken by then cannot reach it.
constexpr auto UNREACHABLE_AFTER = 5s;
// A job CUPS never listed (dropped at once) counts as taken by the queue, as before.
constexpr auto JOB_NOT_LISTED_AFTER = 5s;
// A print whose caller did not say how long it waits is followed this long at most (the
// 30 s a caller waits for the printing system once its print is handed over).
constexpr auto FOLLOW_LIMIT = 30s;
// A job still waiting this long before its caller stops waiting is cancelled, so that the
// cancel lands before the caller's own answer goes out.
constexpr auto CANCEL_AHEAD = 300ms;

// Jobs already followed by a print of this process: a job is one print's only. A claim matters
// only to prints that began before it (a later one starts after the queue's last job, this one
// included), and every print has ended long before CLAIM_KEPT: older claims are let go, so that
// a desk printing all day does not keep one for every receipt.
constexpr auto CLAIM_KEPT = 10min;
std::mutex claimed_mutex;
std::set<std::pair<std::string, int>> claimed_jobs;
std::deque<std::pair<SteadyClock::time_point, std::pair<std::string, int>>> claims_in_order;

struct Follow {
  std::shared_ptr<QueuedPrint> print;
  SteadyClock::time_point started = SteadyClock::now();
  SteadyClock::time_point give_up_at;
  std::optional<SteadyClock::time_point> processing_since;
  std::optional<int> job_id;
  bool polling = false;
  bool done = false;
};

// One look at the job (worker thread).
struct FollowLook {
  std::optional<int> job_id;
  std::optional<cups::JobReport> report;
  bool cancelled = false;
};

std::string state_name(int state) {
  switch (state) {
    case 3: return "pending";
    case 4: return "held";
    case 5: return "processing";
    case 6: return "stopped";
    case 7: return "canceled";
    case 8: return "aborted";
    case 9: return "completed";
    default: return std::to_string(state);
  }
}

std::string describe(const std::string& queue, int job, const cups::JobReport& report) {
  return "printer " + queue + ", job " + std::to_string(job) + ": " + state_name(report.job_state) + " (" +
         report.job_state_reasons + "); printer " + report.printer_state_reasons;
}

void end_follow(const std::shared_ptr<Follow>& follow, PrintCompletion completion) {
  follow->done = true;
  finish(follow->print, std::move(completion));
}

// Cancels the followed job, then answers: it never prints after its caller was answered. A
// job that completed before the cancel reached it has printed, and is answered so.
void give_up(const std::shared_ptr<Follow>& follow, PrintCompletion completion) {
  follow->done = true;
  if (!follow->job_id) {
    finish(follow->print, completion);
    return;
  }
  struct Ending {
    std::shared_ptr<Follow> follow;
    PrintCompletion completion;
    std::string queue;
    int job = 0;
    bool printed = false;
  };
  auto* ending = new Ending{follow, std::move(completion), follow->print->queue_name, *follow->job_id};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<Ending> ended(static_cast<Ending*>(data));
        finish(ended->follow->print, ended->printed ? PrintCompletion{} : ended->completion);
      },
      ending);
  g_task_set_task_data(task, ending, nullptr);
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* e = static_cast<Ending*>(data);
    if (!cups::cancel_job(e->queue, e->job)) {
      const auto report = cups::query_job(e->queue, e->job);
      e->printed = report && report->job_state == 9;  // completed
    }
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

void judge(const std::shared_ptr<Follow>& follow, const FollowLook& look) {
  const auto elapsed = SteadyClock::now() - follow->started;
  const std::string& queue = follow->print->queue_name;
  if (look.job_id) follow->job_id = look.job_id;
  if (!follow->job_id) {
    if (elapsed > JOB_NOT_LISTED_AFTER) end_follow(follow, PrintCompletion{});
    return;
  }
  if (!look.report) return;  // asked again at the next look
  const cups::JobReport& report = *look.report;
  const bool settled = elapsed >= STALE_REASONS_GRACE;
  cups::JobVerdict verdict = cups::judge_job(report, settled);
  // A job behind others waits its turn; one under way that its printer has not taken is
  // trying to reach it.
  if (report.job_state == 5 /* processing */) {
    if (!follow->processing_since) follow->processing_since = SteadyClock::now();
  } else {
    follow->processing_since.reset();
  }
  if (verdict == cups::JobVerdict::Waiting && follow->print->network_queue && follow->processing_since &&
      SteadyClock::now() - *follow->processing_since >= UNREACHABLE_AFTER) {
    verdict = cups::JobVerdict::PrinterUnavailable;
  }
  PrintCompletion completion;
  switch (verdict) {
    case cups::JobVerdict::AtPrinter:
      end_follow(follow, completion);
      return;
    case cups::JobVerdict::Failed:
      completion.status = PRINT_STATUS_OTHER_ERROR;
      completion.detail = describe(queue, *follow->job_id, report);
      end_follow(follow, completion);
      return;
    case cups::JobVerdict::PrinterUnavailable:
      if (!settled) return;  // the reasons may still be the last job's
      completion.status = PRINT_STATUS_PRINTER_UNAVAILABLE;
      completion.detail = describe(queue, *follow->job_id, report) + "; the job was cancelled";
      break;
    case cups::JobVerdict::Waiting:
      return;  // until its caller's wait is (nearly) over: see follow_job
  }
  give_up(follow, completion);
}

// The next look, on a worker thread; judged on the UI thread.
void look_at_job(const std::shared_ptr<Follow>& follow) {
  follow->polling = true;
  struct Asked {
    std::string queue;
    int after = 0;
    std::optional<int> job_id;
  };
  auto* carried = new std::shared_ptr<Follow>(follow);
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Follow>> f(static_cast<std::shared_ptr<Follow>*>(data));
        std::unique_ptr<FollowLook> look(static_cast<FollowLook*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
        (*f)->polling = false;
        if (!(*f)->done) judge(*f, look ? *look : FollowLook{});
      },
      carried);
  g_task_set_task_data(task, new Asked{follow->print->queue_name, follow->print->last_job_before, follow->job_id},
                       [](gpointer d) { delete static_cast<Asked*>(d); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    const auto* asked = static_cast<Asked*>(data);
    auto* look = new FollowLook();
    look->job_id = asked->job_id;
    if (!look->job_id) {
      // This print's job: the first one after the last job before it that no other print has.
      const auto ids = cups::jobs_after(asked->queue, asked->after);
      std::lock_guard lock(claimed_mutex);
      const auto now = SteadyClock::now();
      while (!claims_in_order.empty() && now - claims_in_order.front().first > CLAIM_KEPT) {
        claimed_jobs.erase(claims_in_order.front().second);
        claims_in_order.pop_front();
      }
      for (int id : ids) {
        if (claimed_jobs.insert({asked->queue, id}).second) {
          claims_in_order.emplace_back(now, std::pair{asked->queue, id});
          look->job_id = id;
          break;
        }
      }
    }
    if (look->job_id) look->report = cups::query_job(asked->queue, *look->job_id);
    g_task_return_pointer(t, look, [](gpointer l) { delete static_cast<FollowLook*>(l); });
  });
  g_object_unref(task);
}

void follow_job(const std::shared_ptr<QueuedPrint>& print) {
  auto follow = std::make_shared<Follow>();
  follow->print = print;
  follow->give_up_at = print->answer_deadline ? print->answer_deadline() - CANCEL_AHEAD : follow->started + FOLLOW_LIMIT;
  look_at_job(follow);
  auto* held = new std::shared_ptr<Follow>(follow);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(FOLLOW_INTERVAL.count()),
      [](gpointer data) -> gboolean {
        auto& f = *static_cast<std::shared_ptr<Follow>*>(data);
        if (f->done || f->print->reported) return G_SOURCE_REMOVE;
        if (SteadyClock::now() >= f->give_up_at) {
          // Its caller's wait is (nearly) over and the printer does not have it yet.
          PrintCompletion withdrawn;
          withdrawn.withdrawn = true;
          give_up(f, withdrawn);
          return G_SOURCE_REMOVE;
        }
        if (!f->polling) look_at_job(f);
        return G_SOURCE_CONTINUE;
      },
      held, [](gpointer data) { delete static_cast<std::shared_ptr<Follow>*>(data); });
}

// The view's next print may start: this one's job is with CUPS (or it has ended).
void release_view(const std::shared_ptr<QueuedPrint>& print) {
  auto* boxed = new std::shared_ptr<QueuedPrint>(print);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        const auto& done = *static_cast<std::shared_ptr<QueuedPrint>*>(data);
        free_view_of(done);
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::shared_ptr<QueuedPrint>*>(data); });
}

// The queue is known: print on it, or report why it cannot print. UI thread.
bool is_network_device(std::string_view uri) {
  for (std::string_view scheme : {"ipp:", "ipps:", "http:", "https:"}) {
    if (uri.starts_with(scheme)) return true;
  }
  return false;
}

// The default queue as the print found it, and the last job CUPS knew of on it then.
struct QueueAtStart {
  cups::DefaultQueue queue;
  int last_job = 0;
};

void print_on(const std::shared_ptr<QueuedPrint>& print, const cups::DefaultQueue& queue, int queue_last_job) {
  auto* views_queue = static_cast<PrintQueue*>(g_object_get_data(G_OBJECT(print->view), PRINT_QUEUE_KEY));
  if (views_queue == nullptr || views_queue->view_destroyed) {
    finish(print, window_closed());
    return;
  }
  // The process may have ended while the queue was asked about (on a worker thread).
  if (views_queue->web_process_gone) {
    finish(print, web_process_gone());
    return;
  }
  // WebKit reports a job as finished even when the queue holds or drops it: a queue that
  // cannot print now is reported as unavailable and gets no job.
  if (queue.cannot_print) {
    PrintCompletion c{std::nullopt, PRINT_STATUS_PRINTER_UNAVAILABLE, ""};
    c.detail = queue.name.empty() ? *queue.cannot_print : "printer " + queue.name + ": " + *queue.cannot_print;
    finish(print, c);
    return;
  }
  // The last moment a print can be withdrawn: its caller may have stopped waiting meanwhile.
  if (print->hand_over && !print->hand_over()) {
    PrintCompletion withdrawn;
    withdrawn.withdrawn = true;
    finish(print, withdrawn);
    return;
  }
  print->queue_name = queue.name;
  print->last_job_before = queue_last_job;
  print->network_queue = is_network_device(queue.device_uri);
  webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(print->view), print->page.backgrounds);
  GtkPrintSettings* print_settings = gtk_print_settings_new();
  gtk_print_settings_set_orientation(print_settings, GTK_PAGE_ORIENTATION_PORTRAIT);
  // The queue that was just checked (the default one) prints.
  gtk_print_settings_set_printer(print_settings, queue.name.c_str());
  const PagePlan plan = page_plan_for(print->page, queue);
  GtkPageSetup* setup = plan.setup;
  // Passed to CUPS as a job option (GTK sends its "cups-" settings on).
  if (plan.rotated) gtk_print_settings_set(print_settings, "cups-orientation-requested", "4");

  WebKitPrintOperation* operation = webkit_print_operation_new(print->view);
  webkit_print_operation_set_print_settings(operation, print_settings);
  webkit_print_operation_set_page_setup(operation, setup);
  g_object_unref(print_settings);
  g_object_unref(setup);

  auto* held = new std::shared_ptr<QueuedPrint>(print);
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                     auto& p = *static_cast<std::shared_ptr<QueuedPrint>*>(data);
                     const bool missing = error != nullptr && error->domain == WEBKIT_PRINT_ERROR &&
                                          error->code == WEBKIT_PRINT_ERROR_PRINTER_NOT_FOUND;
                     PrintCompletion c;
                     c.status = missing ? PRINT_STATUS_PRINTER_UNAVAILABLE : PRINT_STATUS_OTHER_ERROR;
                     if (error != nullptr) {
                       c.detail = std::string(error->message) + " (" + g_quark_to_string(error->domain) + " " +
                                  std::to_string(error->code) + ")";
                     }
                     p->failure = c;
                   }),
                   held);
  g_signal_connect_data(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer data) {
                          auto& p = *static_cast<std::shared_ptr<QueuedPrint>*>(data);
                          if (p->failure || p->reported) {
                            finish(p, p->failure.value_or(PrintCompletion{}));
                          } else {
                            // CUPS has the job: the view may print its next while this one is followed.
                            release_view(p);
                            follow_job(p);
                          }
                          g_object_unref(op);  // the operation lives until it has finished
                        }),
                        held, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<QueuedPrint>*>(data); },
                        G_CONNECT_DEFAULT);
  views_queue->in_flight = print;
  webkit_print_operation_print(operation);
}

// Starts the view's next waiting print: CUPS is asked on a worker thread (it may take a few
// milliseconds, or long for a remote server), then the print continues on the UI thread.
void start_next(WebKitWebView* view) {
  PrintQueue& queue = queue_of(view);
  if (queue.in_flight || queue.waiting.empty()) return;
  queue.in_flight = queue.waiting.front();
  queue.waiting.pop_front();
  auto* carried = new std::shared_ptr<QueuedPrint>(queue.in_flight);
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<QueuedPrint>> print(static_cast<std::shared_ptr<QueuedPrint>*>(data));
        std::unique_ptr<QueueAtStart> found(static_cast<QueueAtStart*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
        print_on(*print, found ? found->queue : cups::DefaultQueue{}, found ? found->last_job : 0);
      },
      carried);
  // Every print needs the queue's papers: a size is matched against them, none takes the default.
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer, GCancellable*) {
    auto* found = new QueueAtStart{cups::query_default_queue(true), 0};
    if (!found->queue.name.empty() && !found->queue.cannot_print) found->last_job = cups::last_job_id(found->queue.name);
    g_task_return_pointer(t, found, [](gpointer q) { delete static_cast<QueueAtStart*>(q); });
  });
  g_object_unref(task);
}

class GtkPrintingWebView final : public PrintingWebView {
 public:
  explicit GtkPrintingWebView(WebKitWebView* view) : view_(view) {}

  Result<void> print(PrintSettings& settings, std::function<void(PrintCompletion)> on_completed,
                     std::function<bool()> hand_over) override {
    auto* requested = dynamic_cast<GtkPrintSettingsAdapter*>(&settings);
    if (requested == nullptr) return fail("settings of another web view");
    PrintQueue& queue = queue_of(view_);
    if (queue.view_destroyed) return fail("the window was closed");
    auto print = std::make_shared<QueuedPrint>();
    print->view = WEBKIT_WEB_VIEW(g_object_ref(view_));
    print->page = requested->page;
    print->on_completed = std::move(on_completed);
    print->hand_over = std::move(hand_over);
    print->answer_deadline = std::move(next_answer_deadline_);
    next_answer_deadline_ = nullptr;
    queue.waiting.push_back(std::move(print));
    start_next(view_);
    return {};
  }

  void set_answer_deadline(std::function<std::chrono::steady_clock::time_point()> deadline) override {
    next_answer_deadline_ = std::move(deadline);
  }

 private:
  WebKitWebView* view_;
  std::function<std::chrono::steady_clock::time_point()> next_answer_deadline_;
};

class GtkPrintEnvironment final : public PrintEnvironment {
 public:
  Result<std::unique_ptr<PrintSettings>> create_print_settings() override {
    return std::unique_ptr<PrintSettings>(new GtkPrintSettingsAdapter());
  }
};

class GtkPrintAdapter final : public PrintAdapter {
 public:
  explicit GtkPrintAdapter(WebKitWebView* view) : view_(view), printing_(view) {}
  Result<void> web_view() override {
    if (view_ == nullptr) return fail("the window has no web view");
    return {};
  }
  Result<PrintingWebView*> printing_web_view() override { return &printing_; }
  Result<PrintEnvironment*> print_environment() override { return &environment_; }

 private:
  WebKitWebView* view_;
  GtkPrintingWebView printing_;
  GtkPrintEnvironment environment_;
};

}  // namespace

bool has_prints(WebKitWebView* view) {
  auto* queue = static_cast<PrintQueue*>(g_object_get_data(G_OBJECT(view), PRINT_QUEUE_KEY));
  return queue != nullptr && (queue->in_flight || !queue->waiting.empty());
}

void after_prints(WebKitWebView* view, std::function<void()> then) {
  if (!has_prints(view)) {
    then();
    return;
  }
  queue_of(view).when_idle.push_back(std::move(then));
}

void end_waiting_prints(WebKitWebView* view) {
  auto* queue = static_cast<PrintQueue*>(g_object_get_data(G_OBJECT(view), PRINT_QUEUE_KEY));
  if (queue == nullptr) return;
  auto waiting = std::move(queue->waiting);
  queue->waiting.clear();
  for (auto& print : waiting) finish(print, window_closed());
  run_when_idle(*queue);
}

std::unique_ptr<PrintAdapter> make_print_adapter(NativeWebView& web_view) {
  return std::make_unique<GtkPrintAdapter>(web_view.view);
}

}  // namespace quorvane::platform
