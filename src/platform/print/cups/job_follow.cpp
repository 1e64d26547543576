#include "platform/print/cups/job_follow.h"

#include <cups/cups.h>

#include <memory>
#include <string_view>

#include "platform/print/cups/default_printer.h"

namespace quorvane::platform::cups {

namespace {

struct IppFree {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppFree>;

std::string printer_uri(const std::string& queue) {
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  return uri;
}

std::string keywords(ipp_attribute_t* attribute) {
  std::string out;
  for (int i = 0; attribute != nullptr && i < ippGetCount(attribute); ++i) {
    const char* value = ippGetString(attribute, i, nullptr);
    if (value == nullptr) continue;
    out += (out.empty() ? "" : ",") + std::string(value);
  }
  return out;
}

bool contains_keyword(std::string_view list, std::string_view wanted) {
  for (std::string_view rest = list; !rest.empty();) {
    const auto comma = rest.find(',');
    if (rest.substr(0, comma) == wanted) return true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

// The queue's reasons that stop output; its "-report" ones only when `with_reports`.
bool stopping_reasons(std::string_view list, bool with_reports) {
  for (std::string_view rest = list; !rest.empty();) {
    const auto comma = rest.find(',');
    const std::string_view keyword = rest.substr(0, comma);
    if ((with_reports || !keyword.ends_with("-report")) && reason_stops_printing(keyword)) return true;
    // The job's own printer has no paper for it, whatever else it still has.
    if (with_reports && (keyword.starts_with("media-empty") || keyword.starts_with("media-needed"))) return true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

// The printer-state, its reasons and whether it accepts jobs, of the queue at `uri`.
bool read_printer_state(http_t* http, const std::string& uri, const std::string& resource, JobReport& report) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  static const char* const wanted[] = {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
  IppPtr response(cupsDoRequest(http, request, resource.c_str()));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) return false;
  report.printer_state = ippGetInteger(ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM), 0);
  report.printer_state_reasons = keywords(ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD));
  report.printer_accepting =
      ippGetBoolean(ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN), 0) != 0;
  return true;
}

std::string_view text_of(ipp_attribute_t* attribute) {
  const char* value = attribute != nullptr ? ippGetString(attribute, 0, nullptr) : nullptr;
  return value != nullptr ? std::string_view(value) : std::string_view();
}

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};

}  // namespace

JobVerdict judge_job(const JobReport& report, bool job_running_long_enough, DeviceKind device) {
  switch (report.job_state) {
    case IPP_JSTATE_COMPLETED:
      return JobVerdict::AtPrinter;
    case IPP_JSTATE_CANCELED:
    case IPP_JSTATE_ABORTED:
      return JobVerdict::Failed;
    case IPP_JSTATE_HELD:
    case IPP_JSTATE_STOPPED:
      return JobVerdict::PrinterUnavailable;
    default:
      break;
  }
  // A queue that stopped (its backend failed, or it was paused) holds the job.
  if (report.printer_state == IPP_PSTATE_STOPPED || !report.printer_accepting) return JobVerdict::PrinterUnavailable;
  if (stopping_reasons(report.printer_state_reasons, job_running_long_enough)) return JobVerdict::PrinterUnavailable;
  // The IPP backend waits for the printer's own end of the job once the printer has it; a
  // printer that took it and still reports nothing against it after a while prints it (one that
  // jams aborts it at once, one without paper says so).
  if (job_running_long_enough && report.job_state == IPP_JSTATE_PROCESSING &&
      contains_keyword(report.printer_state_reasons, "cups-waiting-for-job-completed") &&
      !contains_keyword(report.printer_state_reasons, "connecting-to-device")) {
    return JobVerdict::AtPrinter;
  }
  // A local device being fed the job, still connected and reporting nothing against it.
  if (device == DeviceKind::Local && job_running_long_enough && report.job_state == IPP_JSTATE_PROCESSING &&
      !contains_keyword(report.printer_state_reasons, "connecting-to-device")) {
    return JobVerdict::AtPrinter;
  }
  return JobVerdict::Waiting;
}

DeviceKind device_kind(std::string_view uri) {
  // Printers spoken to in IPP (CUPS's dnssd backend hands IPP printers to its IPP backend).
  for (std::string_view scheme : {"ipp:", "ipps:", "http:", "https:", "dnssd:"}) {
    if (uri.starts_with(scheme)) return DeviceKind::Network;
  }
  return DeviceKind::Local;
}

std::optional<JobReport> query_job(const std::string& queue, int job_id) {
  JobReport report;
  {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d", job_id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    static const char* const wanted[] = {"job-state", "job-state-reasons"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    IppPtr response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) return std::nullopt;
    report.job_state = ippGetInteger(ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM), 0);
    report.job_state_reasons = keywords(ippFindAttribute(response.get(), "job-state-reasons", IPP_TAG_KEYWORD));
  }
  if (!read_printer_state(CUPS_HTTP_DEFAULT, printer_uri(queue), "/", report)) return std::nullopt;
  return report;
}

