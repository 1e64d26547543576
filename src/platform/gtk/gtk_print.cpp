// The print adapter on WebKitGTK: CUPS is asked whether the default queue can print and which
// papers it offers, the settings become a GtkPrintSettings and a GtkPageSetup whose paper is
// the page asked for, named as the queue's paper that takes it, and WebKit's print operation
// renders the page into a PDF file of the print's own, without a dialog. That file goes to the
// queue as a job this process makes itself, under a name no other print has, with the options
// GTK's own CUPS backend would give it: the job id CUPS answers is the print's, and only that
// job is followed until the printer has it (or cancelled when it cannot have it). Its "failed"
// signal is the completion of a print that could not be rendered. A web view renders one print
// at a time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>

#include "texts/log_records.h"
#include "platform/logging/logging.h"
#include "platform/print/cups/default_printer.h"
#include "platform/print/cups/job_follow.h"
#include "platform/print/cups/job_submit.h"

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/print/print.h"
#include "platform/print/view_print_queue.h"
#include "platform/shell/window_hooks.h"

namespace quorvane::platform {

namespace {

constexpr double MM_PER_INCH = 25.4;

// The engine lays a page of P points out as P x 1.25 pixels wide (its smallest shrink factor for
// printing) and draws those pixels onto the P points: a CSS inch is then 90 pixels' worth
// instead of 96, and every print 6.7 % too large. A zoom of 90/96 on the printed document's
// root makes the page as wide as the paper in CSS pixels at 96 to the inch: one CSS millimetre
// is one millimetre on paper, on every queue, and content narrower than the page keeps its
// size. (Neither the print settings' scale, which shrinks the drawing but not the layout, nor
// the view's zoom level, which printing does not use, does that.) The rule is for print media
// only: what the window shows is untouched.
constexpr double ENGINE_CSS_PX_PER_INCH = 72 * 1.25;
constexpr double CSS_PX_PER_INCH = 96;
constexpr const char* TRUE_SCALE_STYLE = "@media print { :root { zoom: 0.9375 !important; } }";
static_assert(ENGINE_CSS_PX_PER_INCH / CSS_PX_PER_INCH == 0.9375);
constexpr const char* TRUE_SCALE_STYLE_KEY = "quorvane-true-scale-style";

// Gives the view's content (every window sharing its content manager) the true-scale rule, once.
void ensure_true_scale(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  if (content == nullptr || g_object_get_data(G_OBJECT(content), TRUE_SCALE_STYLE_KEY) != nullptr) return;
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(TRUE_SCALE_STYLE, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
  g_object_set_data(G_OBJECT(content), TRUE_SCALE_STYLE_KEY, GINT_TO_POINTER(1));
}

// What the page asked for, collected before printing.
struct RequestedPage {
  bool backgrounds = true;
  PrintOrientation orientation = PrintOrientation::Portrait;
  std::optional<double> width_mm;
  std::optional<double> height_mm;
  std::optional<double> margin_top_mm, margin_bottom_mm, margin_left_mm, margin_right_mm;
};


// Prints of one web view, one at a time (ViewPrintQueues): WebKit does not survive two print
// operations in flight on one view (the page stops running scripts, and many at once crash
// it). Every print waiting or in flight holds a reference to the view.
struct QueuedPrint {
  WebKitWebView* view = nullptr;  // a strong reference while the print lives
  ViewPrintQueues::PrintId id = 0;  // in the view's queue, once its turn has come
  RequestedPage page;
  bool reported = false;
  std::optional<PrintCompletion> failure;  // "failed" comes before "finished"
  // The queue it goes to, the job's options and name there, and where it is rendered.
  std::string queue_name;
  cups::DeviceKind device = cups::DeviceKind::Local;
  std::optional<cups::SharedQueue> shared;
  cups::JobOptions job_options;
  std::string job_name;
  std::string rendered_dir;  // a folder of the print's own (mode 0700); removed once submitted
  // When its caller stops waiting (empty: FOLLOW_LIMIT after the hand-over).
  std::function<std::chrono::steady_clock::time_point()> answer_deadline;

  ~QueuedPrint() {
    if (!rendered_dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(rendered_dir, ignored);
    }
    if (view != nullptr) g_object_unref(view);
  }
};

// Runs `task` from the main loop, guarded (gtk_shell.h).
void run_from_main_loop(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, gtk::run_idle_task, new gtk::IdleTask{std::move(task)}, gtk::delete_idle_task);
}

// The prints of every web view, keyed by its WebKitWebView, on the UI thread. A view's prints
// are detached inside its "destroy" and WebKit's "web-process-terminated": their answers, and
// what waits for the view, come from the main loop (never inside a GTK or WebKit call).
ViewPrintQueues& print_queues() {
  static ViewPrintQueues queues(run_from_main_loop);
  return queues;
}

// What a view's prints must know of the view itself. Attached to the view.
struct ViewPrintState {
  bool view_destroyed = false;
  // The view's web process has ended and no new document has committed since: WebKit's print
  // operation must not be started on it (it dereferences the gone page).
  bool web_process_gone = false;
};

constexpr const char* PRINT_STATE_KEY = "quorvane-print-state";

ViewPrintState* state_if_any(WebKitWebView* view) {
  return static_cast<ViewPrintState*>(g_object_get_data(G_OBJECT(view), PRINT_STATE_KEY));
}

// Reports a print's end once, from the main loop (never inside a WebKit call); the queue then
// lets the view's next print start.
void finish(const std::shared_ptr<QueuedPrint>& print, PrintCompletion completion) {
  if (print->reported) return;
  print->reported = true;
  // A printed job names the queue it went to in its record.
  if (!completion.error && completion.status == PRINT_STATUS_SUCCEEDED && !completion.withdrawn) {
    completion.printer = print->queue_name;
  }
  auto* boxed = new std::pair<ViewPrintQueues::PrintId, PrintCompletion>(print->id, std::move(completion));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<ViewPrintQueues::PrintId, PrintCompletion>*>(data);
        print_queues().finish(pair->first, pair->second);
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::pair<ViewPrintQueues::PrintId, PrintCompletion>*>(data); });
}

