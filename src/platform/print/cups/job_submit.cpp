/*
 * Turns a rendered PDF into a CUPS job in two stages: the job is created first, which yields its
 * id, then the file is streamed into it as its one document. The calls share libcups' default
 * connection and its last-error state, so they must run in this order on one thread. Once a job
 * exists, each failure path cancels it and returns id 0.
 */
#include "platform/print/cups/job_submit.h"

#include <cups/cups.h>

#include <cstdio>
#include <fstream>
#include <random>

namespace quorvane::platform::cups {

namespace {

bool means_unavailable(ipp_status_t status) {
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_BUSY:
    case IPP_STATUS_ERROR_DEVICE:
    case IPP_STATUS_ERROR_TEMPORARY:
    case IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED:
    case IPP_STATUS_ERROR_INTERNAL:  // also what libcups reports when the server cannot be reached
      return true;
    default:
      return false;
  }
}

// The error text and status are read before the cancel, because that request replaces libcups'
// last error with its own result.
SubmittedJob failure(int job, const std::string& queue) {
  SubmittedJob failed;
  failed.error = "printer " + queue + ": " + cupsLastErrorString();
  failed.printer_unavailable = means_unavailable(cupsLastError());
  // A job that exists without its document would wait for it: it goes.
  if (job != 0) cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
  return failed;
}

}  // namespace

std::string unique_job_name(const std::string& prefix) {
  std::random_device random;
  char bits[33];
  // Each pass writes 8 hex digits and a terminator that the next pass overwrites: 4 * 8 + 1 = 33
  // bytes.
  for (int i = 0; i < 4; ++i) std::snprintf(bits + 8 * i, 9, "%08x", static_cast<unsigned>(random()));
  return prefix + " print " + bits;
}

SubmittedJob submit_pdf(const std::string& queue, const std::string& job_name, const std::string& pdf_path,
                        const JobOptions& options) {
  cups_option_t* cups_options = nullptr;
  int count = 0;
  // A repeated name replaces the earlier value, so the count comes from the call and not from the
  // loop.
  for (const auto& [name, value] : options) count = cupsAddOption(name.c_str(), value.c_str(), count, &cups_options);
  const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), job_name.c_str(), count, cups_options);
  if (job == 0) {
    cupsFreeOptions(count, cups_options);
    return failure(0, queue);
  }
  SubmittedJob submitted;
  std::ifstream document(pdf_path, std::ios::binary);
  if (!document) {
    cupsFreeOptions(count, cups_options);
    cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
    submitted.error = "the rendered print " + pdf_path + " cannot be read";
    return submitted;
  }
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job, "print.pdf", CUPS_FORMAT_PDF, 1) != HTTP_STATUS_CONTINUE) {
    cupsFreeOptions(count, cups_options);
    return failure(job, queue);
  }
  cupsFreeOptions(count, cups_options);
  char buffer[65536];
  bool sent = true;
  while (sent && document) {
    document.read(buffer, sizeof buffer);
    // The last, short read fails the stream but still leaves bytes to send: 70000 bytes go as
    // 65536, then 4464.
    if (document.gcount() > 0) {
      sent = cupsWriteRequestData(CUPS_HTTP_DEFAULT, buffer, static_cast<size_t>(document.gcount())) ==
             HTTP_STATUS_CONTINUE;
    }
  }
  const ipp_status_t finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str());
  // Statuses up to this one are successes, including a job taken with some options ignored or
  // substituted.
  if (!sent || finished > IPP_STATUS_OK_CONFLICTING) return failure(job, queue);
  submitted.id = job;
  return submitted;
}

}  // namespace quorvane::platform::cups