bool cancel_job(const std::string& queue, int job_id) {
  return cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job_id, 0) == IPP_STATUS_OK;
}

std::optional<SharedQueue> shared_queue_of(std::string_view device_uri) {
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  const std::string uri(device_uri);
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                      &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
    return std::nullopt;
  }
  const std::string_view kind(scheme), path(resource);
  if (kind != "ipp" && kind != "ipps") return std::nullopt;
  // A print server's queues (an IPP Everywhere printer names its own differently: "/ipp/print").
  if (!path.starts_with("/printers/") && !path.starts_with("/classes/")) return std::nullopt;
  SharedQueue shared;
  shared.host = host;
  shared.port = port;
  shared.encrypted = kind == "ipps";
  // The backend's own options ("?waitjob=false") are no part of the queue's name.
  shared.resource = std::string(path.substr(0, path.find('?')));
  char clean[1024];
  httpAssembleURI(HTTP_URI_CODING_ALL, clean, sizeof clean, scheme, nullptr, host, port, shared.resource.c_str());
  shared.uri = clean;
  return shared;
}

namespace {
std::unique_ptr<http_t, HttpClose> connect_to(const SharedQueue& queue) {
  // A server that does not answer within seconds is asked again at the next look.
  return std::unique_ptr<http_t, HttpClose>(httpConnect2(queue.host.c_str(), queue.port, nullptr, AF_UNSPEC,
                                                         queue.encrypted ? HTTP_ENCRYPTION_ALWAYS
                                                                         : HTTP_ENCRYPTION_IF_REQUESTED,
                                                         1, 3000, nullptr));
}
}  // namespace

RemoteLook query_remote_job(const SharedQueue& queue, const std::string& job_name) {
  RemoteLook look;
  auto http = connect_to(queue);
  if (!http) return look;
  // This user's jobs only (the server shows their names to their owner alone); the job made
  // for this print is the one that carries its name.
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, queue.uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  static const char* const wanted[] = {"job-id", "job-name", "job-state", "job-state-reasons",
                                       "job-originating-user-name"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 5, nullptr, wanted);
  IppPtr response(cupsDoRequest(http.get(), request, queue.resource.c_str()));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) return look;
  std::optional<RemoteJob> found;
  // Each job is one group of attributes, separated by a zero tag.
  RemoteJob job;
  bool named = false, owned = true;
  auto end_of_job = [&] {
    if (named && owned && job.id > 0) found = job;
    job = RemoteJob{};
    named = false;
    owned = true;
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a != nullptr; a = ippNextAttribute(response.get())) {
    if (ippGetName(a) == nullptr) {
      end_of_job();
      continue;
    }
    if (ippGetGroupTag(a) != IPP_TAG_JOB) continue;
    const std::string_view name(ippGetName(a));
    if (name == "job-id") job.id = ippGetInteger(a, 0);
    if (name == "job-name") named = text_of(a) == job_name;
    if (name == "job-originating-user-name") owned = text_of(a) == cupsUser();
    if (name == "job-state") job.report.job_state = ippGetInteger(a, 0);
    if (name == "job-state-reasons") job.report.job_state_reasons = keywords(a);
  }
  end_of_job();
  if (found && !read_printer_state(http.get(), queue.uri, queue.resource, found->report)) return look;
  look.answered = true;
  look.job = found;
  return look;
}

bool cancel_remote_job(const SharedQueue& queue, int job_id) {
  auto http = connect_to(queue);
  if (!http) return false;
  ipp_t* request = ippNewRequest(IPP_OP_CANCEL_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, queue.uri.c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  IppPtr response(cupsDoRequest(http.get(), request, queue.resource.c_str()));
  return response && ippGetStatusCode(response.get()) <= IPP_STATUS_OK_CONFLICTING;
}

}  // namespace quorvane::platform::cups