PrintCompletion web_process_gone() {
  PrintCompletion c;
  c.status = PRINT_STATUS_OTHER_ERROR;
  c.detail = "the window's web process ended before it printed";
  return c;
}

ViewPrintState& state_of(WebKitWebView* view) {
  if (auto* state = state_if_any(view)) return *state;
  auto* state = new ViewPrintState();
  g_object_set_data_full(G_OBJECT(view), PRINT_STATE_KEY, state, [](gpointer s) { delete static_cast<ViewPrintState*>(s); });
  // A closed window's prints end at once instead of waiting for an engine that has gone (their
  // answers come from the main loop: print_queues()).
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     auto* s = state_if_any(WEBKIT_WEB_VIEW(widget));
                     if (s == nullptr) return;
                     s->view_destroyed = true;
                     print_queues().fail(widget, window_closed_completion());
                   }),
                   nullptr);
  // A view whose process has ended has nothing to print until a new document commits (in a
  // new process): the prints waiting for it end at once; one under way ends with its engine.
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason,
                                                                  gpointer) {
                     auto* s = state_if_any(v);
                     if (s == nullptr) return;
                     s->web_process_gone = true;
                     print_queues().end_waiting(v, web_process_gone());
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     if (auto* s = state_if_any(v)) s->web_process_gone = false;
                   }),
                   nullptr);
  return *state;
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

void set_margins(GtkPageSetup* setup, const cups::PaperMargins& margins) {
  gtk_page_setup_set_top_margin(setup, margins.top_mm, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, margins.bottom_mm, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, margins.left_mm, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, margins.right_mm, GTK_UNIT_MM);
}

