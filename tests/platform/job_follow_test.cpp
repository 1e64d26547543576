#include "platform/print/cups/job_follow.h"

#include <gtest/gtest.h>

namespace quorvane::platform::cups {
namespace {

constexpr auto IPP = DeviceKind::Network;
constexpr auto USB = DeviceKind::Local;

TEST(JobFollowTest, WhatAJobsStateMeansForThePage) {
  struct Case {
    const char* what;
    JobReport report;
    bool settled;
    DeviceKind device;
    JobVerdict verdict;
  };
  const Case cases[] = {
      {"completed", {9, "job-completed-successfully", 3, "none", true}, false, IPP, JobVerdict::AtPrinter},
      {"cancelled at the printer (a jam)", {7, "processing-to-stop-point", 3, "media-jam-report", true}, false, IPP,
       JobVerdict::Failed},
      {"aborted", {8, "aborted-by-system", 3, "none", true}, true, IPP, JobVerdict::Failed},
      {"held", {4, "job-hold-until-specified", 3, "none", true}, true, IPP, JobVerdict::PrinterUnavailable},
      {"held at a local printer", {4, "job-hold-until-specified", 3, "none", true}, true, USB,
       JobVerdict::PrinterUnavailable},
      {"queue stopped after a backend failure", {3, "none", 5, "paused", true}, true, IPP,
       JobVerdict::PrinterUnavailable},
      {"pending behind another job", {3, "none", 4, "none", true}, true, IPP, JobVerdict::Waiting},
      {"pending behind another job, locally", {3, "none", 4, "none", true}, true, USB, JobVerdict::Waiting},
      {"the printer has it, just now", {5, "job-printing", 4, "cups-waiting-for-job-completed", true}, false, IPP,
       JobVerdict::Waiting},
      {"the printer has it, a while", {5, "job-printing", 4, "cups-waiting-for-job-completed", true}, true, IPP,
       JobVerdict::AtPrinter},
      {"still connecting", {5, "job-printing", 4, "connecting-to-device,cups-waiting-for-job-completed", true}, true,
       IPP, JobVerdict::Waiting},
      // An IPP printer that has not said it has the job may still refuse it.
      {"sent to an IPP printer, not yet taken", {5, "job-printing", 4, "none", true}, true, IPP, JobVerdict::Waiting},
      // A local device fed the job as it prints: being fed a while is being printed.
      {"a local printer being fed, a while", {5, "job-printing", 4, "none", true}, true, USB, JobVerdict::AtPrinter},
      {"a local printer being fed, just now", {5, "job-printing", 4, "none", true}, false, USB, JobVerdict::Waiting},
      {"a local printer not found yet", {5, "job-printing", 4, "connecting-to-device", true}, true, USB,
       JobVerdict::Waiting},
      {"a local printer unplugged", {5, "job-printing", 4, "offline-report", true}, true, USB,
       JobVerdict::PrinterUnavailable},
      {"a local printer out of paper", {5, "job-printing", 4, "media-empty-error", true}, true, USB,
       JobVerdict::PrinterUnavailable},
      // The last job's jam, kept by CUPS until this job's backend refreshes it.
      {"a relayed jam, just now", {5, "job-printing", 4, "media-jam-report", true}, false, IPP, JobVerdict::Waiting},
      {"the roll is empty", {5, "job-printing", 4, "cups-waiting-for-job-completed,media-empty-warning", true}, true,
       IPP, JobVerdict::PrinterUnavailable},
      {"the roll is empty, just now",
       {5, "job-printing", 4, "cups-waiting-for-job-completed,media-empty-warning", true}, false, IPP,
       JobVerdict::Waiting},
      {"offline", {5, "job-printing", 4, "offline-report", true}, true, IPP, JobVerdict::PrinterUnavailable},
      {"paused while it waits", {3, "none", 3, "paused", true}, false, IPP, JobVerdict::PrinterUnavailable},
      {"toner low", {5, "job-printing", 4, "cups-waiting-for-job-completed,toner-low-report", true}, true, IPP,
       JobVerdict::AtPrinter},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_job(c.report, c.settled, c.device), c.verdict) << c.what;
}

TEST(JobFollowTest, DevicesAreToldApartByTheirScheme) {
  struct Case {
    const char* uri;
    DeviceKind kind;
  };
  const Case cases[] = {
      {"ipp://printer.local/ipp/print", IPP},      {"ipps://printer.local/ipp/print", IPP},
      {"dnssd://Roll._ipp._tcp.local/?uuid=1", IPP}, {"usb://Vendor/Receipt?serial=1", USB},
      {"socket://10.0.0.5:9100", USB},             {"serial:/dev/ttyS0?baud=9600", USB},
      {"quorvane-test-pdf:/tmp/out", USB},
  };
  for (const auto& c : cases) EXPECT_EQ(device_kind(c.uri), c.kind) << c.uri;
}

TEST(JobFollowTest, OnlyAPrintServersQueueIsFollowedOnTheServer) {
  const auto shared = shared_queue_of("ipp://server.example:8631/printers/Front%20Desk?waitjob=false");
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->host, "server.example");
  EXPECT_EQ(shared->port, 8631);
  EXPECT_EQ(shared->resource, "/printers/Front Desk");
  EXPECT_FALSE(shared->encrypted);
  EXPECT_EQ(shared->uri, "ipp://server.example:8631/printers/Front%20Desk");
  const auto secure = shared_queue_of("ipps://server.example/classes/Desks");
  ASSERT_TRUE(secure);
  EXPECT_TRUE(secure->encrypted);
  EXPECT_EQ(secure->port, 631);
  for (const char* uri : {"ipp://printer.local/ipp/print", "usb://Vendor/Receipt", "socket://10.0.0.5:9100",
                          "ipp://server.example/jobs/12", "not a uri"}) {
    EXPECT_FALSE(shared_queue_of(uri)) << uri;
  }
}

}  // namespace
}  // namespace quorvane::platform::cups
