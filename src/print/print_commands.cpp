#include "print/print_commands.h"

#include "config/shell_config.h"
#include "links/link_policy.h"
#include "platform/logging/logging.h"
#include "platform/url/url.h"
#include "print/document_store.h"
#include "print/print_job.h"
#include "print/print_queue.h"
#include "site_windows/window_labels.h"
#include "texts/log_records.h"
#include "texts/page_texts.h"

namespace quorvane::print {

namespace {

void answer(const platform::CommandResolver& resolver, const PrintOutcome& outcome) {
  if (outcome) {
    resolver.resolve(nullptr);
  } else {
    resolver.reject(outcome.error());
  }
}

const config::AppContext& context_of(const platform::AppHandle& app) { return app.context<config::AppContext>(); }

// Only web pages are printed: https, or http where the site itself is served over http (a
// development build). Other schemes keep a host too (file://<site host>/etc/passwd), which
// the host test alone would let through.
bool printable_scheme(const platform::Url& url, const config::ShellConfig& config) {
  if (url.scheme() == "https") return true;
  return url.scheme() == "http" && config.development_build && config.site_origin.scheme() == "http";
}

// Steps shared by print_html and print_url once the window's URL is known: create the window
// and run the job, on this (print) thread.
PrintOutcome print_in_new_window(const platform::AppHandle& app, const std::shared_ptr<PrintTicket>& ticket,
                                 const std::string& label, platform::WindowContent content, PaperSpec paper,
                                 std::optional<std::string> document, std::chrono::milliseconds settle,
                                 std::function<bool(const std::string&)> printable = {}) {
  auto window = create_print_window(app, label, std::move(content), *ticket, std::move(printable));
  if (!window) {
    if (document) PrintDocumentStore::instance().remove(*document);
    // The wait for the window ended with the caller's: that is a print that timed out.
    if (std::chrono::steady_clock::now() >= ticket->deadline() && ticket->withdraw()) {
      return fail(std::string(texts::PRINT_TIMED_OUT));
    }
    return fail(window.error());
  }
  return run_print_job(app,
                       PrintJob{window->window, std::move(window->page_loads), window->loss, window->watch, paper,
                                std::move(document), settle, ticket},
                       context_of(app).print_timings);
}

// Queues a print: `run` once its turn comes; "Print timed out" if the caller's wait ends first;
// "Print task failed: …" if its task cannot run or ends abnormally.
void queue_print(const platform::CommandInvocation& invocation, const std::shared_ptr<PrintTicket>& ticket,
                 std::function<PrintOutcome()> run) {
  PrintQueue::instance().submit(
      ticket, [resolver = invocation.resolver, run = std::move(run)] { answer(resolver, run()); },
      [resolver = invocation.resolver] { answer(resolver, fail(std::string(texts::PRINT_TIMED_OUT))); },
      [resolver = invocation.resolver](const std::string& why) {
        answer(resolver, fail(texts::fill(texts::PRINT_TASK_FAILED, {why})));
      });
}

}  // namespace

void keep_print_engine_ready(const platform::AppHandle& app) {
  // The backend keeps the task until it runs: it holds no strong reference back.
  app.run_on_ui_thread_after(config::PRINT_ENGINE_READY_DELAY, [backend = app.backend().weak_from_this()] {
    if (auto alive = backend.lock()) alive->keep_engine_group_ready(PRINT_ENGINE_GROUP);
  });
}

void start_print_html(platform::CommandInvocation invocation) {
  auto html = platform::required_string(invocation, "print_html", "html");
  if (!html) return invocation.resolver.reject(html.error());
  auto width = platform::optional_number(invocation, "print_html", "widthMm");
  if (!width) return invocation.resolver.reject(width.error());
  auto height = platform::optional_number(invocation, "print_html", "heightMm");
  if (!height) return invocation.resolver.reject(height.error());
  const PaperSpec paper = paper_rule(*width, *height);
  // A receipt longer than the longest accepted paper still prints, on the default paper: the
  // record says why it did not come out at its length.
  const bool too_long = (*width && *width > MAX_PAPER_MM) || (*width && *height && *height > MAX_PAPER_MM);
  if (too_long && std::holds_alternative<PrinterDefault>(paper)) {
    platform::log(platform::Level::Warn, records::PRINT_PAPER_TOO_LONG, **width, height->value_or(0), MAX_PAPER_MM);
  }
  const auto app = platform::app_of(invocation);
  // The caller's wait starts now: everything the print takes counts against it.
  auto ticket = PrintTicket::starting_now(context_of(app).print_timings);
  queue_print(invocation, ticket, [app, html = std::move(*html), paper, ticket]() mutable -> PrintOutcome {
    const std::string label = std::string(site_windows::PRINT_LABEL_PREFIX) + site_windows::window_label_suffix();
    const std::string identifier = site_windows::window_label_suffix();
    PrintDocumentStore::instance().insert(identifier, std::move(html));
    const std::string text = "quorprint://localhost/" + identifier;
    auto url = platform::Url::parse(text);
    if (!url) {
      PrintDocumentStore::instance().remove(identifier);
      return fail(texts::fill(texts::INVALID_PRINT_DOCUMENT, {url.error()}));
    }
    return print_in_new_window(app, ticket, label, platform::WindowContent::own_scheme(url->href()), paper, identifier,
                               context_of(app).print_timings.html_settle_delay);
  });
}

void start_print_url(platform::CommandInvocation invocation) {
  auto text = platform::required_string(invocation, "print_url", "url");
  if (!text) return invocation.resolver.reject(text.error());
  const auto app = platform::app_of(invocation);
  auto ticket = PrintTicket::starting_now(context_of(app).print_timings);
  // A URL that is refused is answered at once, however many prints wait for their turn.
  auto url = platform::Url::parse(*text);
  if (!url) return answer(invocation.resolver, fail(texts::fill(texts::INVALID_PRINT_URL, {url.error()})));
  const auto& config = context_of(app).config;
  if (!printable_scheme(*url, config) || !links::is_site_host(url->host(), config.site_host())) {
    return answer(invocation.resolver, fail(texts::fill(texts::BLOCKED_PRINT_URL, {*text})));
  }
  queue_print(invocation, ticket, [app, href = url->href(), ticket]() -> PrintOutcome {
    const std::string label = std::string(site_windows::PRINT_LABEL_PREFIX) + site_windows::window_label_suffix();
    // The page is printed only if it is, as committed (after any redirect of its server), a
    // page the call could have asked for.
    // What it needs of the configuration is copied: the window keeps this test among its hooks,
    // and a hook that held the application would keep it alive with the window.
    const auto& config = context_of(app).config;
    const bool http_site = config.development_build && config.site_origin.scheme() == "http";
    auto printable = [http_site, site_host = config.site_host()](const std::string& committed) {
      auto url = platform::Url::parse(committed);
      return url && (url->scheme() == "https" || (http_site && url->scheme() == "http")) &&
             links::is_site_host(url->host(), site_host);
    };
    return print_in_new_window(app, ticket, label, platform::WindowContent::external(href), PrinterDefault{},
                               std::nullopt, context_of(app).print_timings.url_settle_delay, printable);
  });
}

void start_print_now(platform::CommandInvocation invocation) {
  const auto app = platform::app_of(invocation);
  // Time spent behind the window's earlier prints counts: a print still waiting when the
  // caller's wait ends is withdrawn.
  auto ticket = PrintTicket::starting_now(context_of(app).print_timings);
  queue_print(invocation, ticket, [app, window = invocation.window, ticket] {
    return print_in_window(app, window, PrinterDefault{}, ticket);
  });
}

}  // namespace quorvane::print