PagePlan page_plan_for(const RequestedPage& page, const cups::DefaultQueue& queue) {
  PagePlan plan;
  GtkPageSetup* setup = gtk_page_setup_new();
  plan.setup = setup;
  std::optional<double> default_height;
  if (queue.media) default_height = queue.media->height_mm;
  const std::optional<cups::NamedPaper> default_paper = queue.papers ? queue.papers->default_paper : std::nullopt;
  // Where the printer cannot print on the paper a sized page goes out on.
  std::optional<cups::PaperMargins> unreachable;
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
        unreachable = choice->margins;
      } else {
        // No paper of the queue takes it: recorded as the refusal it is (with the height tried),
        // and printed on the queue's own paper, so that paper still comes out.
        // (A default height read from a PPD is in points: to the hundredth, as a person reads it.)
        log(Level::Error, records::PRINT_PAPER_REJECTED, *page.width_mm, std::round(height * 100) / 100, false, true,
            true, true, true);
        page_size = default_paper ? default_paper->name : std::string();
        if (default_paper) unreachable = default_paper->margins;
      }
    }
    GtkPaperSize* paper = paper_size(page_size, *page.width_mm, height);
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_paper_size_free(paper);
  } else if (queue.media) {
    // The printer's own paper (a receipt printer's roll) and its own imageable area: none lost
    // on a roll that prints to its edges. GTK's usual margins only where the queue says nothing.
    const std::string name = default_paper ? default_paper->name : std::string();
    GtkPaperSize* paper = paper_size(name, queue.media->width_mm, queue.media->height_mm);
    if (queue.media->margins) {
      gtk_page_setup_set_paper_size(setup, paper);
      set_margins(setup, *queue.media->margins);
    } else {
      gtk_page_setup_set_paper_size_and_default_margins(setup, paper);
    }
    gtk_paper_size_free(paper);
  }
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  if (page.margin_top_mm) gtk_page_setup_set_top_margin(setup, *page.margin_top_mm, GTK_UNIT_MM);
  if (page.margin_bottom_mm) gtk_page_setup_set_bottom_margin(setup, *page.margin_bottom_mm, GTK_UNIT_MM);
  if (page.margin_left_mm) gtk_page_setup_set_left_margin(setup, *page.margin_left_mm, GTK_UNIT_MM);
  if (page.margin_right_mm) gtk_page_setup_set_right_margin(setup, *page.margin_right_mm, GTK_UNIT_MM);
  // A sized page asks for no margins; where its printer cannot print at an edge, the page keeps
  // the printer's own smallest margin there instead of losing what lies beyond it.
  if (unreachable && unreachable->any()) {
    cups::PaperMargins raised{
        std::max(unreachable->top_mm, gtk_page_setup_get_top_margin(setup, GTK_UNIT_MM)),
        std::max(unreachable->bottom_mm, gtk_page_setup_get_bottom_margin(setup, GTK_UNIT_MM)),
        std::max(unreachable->left_mm, gtk_page_setup_get_left_margin(setup, GTK_UNIT_MM)),
        std::max(unreachable->right_mm, gtk_page_setup_get_right_margin(setup, GTK_UNIT_MM))};
    set_margins(setup, raised);
    auto hundredths = [](double mm) { return std::round(mm * 100) / 100; };
    log(Level::Warn, records::PRINT_MARGINS_RAISED, queue.name, hundredths(raised.top_mm), hundredths(raised.bottom_mm),
        hundredths(raised.left_mm), hundredths(raised.right_mm));
  }
  return plan;
}

// ---- Following a job to its printer ----
//
// CUPS having the job does not mean its printer has it: a driverless printer may refuse it, the
// job may wait for a printer that is off or out of paper, or a shared queue may have handed it
// to a server whose printer cannot print. The print's own job (its id from CUPS, and on a shared
// queue the server's job of the same unique name) is followed until its printer has it or it
// fails; one that waits for a printer that cannot take it is cancelled, so that it never comes
// out after the page was told it failed. A printer that is printing it is never interrupted.

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto FOLLOW_INTERVAL = 50ms;
// Until then a queue's relayed reasons may still be the last job's (the backend refreshes them
// once it has asked the printer); a job must also have been under way this long.
constexpr auto STALE_REASONS_GRACE = 2s;
// A job under way on a network printer that the printer has not taken by then cannot reach it.
constexpr auto UNREACHABLE_AFTER = 5s;
// A print whose caller did not say how long it waits is followed this long at most (what a
// caller waits for the printing system once its print is handed over).
constexpr auto FOLLOW_LIMIT = PRINT_ANSWER_WAIT;
// A job still waiting this long before its caller stops waiting is cancelled, so that the
// cancel lands before the caller's own answer goes out.
constexpr auto CANCEL_AHEAD = 300ms;

