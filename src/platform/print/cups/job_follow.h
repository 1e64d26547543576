// A job followed after CUPS has taken it, until its printer has it: what CUPS says of the job
// and of its queue, and what that means for the page that asked for the print. Only a job known
// to be the print's own is followed: its id as CUPS gave it when the job was made
// (job_submit.h), and on a queue shared from another server the job there of the same unique
// name and user.
//
//   SubmittedJob job = submit_pdf(queue, name, pdf, options);   // every few hundred ms then:
//   auto report = query_job(queue, job.id);                     // blocking: off the UI thread
//   switch (judge_job(*report, settled, DeviceKind::Local)) { ... }
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::platform::cups {

// IPP job-state values.
enum JobState : int {
  JOB_PENDING = 3,
  JOB_HELD = 4,
  JOB_PROCESSING = 5,
  JOB_STOPPED = 6,
  JOB_CANCELED = 7,
  JOB_ABORTED = 8,
  JOB_COMPLETED = 9,
};

struct JobReport {
  int job_state = 0;             // JobState
  std::string job_state_reasons;  // comma-separated keywords
  int printer_state = 3;          // the queue's printer-state: 3 idle, 4 processing, 5 stopped
  std::string printer_state_reasons;
  bool printer_accepting = true;
};

enum class JobVerdict {
  Waiting,             // not at the printer yet: keep following
  AtPrinter,           // the printer prints it or has printed it
  Failed,              // refused, cancelled or aborted
  PrinterUnavailable,  // it waits because the printer cannot be reached, is stopped or has no paper
};

// Where a queue's backend sends its jobs: a device it feeds as the device takes the data (a USB,
// serial or AppSocket printer, a driver's file), or a printer spoken to in IPP, which answers
// for each job itself.
enum class DeviceKind { Local, Network };

// What a job's state means now. A queue's "-report" reasons are the printer's own words relayed
// by the job that runs: they count only once this job has run a while (`job_running_long_enough`),
// since CUPS keeps the last job's until a new one refreshes them; until then, too, a job the
// printer has taken but not finished is not yet counted as printing.
//
// A local device takes a job as fast as it prints it (a receipt printer on USB takes a long
// receipt over many seconds): a job under way there a while, with nothing that stops the
// printer, is being printed and counts as at the printer. A network printer says so itself
// (CUPS then waits for the printer's own end of the job).
JobVerdict judge_job(const JobReport& report, bool job_running_long_enough, DeviceKind device);

DeviceKind device_kind(std::string_view device_uri);

std::optional<JobReport> query_job(const std::string& queue, int job_id);
// Cancels the job (it never prints later); false when CUPS refused.
bool cancel_job(const std::string& queue, int job_id);

// A queue that hands its jobs on to a queue of another print server ("ipp://host/printers/X"):
// such a queue is done with a job as soon as the server has it, whether or not the server's
// printer can print it, so the job is followed on the server.
struct SharedQueue {
  std::string uri;  // the server's queue, as the device URI names it
  std::string host;
  int port = 631;
  std::string resource;  // "/printers/X" or "/classes/X"
  bool encrypted = false;
};
std::optional<SharedQueue> shared_queue_of(std::string_view device_uri);

// The job on the server that carries `job_name` and belongs to this process's user.
struct RemoteJob {
  int id = 0;
  JobReport report;
};
struct RemoteLook {
  bool answered = false;        // false: the server could not be asked
  std::optional<RemoteJob> job;  // none: not there (yet)
};
RemoteLook query_remote_job(const SharedQueue& queue, const std::string& job_name);
bool cancel_remote_job(const SharedQueue& queue, int job_id);

}  // namespace quorvane::platform::cups
