// Sends a document that is already rendered to a CUPS queue as a job of this process, so that
// the job's id comes from CUPS itself: the job that is followed, reported on and cancelled
// afterwards is known to be this print's, whoever else prints to the same queue.
//
//   SubmittedJob job = submit_pdf(queue, unique_job_name("Quorvane"), "/tmp/x/print.pdf",
//                                 {{"PageSize", "Custom.226.77x841.89"}});   // blocking
//   if (job.id == 0) report(job.error);
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvane::platform::cups {

using JobOptions = std::vector<std::pair<std::string, std::string>>;

struct SubmittedJob {
  int id = 0;  // 0: no job was made (see error)
  std::string error;
  // The queue is gone, refuses jobs or its server cannot be reached (as opposed to a job that
  // was refused for what it asked).
  bool printer_unavailable = false;
};

// A job name no other print carries: `prefix`, then 128 random bits. Another print server that
// receives the job (a shared queue's) keeps the name, so the job is known there too.
std::string unique_job_name(const std::string& prefix);

// Creates a job named `job_name` on `queue` for the user this process runs as, with `options`
// (CUPS option names and values, as `lp -o` takes them), and sends the PDF file as its
// document. Blocking: call it off the UI thread.
SubmittedJob submit_pdf(const std::string& queue, const std::string& job_name, const std::string& pdf_path,
                        const JobOptions& options);

}  // namespace quorvane::platform::cups