struct Follow {
  std::shared_ptr<QueuedPrint> print;
  int job_id = 0;
  SteadyClock::time_point started = SteadyClock::now();
  SteadyClock::time_point give_up_at;
  std::optional<SteadyClock::time_point> processing_since;
  std::optional<int> remote_job_id;
  std::optional<SteadyClock::time_point> remote_processing_since;
  std::optional<cups::JobReport> last_report;
  bool polling = false;
  bool done = false;
};

// One look at the job (worker thread).
struct FollowLook {
  std::optional<cups::JobReport> report;
  std::optional<cups::RemoteLook> remote;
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

std::string describe(const Follow& follow) {
  const std::string& queue = follow.print->queue_name;
  std::string text = follow.last_report ? describe(queue, follow.job_id, *follow.last_report)
                                        : "printer " + queue + ", job " + std::to_string(follow.job_id);
  if (follow.print->shared) {
    text += "; sent on to " + follow.print->shared->uri;
    if (follow.remote_job_id) text += ", job " + std::to_string(*follow.remote_job_id) + " there";
  }
  return text;
}

void end_follow(const std::shared_ptr<Follow>& follow, PrintCompletion completion) {
  follow->done = true;
  finish(follow->print, std::move(completion));
}

// Cancels the followed job (and the server's, on a shared queue), then answers: it never
// prints after its caller was answered. A job that completed before the cancel reached it has
// printed, and is answered so; one CUPS would not cancel is recorded as one that may print.
void give_up(const std::shared_ptr<Follow>& follow, PrintCompletion completion) {
  follow->done = true;
  struct Ending {
    std::shared_ptr<Follow> follow;
    PrintCompletion completion;
    std::string queue;
    int job = 0;
    std::optional<cups::SharedQueue> shared;
    std::string job_name;
    std::optional<int> remote_job;
    bool printed = false;
    bool cancelled = true;
  };
  auto* ending = new Ending{follow,         std::move(completion), follow->print->queue_name, follow->job_id,
                            follow->print->shared, follow->print->job_name, follow->remote_job_id};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<Ending> ended(static_cast<Ending*>(data));
        if (ended->printed) {
          finish(ended->follow->print, PrintCompletion{});
          return;
        }
        PrintCompletion& c = ended->completion;
        c.detail = (c.detail.empty() ? describe(*ended->follow) : c.detail) +
                   (ended->cancelled ? "; the job was cancelled" : "; CUPS would not cancel the job: it may still print");
        finish(ended->follow->print, c);
      },
      ending);
  g_task_set_task_data(task, ending, nullptr);
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* e = static_cast<Ending*>(data);
    const bool local_cancelled = cups::cancel_job(e->queue, e->job);
    if (e->shared) {
      // The server may have the job already (under the print's name) although it was not seen
      // there yet: looked for once more.
      if (!e->remote_job) {
        const cups::RemoteLook look = cups::query_remote_job(*e->shared, e->job_name);
        if (look.job) e->remote_job = look.job->id;
      }
      if (e->remote_job && !cups::cancel_remote_job(*e->shared, *e->remote_job)) {
        // Cancelled already (the local queue passes a cancel on), or done.
        const cups::RemoteLook look = cups::query_remote_job(*e->shared, e->job_name);
        const int state = look.job ? look.job->report.job_state : 0;
        e->printed = state == cups::JOB_COMPLETED;
        e->cancelled = state == cups::JOB_CANCELED || state == cups::JOB_ABORTED;
      } else if (!e->remote_job && !local_cancelled) {
        // Ended here without reaching the server, or handed on to a server that does not show it.
        const auto report = cups::query_job(e->queue, e->job);
        e->cancelled = report && (report->job_state == cups::JOB_CANCELED || report->job_state == cups::JOB_ABORTED);
      }
    } else if (!local_cancelled) {
      const auto report = cups::query_job(e->queue, e->job);
      e->printed = report && report->job_state == cups::JOB_COMPLETED;
      e->cancelled = report && (report->job_state == cups::JOB_CANCELED || report->job_state == cups::JOB_ABORTED);
    }
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

