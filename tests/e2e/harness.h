// End-to-end harness: a private X display (Xvfb), the sample site on loopback, and the real
// shell binary run with temporary XDG folders. Windows are inspected over X11 the way a
// person would see them (title, position, size) and closed the way a window manager closes
// them. Every process started here is ended when its owner is destroyed, also when a test fails.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/private_network.h"
#include "support/temp_dir.h"

namespace quorvane::e2e {

using namespace std::chrono_literals;

// A child process in its own process group (so its helpers end with it).
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;  // set on top of the test's environment
    std::filesystem::path stdout_path;       // empty: /dev/null
    std::filesystem::path stderr_path;
    int keep_fd = -1;  // a descriptor the child inherits
  };
  explicit ChildProcess(const Options& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status (or 128 + signal) once the process has ended within `timeout`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  bool running();
  // SIGTERM to the group, then SIGKILL if it lingers.
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct ScreenWindow {
  unsigned long id = 0;
  std::string title;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What a window manager's frame adds around a window, in pixels.
struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

struct SizeHints {
  int min_width = 0;
  int min_height = 0;
};

// Xvfb on a free display number, with an X11 connection for inspection.
class VirtualDisplay {
 public:
  static constexpr int WIDTH = 1920;
  static constexpr int HEIGHT = 1080;

  explicit VirtualDisplay(const std::filesystem::path& work_dir, int width = WIDTH, int height = HEIGHT);
  ~VirtualDisplay();
  const std::string& name() const { return name_; }

  // Mapped top-level windows of applications (inside their frames when a window manager runs);
  // positions and sizes are those of the content, without a frame.
  std::vector<ScreenWindow> windows();
  std::optional<ScreenWindow> wait_for_window(const std::string& title, std::chrono::milliseconds timeout = 30s);
  std::optional<ScreenWindow> refresh(const ScreenWindow& window);
  SizeHints size_hints(const ScreenWindow& window);
  // WM_CLASS: the instance name, then the class name.
  std::pair<std::string, std::string> wm_class(const ScreenWindow& window);
  // Asks for a new size as a user dragging the frame would.
  void request_size(const ScreenWindow& window, int width, int height);
  // Asks for a new position of the window's frame (or of the window, without a window manager),
  // as a user dragging it would.
  void request_move(const ScreenWindow& window, int x, int y);
  FrameExtents frame_extents(const ScreenWindow& window);
  // The _NET_WM_STATE atoms a window manager set on the window ("_NET_WM_STATE_MAXIMIZED_VERT", ...).
  std::vector<std::string> wm_state(const ScreenWindow& window);
  // Asks the window manager to add or remove _NET_WM_STATE atoms, as its title-bar buttons do.
  void request_wm_state(const ScreenWindow& window, bool add, const std::string& atom,
                        const std::string& second_atom = "");
  // Minimises (iconifies) the window, as a window manager's button does.
  void request_minimize(const ScreenWindow& window);
  // The launcher's startup-notification id the program gave the window (_NET_STARTUP_ID), or "".
  std::string startup_id(const ScreenWindow& window);
  // The window the window manager made active (_NET_ACTIVE_WINDOW), if any.
  std::optional<unsigned long> active_window();
  // WM_DELETE_WINDOW, as a window manager's close button sends it.
  void request_close(const ScreenWindow& window);
  // A real pointer click (xdotool) at screen coordinates, with modifier keys held (e.g. "ctrl"),
  // of the given button (1 primary, 2 middle).
  void click(int x, int y, const std::string& modifiers = "", int button = 1);
  // Keys pressed in the window, as a person would type them (xdotool names: "F5", "ctrl+r").
  void press_keys(const ScreenWindow& window, const std::string& keys);
  // The whole screen as a PNG file; false when it could not be taken (a failed test's picture
  // is taken on a best-effort basis).
  bool screenshot(const std::filesystem::path& png);
  // The colour of one pixel of the screen, as "rrggbb" (the screen is saved to `png` first).
  std::string pixel(const std::filesystem::path& png, int x, int y);

 private:
  std::unique_ptr<ChildProcess> xvfb_;
  std::string name_;
  void* display_ = nullptr;  // Display*
};

// A window manager (openbox) on a display, with its own folders, for tests of what depends on
// one: frames, maximised and full-screen windows.
class WindowManager {
 public:
  WindowManager(const std::filesystem::path& work_dir, const VirtualDisplay& display);

 private:
  std::unique_ptr<ChildProcess> process_;
};

// A session bus of the test's own (a desktop session's bus), for shells that share one.
class SessionBus {
 public:
  explicit SessionBus(const std::filesystem::path& work_dir);
  // DBUS_SESSION_BUS_ADDRESS of the bus.
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
};

// The bundled sample site, serving its www/ folder on the port the development build expects.
class SampleSite {
 public:
  static constexpr int HTTP_PORT = 47832;
  // `scenario` names a script of www/scenarios/ that the club page runs (empty: none).
  explicit SampleSite(const std::filesystem::path& work_dir, const std::string& scenario = "");
  ~SampleSite();
  // Requests so far, as "METHOD /path?query".
  std::vector<std::string> requests() const;
  bool wait_for_request(const std::string& request, std::chrono::milliseconds timeout = 30s) const;
  // The value a page reported under `name` (see www/report.js), as JSON text.
  std::optional<std::string> wait_for_report(const std::string& name, std::chrono::milliseconds timeout = 30s) const;

 private:
  SharedPortsLock ports_;  // first: taken before the server starts, let go after it ended
  std::filesystem::path log_;
  std::unique_ptr<ChildProcess> server_;
};

// A private CUPS daemon (own configuration, spool and socket in the test's folder, reached
// through CUPS_SERVER) with a PDF queue as its default printer, for the length of a test: the
// cups-pdf driver on a backend of the tests' own that writes into the test's folder. It runs
// beside any CUPS of the machine, never changes that one's printers, and writes nothing into
// anybody's home.
class PdfPrinter {
 public:
  explicit PdfPrinter(const std::filesystem::path& work_dir);
  ~PdfPrinter();
  const std::string& queue() const { return queue_; }
  // Where the queue writes its PDFs: a folder of the test's own, "job_<id>.pdf" each.
  const std::filesystem::path& output_dir() const { return output_; }
  // PDFs written since the printer was set up, oldest job first.
  std::vector<std::filesystem::path> pdfs() const;
  std::vector<std::filesystem::path> wait_for_pdfs(std::size_t count, std::chrono::milliseconds timeout = 30s) const;
  // Makes the queue refuse new jobs (as `cupsreject` does).
  void reject_jobs();
  // Stops the queue: it takes jobs and holds them (as `cupsdisable` does).
  void pause_queue();
  // Removes the queue: no default printer any more.
  void remove_queue();
  // Ends the daemon: no print system to talk to.
  void stop_daemon();
  // The queue's default paper, a PWG media name ("na_letter_8.5x11in", "custom_80x200mm").
  void set_default_media(const std::string& media);
  // Jobs not yet completed, as `lpstat -o` lists them (empty when none).
  std::string pending_jobs() const;

 private:
  std::string queue_;
  std::filesystem::path output_;
  std::filesystem::path socket_;
  std::optional<std::string> previous_server_;
  std::unique_ptr<ChildProcess> cupsd_;
  bool removed_ = false;
};

// An IPP Everywhere printer of the test's own (CUPS's ippeveprinter on a loopback port chosen
// free at run time) offering an 80 mm roll and A4, added to the private CUPS daemon of `cups`
// as a driverless queue (`lpadmin -m everywhere`, as CUPS sets up a network printer) and made
// its default. What it prints it keeps in the test's folder with the job's attributes. It runs
// for the length of the test; stop() and start() take it away and bring it back.
class IppEverywherePrinter {
 public:
  // What the printer's log (ippeveprinter.err in its folder) holds of each request: its outcome,
  // or also its attributes (for requests_asking_for()).
  enum class RequestLog { Outcomes, Attributes };
  // `attributes`: the printer's attributes file (ippeveprinter -a); empty: the 80 mm roll and A4.
  IppEverywherePrinter(const std::filesystem::path& work_dir, PdfPrinter& cups,
                       const std::filesystem::path& attributes = {}, RequestLog log = RequestLog::Outcomes);
  ~IppEverywherePrinter();
  const std::string& queue() const { return queue_; }

  struct Printed {
    std::filesystem::path document;  // the PDF the printer received
    std::string media_col;           // its media-col job attribute, "{media-size={x-dimension=8000 ...}"
    std::string attributes;          // every job attribute, one "IPP_NAME=value" a line
  };
  std::vector<Printed> printed() const;
  std::vector<Printed> wait_for_printed(std::size_t count, std::chrono::milliseconds timeout = 30s) const;
  // How many requests asked the printer for exactly these attributes, as the request lists them
  // ("media-col-default,media-default"); its log must hold RequestLog::Attributes.
  std::size_t requests_asking_for(const std::string& requested_attributes) const;
  // The printer process ends (switched off) / starts again on the same port.
  void stop();
  void start();
  // The next jobs jam (the printer aborts them, reporting media-jam) or wait for paper
  // (media-empty) until restore() puts the roll back.
  void jam_next_jobs();
  void run_out_of_paper();
  void restore();

 private:
  std::filesystem::path dir_;
  std::filesystem::path attributes_;
  RequestLog log_;
  std::string queue_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// A thermal label printer with a driver: one of CUPS's sample drivers (its Zebra ZPL one unless
// `driver` names another of sample.drv's PPDs, "zebracpl.ppd") on the private CUPS daemon of
// `cups`, made its default, writing the printer-language output into the test's folder.
class LabelPrinter {
 public:
  LabelPrinter(const std::filesystem::path& work_dir, PdfPrinter& cups, const std::string& driver = "zebra.ppd");
  const std::string& queue() const { return queue_; }
  // The queue's default paper, by any name lpadmin takes ("w144h216", as the driver names it).
  void set_default_media(const std::string& media);
  // What the driver sent to the printer, oldest job first.
  std::vector<std::string> wait_for_outputs(std::size_t count, std::chrono::milliseconds timeout = 30s) const;

 private:
  std::string queue_;
  std::filesystem::path output_;
};

// A printer of the tests' own that takes a job at its own pace, or fails (the backend
// tests/support/cups/paced-backend), on a raw queue of the private CUPS daemon of `cups`, made
// its default: what it received, it keeps in the test's folder as it arrived.
class PacedPrinter {
 public:
  PacedPrinter(const std::filesystem::path& work_dir, PdfPrinter& cups);
  // The queue `queue` of another daemon, printing into `output`.
  PacedPrinter(std::string queue, std::filesystem::path output);
  const std::string& queue() const { return queue_; }
  // The next jobs are taken in `count` slices, `seconds_apart` apart (a printer that takes data
  // as fast as its paper moves) / fail (CUPS stops the queue and keeps the job) / are taken at once.
  void take_in_slices(int count, double seconds_apart);
  void fail_jobs();
  void restore();
  // Jobs that came out whole, oldest first; jobs that have started coming out but not ended.
  std::vector<std::filesystem::path> outputs() const;
  std::vector<std::filesystem::path> partial_outputs() const;
  std::vector<std::filesystem::path> wait_for_outputs(std::size_t count, std::chrono::milliseconds timeout = 30s) const;

 private:
  std::string queue_;
  std::filesystem::path output_;
};

// A second print server: a CUPS daemon of the test's own on a loopback port, whose queue prints
// on a paced printer, shared to the test's daemon (`cups`) as a queue there that hands its jobs
// on to the server (`lpadmin -v ipp://server/printers/... -m everywhere`, as a client of a print
// server is set up), made the default. It runs for the length of the test.
class PrintServer {
 public:
  PrintServer(const std::filesystem::path& work_dir, PdfPrinter& cups);
  ~PrintServer();
  const std::string& client_queue() const { return client_queue_; }
  PacedPrinter& printer() { return *printer_; }
  // The server's queue stops taking jobs to its printer (as `cupsdisable` there), and goes on.
  void pause_queue();
  void resume_queue();
  // The server's jobs not yet completed, as `lpstat -o` lists them there.
  std::string pending_jobs() const;

 private:
  std::filesystem::path root_;
  std::string client_queue_;
  std::string server_env_;
  std::unique_ptr<ChildProcess> cupsd_;
  std::unique_ptr<PacedPrinter> printer_;
};

// Another program printing to `queue` of the test's daemon while it lives: a held job (as
// `lp -H hold`) every 100 ms.
class HeldJobsNeighbour {
 public:
  HeldJobsNeighbour(const std::filesystem::path& work_dir, const std::string& queue);
  ~HeldJobsNeighbour();
  void stop();
  // The ids its jobs got; those still waiting on the queue (neither cancelled nor printed).
  std::vector<int> jobs() const;
  std::vector<int> jobs_still_waiting() const;

 private:
  std::string queue_;
  std::filesystem::path document_;
  mutable std::mutex mutex_;
  std::vector<int> jobs_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// What poppler says about a PDF's first page, as seen (a page turned by 90° counts turned).
struct PdfFacts {
  int pages = 0;
  double width_pt = 0;
  double height_pt = 0;
  bool turned = false;  // its content lies across the page as seen (a landscape page on upright paper)
  std::string text;
};
PdfFacts inspect_pdf(const std::filesystem::path& pdf);

// The shell binary with its own HOME, XDG folders and session bus.
class Shell {
 public:
  struct Options {
    std::filesystem::path binary;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  // `session_bus`: the bus to run on (SessionBus::address); empty: a bus of the shell's own.
  Shell(const std::filesystem::path& work_dir, const VirtualDisplay& display, Options options,
        const std::string& session_bus = "");
  Shell(const std::filesystem::path& work_dir, const VirtualDisplay& display);

  ChildProcess& process() { return *process_; }
  std::string stdout_text() const;
  std::string stderr_text() const;
  // The log file for `app_id` in this shell's XDG data folder.
  std::filesystem::path log_file(const std::string& app_id) const;
  const std::filesystem::path& home() const { return home_; }
  // URLs the desktop's default handler received (a recording handler stands in for a browser,
  // and for the handlers of CSV files and folders).
  std::vector<std::string> opened_urls() const;

 private:
  std::filesystem::path home_;
  std::filesystem::path out_;
  std::filesystem::path err_;
  std::filesystem::path opened_;
  std::unique_ptr<ChildProcess> process_;
};

std::string read_text(const std::filesystem::path& path);

// Polls `done` every 20 ms until it holds (true) or `timeout` has passed (false).
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The running processes of a process group whose command name is `name` (as /proc shows it,
// cut to 15 bytes: "WebKitWebProces").
std::vector<pid_t> processes_named(pid_t group, const std::string& name);

// Paths of the build, filled in by CMake.
std::filesystem::path shell_binary();
std::filesystem::path test_shell_binary();

}  // namespace quorvane::e2e