void judge(const std::shared_ptr<Follow>& follow, const FollowLook& look) {
  if (!look.report) return;  // asked again at the next look
  const auto now = SteadyClock::now();
  const cups::JobReport& report = *look.report;
  follow->last_report = report;
  const QueuedPrint& print = *follow->print;
  // A job behind others waits its turn; one under way that its printer has not taken is
  // trying to reach it.
  const auto note_processing = [now](int state, std::optional<SteadyClock::time_point>& since) {
    if (state != cups::JOB_PROCESSING) {
      since.reset();
    } else if (!since) {
      since = now;
    }
  };
  // Its reasons are this job's once it has been followed, and under way, a while.
  const auto settled_for = [&](const std::optional<SteadyClock::time_point>& processing_since) {
    return now - follow->started >= STALE_REASONS_GRACE &&
           (!processing_since || now - *processing_since >= STALE_REASONS_GRACE);
  };
  note_processing(report.job_state, follow->processing_since);
  const bool settled = settled_for(follow->processing_since);
  cups::JobVerdict verdict = cups::judge_job(report, settled, print.device);
  if (print.shared && (verdict == cups::JobVerdict::Waiting || verdict == cups::JobVerdict::AtPrinter) &&
      look.remote && look.remote->answered) {
    // Done here once the server has it: what counts is the server's printer. A print server's
    // job under way with nothing against it is being printed.
    verdict = cups::JobVerdict::Waiting;
    if (look.remote->job) {
      follow->remote_job_id = look.remote->job->id;
      note_processing(look.remote->job->report.job_state, follow->remote_processing_since);
      verdict = cups::judge_job(look.remote->job->report, settled_for(follow->remote_processing_since),
                                cups::DeviceKind::Local);
    }
  } else if (verdict == cups::JobVerdict::Waiting && print.device == cups::DeviceKind::Network &&
             follow->processing_since && now - *follow->processing_since >= UNREACHABLE_AFTER) {
    // Also a shared queue whose server cannot be asked.
    verdict = cups::JobVerdict::PrinterUnavailable;
  }
  PrintCompletion completion;
  switch (verdict) {
    case cups::JobVerdict::AtPrinter:
      end_follow(follow, completion);
      return;
    case cups::JobVerdict::Failed:
      completion.status = PRINT_STATUS_OTHER_ERROR;
      completion.detail = describe(*follow);
      end_follow(follow, completion);
      return;
    case cups::JobVerdict::PrinterUnavailable:
      if (!settled) return;  // the reasons may still be the last job's
      completion.status = PRINT_STATUS_PRINTER_UNAVAILABLE;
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
    int job = 0;
    std::optional<cups::SharedQueue> shared;
    std::string job_name;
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
  g_task_set_task_data(task,
                       new Asked{follow->print->queue_name, follow->job_id, follow->print->shared, follow->print->job_name},
                       [](gpointer d) { delete static_cast<Asked*>(d); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    const auto* asked = static_cast<Asked*>(data);
    auto* look = new FollowLook();
    look->report = cups::query_job(asked->queue, asked->job);
    if (asked->shared && look->report) look->remote = cups::query_remote_job(*asked->shared, asked->job_name);
    g_task_return_pointer(t, look, [](gpointer l) { delete static_cast<FollowLook*>(l); });
  });
  g_object_unref(task);
}

void follow_job(const std::shared_ptr<QueuedPrint>& print, int job_id) {
  auto follow = std::make_shared<Follow>();
  follow->print = print;
  follow->job_id = job_id;
  follow->give_up_at = print->answer_deadline ? print->answer_deadline() - CANCEL_AHEAD : follow->started + FOLLOW_LIMIT;
  look_at_job(follow);
  auto* held = new std::shared_ptr<Follow>(follow);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(FOLLOW_INTERVAL.count()),
      [](gpointer data) -> gboolean {
        auto& f = *static_cast<std::shared_ptr<Follow>*>(data);
        if (f->done || f->print->reported) return G_SOURCE_REMOVE;
        if (SteadyClock::now() >= f->give_up_at) {
          // Its caller's wait is (nearly) over and the printer has not taken it.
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

// The rendered print goes to its queue as a job of this process (worker thread), then that job
// is followed.
void submit_and_follow(const std::shared_ptr<QueuedPrint>& print) {
  struct Submission {
    std::shared_ptr<QueuedPrint> print;
    std::string queue, job_name, dir;
    cups::JobOptions options;
    cups::SubmittedJob job;
  };
  auto* submission = new Submission{print, print->queue_name, print->job_name, print->rendered_dir, print->job_options, {}};
  print->rendered_dir.clear();  // the worker removes it once it is sent
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<Submission> done(static_cast<Submission*>(data));
        if (done->job.id == 0) {
          PrintCompletion c;
          c.status = done->job.printer_unavailable ? PRINT_STATUS_PRINTER_UNAVAILABLE : PRINT_STATUS_OTHER_ERROR;
          c.detail = done->job.error;
          finish(done->print, c);
          return;
        }
        follow_job(done->print, done->job.id);
      },
      submission);
  g_task_set_task_data(task, submission, nullptr);
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* s = static_cast<Submission*>(data);
    s->job = cups::submit_pdf(s->queue, s->job_name, s->dir + "/print.pdf", s->options);
    std::error_code ignored;
    std::filesystem::remove_all(s->dir, ignored);
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

// The options GTK's CUPS backend gives a job of this page set-up and these settings: the paper
// by its PPD name, its IPP name or its size in points, and every "cups-" setting as it is.
cups::JobOptions job_options_for(GtkPrintSettings* settings, GtkPageSetup* setup) {
  cups::JobOptions options;
  GtkPaperSize* paper = gtk_page_setup_get_paper_size(setup);
  if (const char* ppd_name = gtk_paper_size_get_ppd_name(paper); ppd_name != nullptr && *ppd_name != '\0') {
    options.emplace_back("PageSize", ppd_name);
  } else if (gtk_paper_size_is_ipp(paper)) {
    options.emplace_back("media", gtk_paper_size_get_name(paper));
  } else {
    char width[G_ASCII_DTOSTR_BUF_SIZE], height[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_formatd(width, sizeof width, "%.2f", gtk_paper_size_get_width(paper, GTK_UNIT_POINTS));
    g_ascii_formatd(height, sizeof height, "%.2f", gtk_paper_size_get_height(paper, GTK_UNIT_POINTS));
    options.emplace_back("PageSize", std::string("Custom.") + width + "x" + height);
  }
  gtk_print_settings_foreach(
      settings,
      [](const gchar* key, const gchar* value, gpointer data) {
        if (g_str_has_prefix(key, "cups-") && value != nullptr) {
          static_cast<cups::JobOptions*>(data)->emplace_back(key + 5, value);
        }
      },
      &options);
  return options;
}

// A new folder, open to this user alone, for one print's rendered file: in the user's runtime
// folder (private, and emptied when the session ends, should the shell end before removing it),
// else in the temporary folder.
gchar* render_folder(GError** error) {
  gchar* in_runtime = g_build_filename(g_get_user_runtime_dir(), "quorvane-print-XXXXXX", nullptr);
  if (g_mkdtemp_full(in_runtime, 0700) != nullptr) return in_runtime;
  g_free(in_runtime);
  return g_dir_make_tmp("quorvane-print-XXXXXX", error);
}

// GTK's printer that writes a print into a file (its name is translated with GTK's own texts).
const char* file_printer_name() { return g_dgettext("gtk30", "Print to File"); }

// The view's next print may start: this one's job is rendered (or it has ended).
void release_view(const std::shared_ptr<QueuedPrint>& print) {
  auto* id = new ViewPrintQueues::PrintId(print->id);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        print_queues().release(*static_cast<ViewPrintQueues::PrintId*>(data));
        return G_SOURCE_REMOVE;
      },
      id, [](gpointer data) { delete static_cast<ViewPrintQueues::PrintId*>(data); });
}

void print_on(const std::shared_ptr<QueuedPrint>& print, const cups::DefaultQueue& queue) {
  const ViewPrintState* view_state = state_if_any(print->view);
  if (view_state == nullptr || view_state->view_destroyed) {
    finish(print, window_closed_completion());
    return;
  }
  // The process may have ended while the queue was asked about (on a worker thread).
  if (view_state->web_process_gone) {
    finish(print, web_process_gone());
    return;
  }
  // A queue that cannot print now is reported as unavailable and gets no job.
  if (queue.cannot_print) {
    PrintCompletion c{std::nullopt, PRINT_STATUS_PRINTER_UNAVAILABLE, ""};
    c.detail = queue.name.empty() ? *queue.cannot_print : "printer " + queue.name + ": " + *queue.cannot_print;
    finish(print, c);
    return;
  }
  // The last moment a print can be withdrawn: its caller may have stopped waiting meanwhile
  // (the queue answers it then).
  if (!print_queues().hand_over(print->id)) {
    print->reported = true;
    return;
  }
  print->queue_name = queue.name;
  print->device = cups::device_kind(queue.device_uri);
  print->shared = cups::shared_queue_of(queue.device_uri);
  webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(print->view), print->page.backgrounds);
  ensure_true_scale(print->view);
  GtkPrintSettings* print_settings = gtk_print_settings_new();
  gtk_print_settings_set_orientation(print_settings, GTK_PAGE_ORIENTATION_PORTRAIT);
  // The queue that was just checked (the default one) prints.
  gtk_print_settings_set_printer(print_settings, queue.name.c_str());
  const PagePlan plan = page_plan_for(print->page, queue);
  GtkPageSetup* setup = plan.setup;
  // Passed to CUPS as a job option (as GTK does with its "cups-" settings).
  if (plan.rotated) gtk_print_settings_set(print_settings, "cups-orientation-requested", "4");

  // The queue's job is made from the set-up as GTK would make it; the page itself is rendered
  // into a folder of the print's own first.
  print->job_options = job_options_for(print_settings, setup);
  print->job_name = cups::unique_job_name(g_get_application_name() != nullptr ? g_get_application_name() : "Quorvane");
  GError* no_folder = nullptr;
  gchar* folder = render_folder(&no_folder);
  if (folder == nullptr) {
    PrintCompletion c;
    c.status = PRINT_STATUS_OTHER_ERROR;
    c.detail = std::string("no folder to render the print in: ") + (no_folder != nullptr ? no_folder->message : "");
    g_clear_error(&no_folder);
    g_object_unref(print_settings);
    g_object_unref(setup);
    finish(print, c);
    return;
  }
  print->rendered_dir = folder;
  g_free(folder);
  gchar* output_uri = g_filename_to_uri((print->rendered_dir + "/print.pdf").c_str(), nullptr, nullptr);
  gtk_print_settings_set_printer(print_settings, file_printer_name());
  gtk_print_settings_set(print_settings, GTK_PRINT_SETTINGS_OUTPUT_URI, output_uri);
  gtk_print_settings_set(print_settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  g_free(output_uri);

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
                          // A print whose window has gone was answered by the queue: it goes no
                          // further, whatever WebKit rendered.
                          const ViewPrintState* view_state = state_if_any(p->view);
                          if (p->failure || p->reported || view_state == nullptr || view_state->view_destroyed) {
                            finish(p, p->failure.value_or(window_closed_completion()));
                          } else {
                            // Rendered: the view may print its next while this one goes to CUPS.
                            release_view(p);
                            submit_and_follow(p);
                          }
                          g_object_unref(op);  // the operation lives until it has finished
                        }),
                        held, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<QueuedPrint>*>(data); },
                        G_CONNECT_DEFAULT);
  webkit_print_operation_print(operation);
}

// Starts a print whose turn has come: CUPS is asked on a worker thread (it may take a few
// milliseconds, or long for a remote server), then the print continues on the UI thread.
void start_print(const std::shared_ptr<QueuedPrint>& print) {
  auto* carried = new std::shared_ptr<QueuedPrint>(print);
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<QueuedPrint>> print(static_cast<std::shared_ptr<QueuedPrint>*>(data));
        std::unique_ptr<cups::DefaultQueue> found(
            static_cast<cups::DefaultQueue*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
        print_on(*print, found ? *found : cups::DefaultQueue{});
      },
      carried);
  // Every print needs the queue's papers: a size is matched against them, none takes the default.
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer, GCancellable*) {
    auto* found = new cups::DefaultQueue(cups::query_default_queue(true));
    g_task_return_pointer(t, found, [](gpointer q) { delete static_cast<cups::DefaultQueue*>(q); });
  });
  g_object_unref(task);
}

// A page set-up as WebKitGTK prints it: the sizes stay in millimetres for the GtkPageSetup and
// the CUPS paper made from them (page_plan_for); a length that is no length is refused.
PageSetupApplied requested_page(const PageSetup& requested, RequestedPage& page) {
  const auto set_length = [](std::optional<double>& slot, double mm) {
    if (!(mm >= 0)) return false;
    slot = mm;
    return true;
  };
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

class GtkPrintAdapter final : public PrintAdapter {
 public:
  explicit GtkPrintAdapter(WebKitWebView* view) : view_(view) {}

  PrintStart print(PrintRequest request) override {
    if (view_ == nullptr) return PrintNotStarted{PrintRefusal::WebViewUnavailable, "the window has no web view"};
    auto print = std::make_shared<QueuedPrint>();
    const PageSetupApplied applied = requested_page(request.page, print->page);
    if (state_of(view_).view_destroyed) return PrintNotStarted{PrintRefusal::PrintCallFailed, "the window was closed", applied};
    print->view = WEBKIT_WEB_VIEW(g_object_ref(view_));
    print->answer_deadline = std::move(request.answer_deadline);
    ViewPrintQueues::Print queued;
    queued.start = [print](ViewPrintQueues::PrintId id) {
      print->id = id;
      start_print(print);
      return Result<void>{};
    };
    // Answered by the queue (withdrawn, or its window closed) or through finish(): either way
    // once, and nothing of the print's is reported after.
    queued.on_completed = [print, done = std::move(request.on_completed)](PrintCompletion completion) {
      print->reported = true;
      if (done) done(std::move(completion));
    };
    queued.hand_over = std::move(request.hand_over);
    if (auto queued_up = print_queues().submit(view_, std::move(queued)); !queued_up) {
      return PrintNotStarted{PrintRefusal::PrintCallFailed, queued_up.error(), applied};
    }
    return PrintStarted{applied};
  }

 private:
  WebKitWebView* view_;
};

}  // namespace

bool has_prints(WebKitWebView* view) { return print_queues().busy(view); }

void close_after_prints(WebKitWebView* view, std::function<void()> close) {
  print_queues().close_when_idle(
      view, std::move(close),
      [](std::chrono::milliseconds delay, std::function<void()> task) {
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), gtk::run_idle_task,
                           new gtk::IdleTask{std::move(task)}, gtk::delete_idle_task);
      },
      window_closed_completion());
}

std::unique_ptr<PrintAdapter> make_print_adapter(NativeWebView& web_view) {
  return std::make_unique<GtkPrintAdapter>(web_view.view);
}

}  // namespace quorvane::platform
