/*
 * Starts the programs an end-to-end test needs, such as an X server, the sample site, print
 * daemons and the shell, and watches them from outside through X calls, log files and command-line
 * tools. Each long-running program is a ChildProcess with a process group of its own, so that its
 * helpers end with it. Constructors wait until their program is ready and throw with its error
 * output if it is not. Order matters: a display comes before the window manager and the shell, and
 * a PdfPrinter before the other printers and the shell, because its constructor sets the
 * CUPS_SERVER they inherit.
 */
#include "e2e/harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <pwd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <regex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/private_cups_configuration.h"

namespace quorvane::e2e {

namespace {

// The connection is kept as a plain void pointer outside this file's X calls, and this cast is the
// one way back.
Display* dpy(void* p) { return static_cast<Display*>(p); }

// A 32-bit-format property of a window (windows, atoms, cardinals), or nothing when it is unset.
std::optional<std::vector<unsigned long>> long_property(Display* d, Window window, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // Reads at most 1024 values. A property that is set but empty gives an empty vector and not
  // nullopt, so callers that need a value check the size too.
  if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 1024, False, type, &actual, &format, &items,
                         &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  // Xlib hands over 32-bit items as an array of long, which is 8 bytes per item on 64-bit Linux,
  // so they must not be read as 32-bit integers.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  std::vector<unsigned long> out(values, values + items);
  XFree(data);
  return out;
}

// An existing file is emptied, so a program started again with the same path begins a new log.
int open_for_child(const std::filesystem::path& path) {
  if (path.empty()) return ::open("/dev/null", O_WRONLY);
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

// Follows the shell's convention: a process ended by SIGTERM (15) gives 143, which cannot be
// mistaken for a plain exit code of 0.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// True while a process of the group is still running (zombies, which only wait to be reaped
// by whoever inherited them, do not count).
bool group_has_running_members(pid_t group) {
  std::error_code ec;
  // With an error_code an unreadable /proc gives an empty loop instead of an exception. The
  // numeric names below are the processes.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string stat = read_text(entry.path() / "stat");
    // In "42 (a) b) S 1 40" the name is "a) b"? Cutting at the last ")" leaves "S 1 40": state,
    // parent and process group, whatever the name contains.
    const auto close = stat.rfind(')');  // the command name may hold anything
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0, process_group = 0;
    if (fields >> state >> parent >> process_group && process_group == group && state != 'Z') return true;
  }
  return false;
}

// Ends what is left of a process group: SIGTERM first, so that helpers such as a session bus
// daemon can remove their sockets, then SIGKILL for whatever lingers.
void end_group(pid_t group) {
  // A negative id addresses the whole group. The call fails when the group has no process left,
  // and then there is nothing to wait for.
  if (::kill(-group, SIGTERM) != 0) return;  // nothing left
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  // Ends early once the remaining members are gone or zombies; otherwise the group gets two
  // seconds before SIGKILL.
  while (group_has_running_members(group) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ::kill(-group, SIGKILL);
}

// The process groups of the children still running. A test ended by a signal (Ctrl-C, a
// stop asked of ctest) ends them too, so that no display, print server, site or shell of it
// outlives it; each child also ends with the test process should that be killed outright.
constexpr std::size_t MAX_LIVE_GROUPS = 256;
// A slot of 0 is free. The slots are atomic because the signal handler reads them whenever it
// happens to run, where a lock could already be held by the interrupted code.
std::atomic<pid_t> live_groups[MAX_LIVE_GROUPS];

// Runs as a signal handler. After ending the groups it restores the default action and raises the
// signal again; the signal is blocked while its handler runs, so it takes effect on return, and
// the caller sees a test ended by that signal.
void end_live_groups_and_die(int signal_number) {
  // Asked first, so that a print server ends its jobs' programs too; then told.
  for (const int how : {SIGTERM, SIGKILL}) {
    for (auto& group : live_groups) {
      const pid_t pid = group.load();
      if (pid > 0) ::kill(-pid, how);
    }
    if (how == SIGTERM) {
      // Half a second between the two signals, for programs that clean up on SIGTERM.
      struct timespec pause {0, 500'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void remember_live_group(pid_t group) {
  // The static initializer installs the handlers once, with the first child, so a test that starts
  // no child keeps the default signal behaviour.
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = end_live_groups_and_die;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
    return true;
  }();
  (void)installed;
  for (auto& slot : live_groups) {
    // A failed exchange overwrites the expected value with the slot's content, so it has to be
    // reset to 0 for every slot.
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, group)) return;
  }
}

void forget_live_group(pid_t group) {
  // Clears the slot so that the handler does not signal a group id the system may have given to
  // another program since.
  for (auto& slot : live_groups) {
    pid_t mine = group;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

}  // namespace

// Looks through /proc for processes of the group with exactly this name. Linux keeps at most 15
// characters of a program's name there, so a longer name given here matches nothing. Zombies are
// left out, as in group_has_running_members.
std::vector<pid_t> processes_named(pid_t group, const std::string& name) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string stat = read_text(entry.path() / "stat");
    // The name lies between the first "(" and the last ")", so brackets inside it stay part of it.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0, process_group = 0;
    if (stat.substr(open + 1, close - open - 1) == name && fields >> state >> parent >> process_group &&
        process_group == group && state != 'Z') {
      out.push_back(static_cast<pid_t>(std::stol(pid)));
    }
  }
  return out;
}

// A file that does not exist also reads as empty. The polling loops rely on this, since they often
// look at a log before its program has created it.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file under /proc of a process that ends while it is read fails the read (ESRCH), which
  // the stream's buffer reports by throwing: that process's file reads as empty.
  try {
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception&) {
    return "";
  }
}

// ---- ChildProcess ----

ChildProcess::ChildProcess(const Options& options) {
  // Both files are opened before the fork, so the child has nothing to do but put them in place.
  const int out = open_for_child(options.stdout_path);
  const int err = open_for_child(options.stderr_path);
  // Parent and child both call setpgid for the child. Whichever runs first creates the group, so a
  // signal to -pid_ soon after the constructor finds it.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // Killed outright (ctest's time-out), the test takes its children along.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // Standard input is empty, so a program that reads it gets end of file instead of waiting on
    // the terminal.
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, STDIN_FILENO);
    // Closes what the child inherited from the test, such as X connections, which would otherwise
    // stay open as long as the child lives. keep_fd is the one descriptor a caller can pass on.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != options.keep_fd) ::close(fd);
    }
    // These variables are added to the test's own environment and replace equal names; the rest is
    // inherited, CUPS_SERVER among it.
    for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the list by this null pointer. The other pointers lead into
    // options.argv, which outlives the call.
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    // Reached when the program could not be started. 127 is the code shells use for that, and
    // _Exit skips the exit handlers copied from the test process.
    std::_Exit(127);
  }
  ::setpgid(pid_, pid_);
  // From here a signal that ends the test also ends this group; wait_for_exit takes it off the
  // list once the process is reaped.
  remember_live_group(pid_);
  ::close(out);
  ::close(err);
}

// Destroying the object ends the program, so the owners below need no clean-up of their own for
// it.
ChildProcess::~ChildProcess() { stop(); }

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  // A process can be reaped only once, so its status is kept and later calls answer from it.
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG makes this a poll. It comes before the deadline check, so a timeout of 0 still looks
    // once.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = decode_status(status);
      end_group(pid_);  // helpers left behind by the process
      forget_live_group(pid_);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// This is more than a query: if the process has ended, the call reaps it, stores its status and
// ends what is left of its group.
bool ChildProcess::running() { return !wait_for_exit(0ms); }

// SIGTERM to the group, up to 3 seconds, then SIGKILL and up to 5 more. pid_ becomes -1 at the
// end, so a second call, for instance from the destructor, does nothing.
void ChildProcess::stop() {
  if (pid_ <= 0) return;
  if (!status_) {
    ::kill(-pid_, SIGTERM);
    if (!wait_for_exit(3s)) {
      ::kill(-pid_, SIGKILL);
      wait_for_exit(5s);
    }
  }
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
}

// ---- VirtualDisplay ----

namespace {
// The X server's own lock file for display `number` names the process that holds it.
bool display_locked_by(int number, pid_t pid) {
  // The file holds the id padded with blanks, like "      1234". A missing file reads as empty and
  // counts as not held by this process.
  std::string holder = read_text("/tmp/.X" + std::to_string(number) + "-lock");
  holder.erase(0, holder.find_first_not_of(' '));
  return !holder.empty() && std::atol(holder.c_str()) == pid;
}
}  // namespace

// Display numbers are the machine's, not the network namespace's: Xvfb's own choice of a free
// number (-displayfd) looks only at the sockets it can see, so two tests in namespaces of their
// own would both take :0 (and share its socket path and compiled keymap). Each display is asked
// for by number instead, where Xvfb takes the number's lock file atomically; a number that
// another server holds makes it end at once, and the next one is tried. It is ready once it
// answers and the lock file names it (not a server of another namespace behind the same path).
VirtualDisplay::VirtualDisplay(const std::filesystem::path& work_dir, int width, int height) {
  const auto log = work_dir / "xvfb.log";
  // Well above the numbers desktops and other X servers start from.
  int number = 500 + static_cast<int>(::getpid() % 4000);
  // The process id spreads parallel tests over 500 to 4499: id 12345 gives 345 + 500 = 845. Each
  // further attempt takes the next number, and 4499 is followed by 500.
  for (int attempt = 0; attempt < 100 && display_ == nullptr; ++attempt, number = 500 + (number - 499) % 4000) {
    // Saves starting a server for a number that is visibly taken. A lock that appears after this
    // check is handled by the server's own refusal below.
    if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
    ChildProcess::Options o;
    o.argv = {"Xvfb", ":" + std::to_string(number), "-screen", "0",
              std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"};
    o.stderr_path = log;
    auto xvfb = std::make_unique<ChildProcess>(o);
    const std::string name = ":" + std::to_string(number);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The loop ends when the display is ready, the server has ended or 30 seconds are over. A
    // server that is not taken over into xvfb_ is stopped when the local pointer goes out of
    // scope.
    while (xvfb->running() && std::chrono::steady_clock::now() < deadline) {
      if (display_locked_by(number, xvfb->pid())) {
        if (Display* d = XOpenDisplay(name.c_str())) {
          display_ = d;
          name_ = name;
          xvfb_ = std::move(xvfb);
          break;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    // Only a number already in use leads to another attempt. Other failures, such as a missing
    // program, would repeat for every number, so they are thrown with the server's log.
    if (display_ == nullptr && read_text(log).find("already active") == std::string::npos) {
      throw std::runtime_error("Xvfb did not start on " + name + ": " + read_text(log));
    }
  }
  if (display_ == nullptr) throw std::runtime_error("no free X display number");
}

// The body runs before the members are destroyed, so the connection closes while the X server
// still lives.
VirtualDisplay::~VirtualDisplay() {
  if (display_ != nullptr) XCloseDisplay(dpy(display_));
}

// Lists the windows a user could see, leaving out unmapped ones because refresh gives nothing for
// them. Without a window manager these are the direct children of the root window.
std::vector<ScreenWindow> VirtualDisplay::windows() {
  std::vector<ScreenWindow> out;
  Display* d = dpy(display_);
  XSync(d, False);
  Window root = DefaultRootWindow(d);
  // A window manager lists the applications' windows, which it has put inside its frames.
  if (auto clients = long_property(d, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    // The children of the root would be the manager's frames here, which are not the windows the
    // application created, so their titles and sizes would not be the application's.
    for (unsigned long id : *clients) {
      ScreenWindow w;
      w.id = id;
      if (auto fresh = refresh(w)) out.push_back(*fresh);
    }
    return out;
  }
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, root, &root_return, &parent, &children, &count) == 0) return out;
  for (unsigned i = 0; i < count; ++i) {
    ScreenWindow w;
    w.id = children[i];
    if (auto fresh = refresh(w)) out.push_back(*fresh);
  }
  if (children != nullptr) XFree(children);
  return out;
}

// Reads position, size and title anew for the window's id. Nothing is returned when the window is
// gone or not viewable, for example while it is minimized.
std::optional<ScreenWindow> VirtualDisplay::refresh(const ScreenWindow& window) {
  Display* d = dpy(display_);
  XSync(d, False);
  // A window may vanish between the query and these calls: ignore X errors meanwhile.
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // The XSync before the handler was swapped delivered older errors to the former handler, so that
  // only errors of the calls below are ignored.
  XWindowAttributes attrs{};
  const bool ok = XGetWindowAttributes(d, window.id, &attrs) != 0 && attrs.map_state == IsViewable;
  std::optional<ScreenWindow> out;
  if (ok) {
    // Starts from the caller's copy, so a window without a _NET_WM_NAME keeps the title it came
    // with.
    ScreenWindow w = window;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be a frame. Translating the
    // window's corner 0,0 to the root gives screen coordinates.
    XTranslateCoordinates(d, window.id, DefaultRootWindow(d), 0, 0, &w.x, &w.y, &child);
    w.width = attrs.width;
    w.height = attrs.height;
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window.id, net_name, 0, 4096, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
      w.title.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    out = w;
  }
  // Errors arrive asynchronously. This fetches those still on their way before the former handler,
  // which may end the program, is back.
  XSync(d, False);
  XSetErrorHandler(previous);
  return out;
}

std::optional<ScreenWindow> VirtualDisplay::wait_for_window(const std::string& title,
                                                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The title has to match exactly, and the first match is returned. A timeout of 0 returns
  // nothing without looking, unlike the sample site's waits.
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& w : windows()) {
      if (w.title == title) return w;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

SizeHints VirtualDisplay::size_hints(const ScreenWindow& window) {
  XSizeHints hints{};
  long supplied = 0;
  SizeHints out;
  // The structure may be filled without a minimum size, so the flag decides; otherwise the result
  // keeps its defaults.
  if (XGetWMNormalHints(dpy(display_), window.id, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0) {
    out.min_width = hints.min_width;
    out.min_height = hints.min_height;
  }
  return out;
}

// Gives the instance name first and the class second. Both are copied before Xlib's strings are
// freed, and a window without the property gives two empty strings.
std::pair<std::string, std::string> VirtualDisplay::wm_class(const ScreenWindow& window) {
  XClassHint hint{};
  std::pair<std::string, std::string> out;
  if (XGetClassHint(dpy(display_), window.id, &hint) != 0) {
    if (hint.res_name != nullptr) out.first = hint.res_name;
    if (hint.res_class != nullptr) out.second = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return out;
}

// XSync makes sure that the server has handled the request, not that a window manager or the
// application has reacted, so a test has to poll for the new size.
void VirtualDisplay::request_size(const ScreenWindow& window, int width, int height) {
  XResizeWindow(dpy(display_), window.id, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(dpy(display_), False);
}

void VirtualDisplay::request_move(const ScreenWindow& window, int x, int y) {
  XMoveWindow(dpy(display_), window.id, x, y);
  XSync(dpy(display_), False);
}

FrameExtents VirtualDisplay::frame_extents(const ScreenWindow& window) {
  FrameExtents out;
  auto v = long_property(dpy(display_), window.id, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  // The window manager sets this property to four numbers: left, right, top and bottom. Without it
  // the defaults stay.
  if (v && v->size() == 4) {
    out = {static_cast<int>((*v)[0]), static_cast<int>((*v)[1]), static_cast<int>((*v)[2]), static_cast<int>((*v)[3])};
  }
  return out;
}

// Gives the names of the state atoms, such as _NET_WM_STATE_FULLSCREEN. An unset property and an
// empty one both give an empty list.
std::vector<std::string> VirtualDisplay::wm_state(const ScreenWindow& window) {
  Display* d = dpy(display_);
  std::vector<std::string> out;
  for (unsigned long atom : long_property(d, window.id, "_NET_WM_STATE", XA_ATOM).value_or(std::vector<unsigned long>{})) {
    if (char* name = XGetAtomName(d, atom)) {
      out.emplace_back(name);
      XFree(name);
    }
  }
  return out;
}

// Asks the window manager to change the state instead of writing the property, so it takes effect
// only while a WindowManager runs.
void VirtualDisplay::request_wm_state(const ScreenWindow& window, bool add, const std::string& atom,
                                      const std::string& second_atom) {
  Display* d = dpy(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.id;
  event.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = add ? 1 : 0;
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(d, atom.c_str(), False));
  // One message can carry two states, which lets both directions of a maximized window change in
  // one step. 0 stands for no second state.
  event.xclient.data.l[2] = second_atom.empty() ? 0 : static_cast<long>(XInternAtom(d, second_atom.c_str(), False));
  event.xclient.data.l[3] = 1;  // an application asks
  // The message goes to the root window with these two masks because that is where a window
  // manager listens for requests about its windows.
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(d, False);
}

// This too is a request to the window manager; without one nothing minimizes the window.
void VirtualDisplay::request_minimize(const ScreenWindow& window) {
  Display* d = dpy(display_);
  XIconifyWindow(d, window.id, DefaultScreen(d));
  XSync(d, False);
}

std::string VirtualDisplay::startup_id(const ScreenWindow& window) {
  Display* d = dpy(display_);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, window.id, XInternAtom(d, "_NET_STARTUP_ID", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // The text is taken only from a property of 8-bit items, where count is a number of bytes.
    if (format == 8) out.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return out;
}

std::optional<unsigned long> VirtualDisplay::active_window() {
  Display* d = dpy(display_);
  auto active = long_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // The window manager writes 0 when no window is active, which is reported like an unset
  // property.
  if (!active || active->size() != 1 || active->front() == 0) return std::nullopt;
  return active->front();
}

// Sends what a title bar's close button sends. The application decides what to do with it, so a
// test waits for the window or the process to go.
void VirtualDisplay::request_close(const ScreenWindow& window) {
  Display* d = dpy(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.id;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window, so no window
  // manager is needed.
  XSendEvent(d, window.id, False, NoEventMask, &event);
  XSync(d, False);
}

// Moves the pointer to screen coordinates and clicks: 10, 20 with "ctrl" and button 1 runs
// "mousemove 10 20 keydown ctrl click 1 keyup ctrl".
void VirtualDisplay::click(int x, int y, const std::string& modifiers, int button) {
  std::string command = "DISPLAY=" + name_ + " xdotool mousemove " + std::to_string(x) + " " + std::to_string(y);
  if (!modifiers.empty()) command += " keydown " + modifiers;
  command += " click " + std::to_string(button);
  // The release belongs to the same command, otherwise the modifier would stay down for later
  // clicks and keys.
  if (!modifiers.empty()) command += " keyup " + modifiers;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("xdotool failed: " + command);
}

void VirtualDisplay::press_keys(const ScreenWindow& window, const std::string& keys) {
  // Keys go to the focused window, and without a window manager nobody else sets the focus. --sync
  // waits until it has moved, so that the keys are not sent to the former window.
  const std::string command = "DISPLAY=" + name_ + " xdotool windowfocus --sync " + std::to_string(window.id) +
                              " key --clearmodifiers " + keys;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("xdotool failed: " + command);
}

std::string VirtualDisplay::pixel(const std::filesystem::path& png, int x, int y) {
  // Takes a new screenshot on every call, overwriting png, so it can be polled. A failure gives an
  // empty string, which equals no colour.
  if (!screenshot(png)) return "";
  const auto out = png.string() + ".pixel";
  const std::string command = "convert '" + png.string() + "' -format '%[hex:p{" + std::to_string(x) + "," +
                              std::to_string(y) + "}]' info: > '" + out + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "";
  std::string text = read_text(out);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  // The colour is lower case, like "0f766e". Cutting at six digits drops an alpha value that some
  // images add.
  return text.substr(0, 6);
}

bool VirtualDisplay::screenshot(const std::filesystem::path& png) {
  const std::string command = "import -display " + name_ + " -window root '" + png.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// ---- WindowManager ----

WindowManager::WindowManager(const std::filesystem::path& work_dir, const VirtualDisplay& display) {
  // Home and configuration folders of its own keep the settings of the person who runs the test
  // from changing how windows behave.
  const auto home = work_dir / "window-manager";
  std::filesystem::create_directories(home);
  ChildProcess::Options o;
  o.argv = {"openbox", "--sm-disable"};
  o.env = {{"DISPLAY", display.name()},
           {"HOME", home.string()},
           {"XDG_CONFIG_HOME", (home / "config").string()},
           {"XDG_CACHE_HOME", (home / "cache").string()},
           {"XDG_DATA_HOME", (home / "data").string()}};
  o.stderr_path = work_dir / "window-manager.log";
  process_ = std::make_unique<ChildProcess>(o);
  // Ready once it has announced itself on the root window.
  Display* d = XOpenDisplay(display.name().c_str());
  if (d == nullptr) throw std::runtime_error("cannot connect to " + display.name());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool ready = false;
  // Stops early when the process ends, so a missing or failing window manager is reported without
  // waiting the full 10 seconds.
  while (!ready && std::chrono::steady_clock::now() < deadline && process_->running()) {
    auto check = long_property(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    ready = check && check->size() == 1;
    if (!ready) std::this_thread::sleep_for(20ms);
  }
  // Closed before the check below, so that the connection does not stay open when the constructor
  // throws.
  XCloseDisplay(d);
  if (!ready) throw std::runtime_error("the window manager did not start: " + read_text(work_dir / "window-manager.log"));
}

// ---- SampleSite ----

SampleSite::SampleSite(const std::filesystem::path& work_dir, const std::string& scenario)
    : log_(work_dir / "site-requests.log") {
  ChildProcess::Options o;
  o.argv = {QUORVANE_SAMPLE_SITE_BINARY, "--port", QUORVANE_SAMPLE_SITE_PORT, "--cert", QUORVANE_SAMPLE_SITE_CERT,
            "--key", QUORVANE_SAMPLE_SITE_KEY, "--root", QUORVANE_SAMPLE_SITE_ROOT, "--request-log", log_.string(),
            "--http-port", std::to_string(HTTP_PORT)};
  if (!std::string(QUORVANE_SAMPLE_SITE_UPDATES).empty()) {
    o.argv.push_back("--updates");
    o.argv.push_back(QUORVANE_SAMPLE_SITE_UPDATES);
  }
  // Without a scenario the option is left out altogether and the site shows its default behaviour.
  if (!scenario.empty()) {
    o.argv.push_back("--scenario");
    o.argv.push_back(scenario);
  }
  o.stdout_path = work_dir / "site.out";
  o.stderr_path = work_dir / "site.err";
  server_ = std::make_unique<ChildProcess>(o);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The server prints "listening" once it takes connections. Waiting for it keeps a shell started
  // next from meeting a site that is not up yet.
  while (read_text(o.stdout_path).find("listening") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || !server_->running()) {
      throw std::runtime_error("the sample site did not start: " + read_text(o.stderr_path));
    }
    std::this_thread::sleep_for(20ms);
  }
}

SampleSite::~SampleSite() = default;

std::vector<std::string> SampleSite::requests() const {
  std::vector<std::string> out;
  std::istringstream in(read_text(log_));
  for (std::string line; std::getline(in, line);) {
    // A logged line "12:00 GET /club" becomes "GET /club". In a line without a space find gives
    // npos, and npos + 1 is 0, so the line is kept whole.
    const auto space = line.find(' ');  // drop the time stamp
    out.push_back(line.substr(space + 1));
  }
  return out;
}

// Reads the whole log on every turn, so requests made before the call count too. The log is looked
// at before the time is checked, so 0ms means one look, which tests use to show that a request was
// not made.
bool SampleSite::wait_for_request(const std::string& request, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    for (const auto& r : requests()) {
      if (r == request) return true;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

namespace {
// Expects a hexadecimal digit: "7" gives 7, and "B" or "b" gives 1 + 10 = 11.
int hex_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10); }
std::string url_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%2B" gives 2 * 16 + 11 = 43, a plus sign, while a bare "+" gives a space. A percent sign
    // with fewer than two characters after it is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}
}  // namespace

// Pages report by requesting /report with a name and a value, and the request log carries the
// value here. The earliest report of that name is returned each time, so a page has to use a new
// name for a second report.
std::optional<std::string> SampleSite::wait_for_report(const std::string& name, std::chrono::milliseconds timeout) const {
  // "&value=" is part of the prefix, so waiting for "site" does not match a report named
  // "site-after".
  const std::string prefix = "GET /report?name=" + name + "&value=";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    for (const auto& r : requests()) {
      if (r.rfind(prefix, 0) == 0) return url_decode(r.substr(prefix.size()));
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// ---- PdfPrinter ----

namespace {
int run_command(const std::string& command) { return std::system(command.c_str()); }

// Returns what the command prints on standard output and drops its exit status. Callers that want
// error text add 2>&1, and a command that cannot be run gives an empty string.
std::string capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace

namespace {
// The scheme of the tests' PDF backend (tests/support/cups/pdf-backend).
constexpr const char* PDF_BACKEND = "quorvane-test-pdf";
// The scheme of the tests' backend that keeps a driver's output as it is (tests/support/cups/file-backend).
constexpr const char* FILE_BACKEND = "quorvane-test-file";
// The scheme of the tests' printer that takes jobs at its own pace (tests/support/cups/paced-backend).
constexpr const char* PACED_BACKEND = "quorvane-test-paced";

// A CUPS daemon of the test's own (see support/private_cups_configuration.h) with the tests'
// backends (one writes each job as a PDF into the printer's output folder, never into a home
// folder) and CUPS's own IPP backend, for driverless queues.
// `tcp_port`: a loopback port it also listens on, for clients that reach it as a print server.
void write_private_cups_configuration(const std::filesystem::path& root, const std::filesystem::path& socket,
                                      std::optional<int> tcp_port = std::nullopt) {
  quorvane::testing::write_private_cups_configuration(root, socket,
                                                      {{"ipp", "/usr/lib/cups/backend/ipp", true},
                                             {PDF_BACKEND, QUORVANE_TEST_PDF_BACKEND},
                                             {FILE_BACKEND, QUORVANE_TEST_FILE_BACKEND},
                                             {PACED_BACKEND, QUORVANE_TEST_PACED_BACKEND}},
                                            tcp_port);
}
}  // namespace

namespace {
// A CUPS daemon on the configuration under `root`, once it listens on `socket`.
std::unique_ptr<ChildProcess> start_private_cupsd(const std::filesystem::path& root, const std::filesystem::path& socket,
                                                  const std::filesystem::path& stderr_path) {
  ChildProcess::Options o;
  // -f keeps the daemon in the foreground. Otherwise the started process would end at once, and
  // running() would take that for a failed start.
  o.argv = {"/usr/sbin/cupsd", "-f", "-c", (root / "etc/cupsd.conf").string(), "-s",
            (root / "etc/cups-files.conf").string()};
  o.stderr_path = stderr_path;
  auto cupsd = std::make_unique<ChildProcess>(o);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The socket file appears when the daemon begins to listen, so clients can be started as soon as
  // it exists.
  while (!std::filesystem::exists(socket)) {
    if (std::chrono::steady_clock::now() > deadline || !cupsd->running()) {
      throw std::runtime_error("cupsd did not start: " + read_text(stderr_path));
    }
    std::this_thread::sleep_for(20ms);
  }
  return cupsd;
}
}  // namespace

// Starts a print daemon, points CUPS_SERVER at it and makes a PDF queue the default. The process
// id in the queue's name keeps tests apart. The shell inherits the variable when it starts, so the
// printer has to exist before the Shell.
PdfPrinter::PdfPrinter(const std::filesystem::path& work_dir)
    : queue_("QuorvaneTest" + std::to_string(::getpid())), output_(work_dir / "printed") {
  std::filesystem::create_directories(output_);
  const auto root = work_dir / "cups";
  socket_ = root / "cups.sock";
  write_private_cups_configuration(root, socket_);
  cupsd_ = start_private_cupsd(root, socket_, work_dir / "cupsd.err");
  // Every CUPS client started from here on (lpadmin, the shell) talks to this daemon.
  const char* previous = std::getenv("CUPS_SERVER");
  // Copied into a string because the pointer from getenv may no longer be valid after the setenv
  // below. An unset variable is remembered as such, so the destructor can unset it again.
  previous_server_ = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("CUPS_SERVER", socket_.c_str(), 1);
  // A PDF queue with the cups-pdf driver, rendering with pdftocairo so that the PDF's text
  // extracts, on the tests' own backend.
  if (run_command("lpadmin -p " + queue_ + " -v " + std::string(PDF_BACKEND) + ":" + output_.string() +
                  " -E -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd -o pdftops-renderer-default=pdftocairo 2>/dev/null && "
                  "lpadmin -d " + queue_) != 0) {
    throw std::runtime_error("cannot set up the PDF queue: " + read_text(root / "log/error_log"));
  }
}

// Puts the environment back as it was, so that a later test in the same process does not look for
// a daemon that has gone.
PdfPrinter::~PdfPrinter() {
  if (cupsd_) cupsd_->stop();
  if (previous_server_) {
    ::setenv("CUPS_SERVER", previous_server_->c_str(), 1);
  } else {
    ::unsetenv("CUPS_SERVER");
  }
}

std::vector<std::filesystem::path> PdfPrinter::pdfs() const {
  std::vector<std::pair<int, std::filesystem::path>> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(output_, ec)) {
    // Everything in the printer's own folder is what it printed: "job_<id>.pdf".
    const std::string name = e.path().filename().string();
    if (name.rfind("job_", 0) != 0 || e.path().extension() != ".pdf") continue;
    // Reads the id as a number, stopping at the dot: "job_10.pdf" gives 10, which sorts after 9,
    // while the names as text would sort the other way.
    found.emplace_back(std::atoi(name.c_str() + 4), e.path());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::filesystem::path> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// Returns what is there after the wait, which may be fewer or more than count, so the caller
// checks the number.
std::vector<std::filesystem::path> PdfPrinter::wait_for_pdfs(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto found = pdfs();
  while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    found = pdfs();
  }
  std::this_thread::sleep_for(300ms);  // let the last file be written out
  return pdfs();
}

// The queue refuses new jobs from now on, so a print attempt fails when it is submitted.
void PdfPrinter::reject_jobs() { run_command("cupsreject " + queue_); }

// The queue still takes jobs but does not print them, so they stay in pending_jobs.
void PdfPrinter::pause_queue() { run_command("cupsdisable " + queue_); }

// CUPS_SERVER goes on naming the daemon's socket, so clients meet a print system that does not
// answer, not the machine's own.
void PdfPrinter::stop_daemon() {
  if (cupsd_) cupsd_->stop();
}

void PdfPrinter::set_default_media(const std::string& media) {
  if (run_command("lpadmin -p " + queue_ + " -o media-default=" + media) != 0) {
    throw std::runtime_error("cannot set the default media " + media);
  }
}

std::string PdfPrinter::pending_jobs() const { return capture("lpstat -o 2>&1"); }

void PdfPrinter::remove_queue() {
  run_command("lpadmin -x " + queue_);
  removed_ = true;
}

// ---- IppEverywherePrinter ----

namespace {
// A loopback port nobody listens on now (the system picks it).
int free_loopback_port() {
  // The port in the address is 0, which asks the system to choose one; getsockname then tells
  // which it was.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Tries one connection and closes it at once, which shows that a server accepts connections
// without sending it a request.
bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}
}  // namespace

// The unnamed PdfPrinter is not used, but asking for it makes sure that CUPS_SERVER names the
// test's own daemon before lpadmin runs.
IppEverywherePrinter::IppEverywherePrinter(const std::filesystem::path& work_dir, PdfPrinter&,
                                           const std::filesystem::path& attributes, RequestLog log)
    : dir_(work_dir / "ipp-printer"), attributes_(attributes.empty() ? QUORVANE_TEST_IPP_ATTRIBUTES : attributes),
      log_(log), queue_("QuorvaneRoll" + std::to_string(::getpid())), port_(free_loopback_port()) {
  std::filesystem::create_directories(dir_ / "spool");
  std::filesystem::create_directories(dir_ / "printed");
  // The printer has to answer before the queue is made, since "-m everywhere" asks it for its
  // attributes.
  start();
  // The queue as CUPS sets up a driverless printer: its PPD made from the printer's attributes.
  if (run_command("lpadmin -p " + queue_ + " -E -v ipp://localhost:" + std::to_string(port_) +
                  "/ipp/print -m everywhere 2>" + (dir_ / "lpadmin.err").string() + " && lpadmin -d " + queue_) != 0) {
    throw std::runtime_error("cannot set up the IPP Everywhere queue: " + read_text(dir_ / "lpadmin.err"));
  }
}

IppEverywherePrinter::~IppEverywherePrinter() { stop(); }

// Uses the port chosen in the constructor, so a printer started again is found by the same queue.
// Its error log starts empty each time, and requests_asking_for counts from that start.
void IppEverywherePrinter::start() {
  ChildProcess::Options o;
  o.argv = {"/usr/sbin/ippeveprinter", "-r", "off", "-n", "localhost", "-p", std::to_string(port_),
            "-a", attributes_.string(), "-k", "-d", (dir_ / "spool").string(),
            "-c", QUORVANE_TEST_IPP_PRINT_COMMAND, "Quorvane Test Roll"};
  // Inserted right after the program's name, because the last argument is the printer's name and
  // options come before it.
  if (log_ == RequestLog::Attributes) o.argv.insert(o.argv.begin() + 1, "-vv");  // each request, attribute by attribute
  // Its DNS-SD registration is stubbed out: without a DNS-SD daemon it would not start.
  o.env = {{"LD_PRELOAD", QUORVANE_TEST_DNS_SD_STUB}};
  o.stderr_path = dir_ / "ippeveprinter.err";
  process_ = std::make_unique<ChildProcess>(o);
  // The wait also ends when the process dies, so whether it still runs is asked once more to tell
  // the two outcomes apart.
  if (!eventually([&] { return accepts_connections(port_) || !process_->running(); }, 10s) || !process_->running()) {
    throw std::runtime_error("ippeveprinter did not start: " + read_text(dir_ / "ippeveprinter.err"));
  }
}

void IppEverywherePrinter::stop() {
  if (process_) process_->stop();
}

// The stream is a temporary that ends with the statement, so the file is written and closed on
// return. A later call replaces the behaviour set before.
void IppEverywherePrinter::jam_next_jobs() { std::ofstream(dir_ / "behaviour") << "jam\n"; }
void IppEverywherePrinter::run_out_of_paper() { std::ofstream(dir_ / "behaviour") << "no-paper\n"; }
// Removing a file that is not there is no error, so this may be called without a behaviour set.
void IppEverywherePrinter::restore() { std::filesystem::remove(dir_ / "behaviour"); }

std::vector<IppEverywherePrinter::Printed> IppEverywherePrinter::printed() const {
  std::vector<std::pair<int, Printed>> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "printed", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("job_", 0) != 0 || e.path().extension() != ".pdf") continue;
    Printed p;
    p.document = e.path();
    auto attributes = e.path();
    // Each "job_<id>.pdf" has its attributes in a file of the same name ending in .attrs; a
    // missing one leaves the text empty.
    p.attributes = read_text(attributes.replace_extension(".attrs"));
    std::smatch m;
    // The name has to stand at the start of a line, so it is not found inside another variable's
    // name or value. Group 2 is the rest of that line.
    if (std::regex_search(p.attributes, m, std::regex(R"((^|\n)IPP_MEDIA_COL=([^\n]*))"))) p.media_col = m[2];
    found.emplace_back(std::atoi(name.c_str() + 4), p);
  }
  // Compares the ids alone, since the default comparison of pairs would need an order for Printed
  // as well.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Printed> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// Counts the requests for exactly this list, in this order and spelling. The lines exist only when
// the printer was made with RequestLog::Attributes.
std::size_t IppEverywherePrinter::requests_asking_for(const std::string& requested_attributes) const {
  // "    requested-attributes (1setOf keyword) media-col-default,media-default"
  const std::regex line(R"(^ *requested-attributes \([^)]*\) (.*)$)");
  std::istringstream log(read_text(dir_ / "ippeveprinter.err"));
  std::size_t count = 0;
  std::smatch m;
  for (std::string text; std::getline(log, text);) {
    if (std::regex_match(text, m, line) && m[1] == requested_attributes) ++count;
  }
  return count;
}

std::vector<IppEverywherePrinter::Printed> IppEverywherePrinter::wait_for_printed(std::size_t count,
                                                                              std::chrono::milliseconds timeout) const {
  // The result of the wait is dropped on purpose: the caller gets what was printed, even if it is
  // less than count.
  eventually([&] { return printed().size() >= count; }, timeout);
  return printed();
}

// ---- LabelPrinter ----

LabelPrinter::LabelPrinter(const std::filesystem::path& work_dir, PdfPrinter&, const std::string& driver)
    : queue_("QuorvaneLabel" + std::to_string(::getpid())), output_(work_dir / "label-printed") {
  std::filesystem::create_directories(output_);
  std::error_code ec;
  // Lets a backend that runs under another account write here. A failure is ignored.
  std::filesystem::permissions(output_, std::filesystem::perms::all, std::filesystem::perm_options::add, ec);
  // The driver is one of those in CUPS's sample.drv, and its output is kept as files. The queue
  // becomes the default, in place of the PDF queue.
  if (run_command("lpadmin -p " + queue_ + " -E -v " + std::string(FILE_BACKEND) + ":" + output_.string() +
                  " -m drv:///sample.drv/" + driver + " 2>/dev/null && lpadmin -d " + queue_) != 0) {
    throw std::runtime_error("cannot set up the label queue");
  }
}

void LabelPrinter::set_default_media(const std::string& media) {
  if (run_command("lpadmin -p " + queue_ + " -o media-default=" + media) != 0) {
    throw std::runtime_error("cannot set the default media " + media);
  }
}

std::vector<std::string> LabelPrinter::wait_for_outputs(std::size_t count, std::chrono::milliseconds timeout) const {
  std::vector<std::pair<int, std::string>> found;
  eventually(
      [&] {
        // The folder is read anew on each try; without clearing, files seen before would be
        // counted again and the wait would end too early.
        found.clear();
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(output_, ec)) {
          const std::string name = e.path().filename().string();
          if (name.rfind("job_", 0) != 0 || e.path().extension() != ".prn") continue;
          found.emplace_back(std::atoi(name.c_str() + 4), read_text(e.path()));
        }
        return found.size() >= count;
      },
      timeout);
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// ---- PacedPrinter ----

namespace {
// "job_<id>.<extension>" files of a folder, oldest job first ("." for the unfinished ones).
std::vector<std::filesystem::path> job_files(const std::filesystem::path& folder, const std::string& prefix,
                                             const std::string& extension) {
  std::vector<std::pair<int, std::filesystem::path>> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || e.path().extension() != extension) continue;
    // The number starts after the prefix, whatever its length: for ".job_12.part" and ".job_" the
    // reading starts at "12.part" and gives 12.
    found.emplace_back(std::atoi(name.c_str() + prefix.size()), e.path());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::filesystem::path> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// server_env is put before the command: empty for the daemon in CUPS_SERVER, or "CUPS_SERVER=... "
// to reach another one for this command alone.
void add_paced_queue(const std::string& queue, const std::filesystem::path& output, const std::string& server_env) {
  std::filesystem::create_directories(output);
  std::error_code ec;
  std::filesystem::permissions(output, std::filesystem::perms::all, std::filesystem::perm_options::add, ec);
  // Raw: the printer receives the job as it was sent, so that what comes out can be read.
  if (run_command(server_env + "lpadmin -p " + queue + " -E -v " + std::string(PACED_BACKEND) + ":" +
                  output.string() + " -m raw -o printer-is-shared=true 2>/dev/null") != 0) {
    throw std::runtime_error("cannot set up the paced queue " + queue);
  }
}
}  // namespace

PacedPrinter::PacedPrinter(const std::filesystem::path& work_dir, PdfPrinter&)
    : queue_("QuorvanePaced" + std::to_string(::getpid())), output_(work_dir / "paced-printed") {
  add_paced_queue(queue_, output_, "");
  if (run_command("lpadmin -d " + queue_) != 0) throw std::runtime_error("cannot make the paced queue the default");
}

// Takes over a queue that already exists, without creating it or making it the default;
// PrintServer uses this for the queue on its own daemon.
PacedPrinter::PacedPrinter(std::string queue, std::filesystem::path output)
    : queue_(std::move(queue)), output_(std::move(output)) {}

// Writes a line such as "slices 4 0.5" for four slices half a second apart. It replaces an earlier
// behaviour, and restore removes it.
void PacedPrinter::take_in_slices(int count, double seconds_apart) {
  std::ofstream(output_ / "behaviour") << "slices " << count << " " << seconds_apart << "\n";
}
void PacedPrinter::fail_jobs() { std::ofstream(output_ / "behaviour") << "fail\n"; }
void PacedPrinter::restore() { std::filesystem::remove(output_ / "behaviour"); }

std::vector<std::filesystem::path> PacedPrinter::outputs() const { return job_files(output_, "job_", ".prn"); }
// Unfinished jobs are hidden files such as ".job_12.part", so a test can see a job in progress
// that outputs() does not list yet.
std::vector<std::filesystem::path> PacedPrinter::partial_outputs() const {
  return job_files(output_, ".job_", ".part");
}
std::vector<std::filesystem::path> PacedPrinter::wait_for_outputs(std::size_t count,
                                                                  std::chrono::milliseconds timeout) const {
  eventually([&] { return outputs().size() >= count; }, timeout);
  return outputs();
}

// ---- PrintServer ----

PrintServer::PrintServer(const std::filesystem::path& work_dir, PdfPrinter&)
    : root_(work_dir / "print-server"), client_queue_("QuorvaneShared" + std::to_string(::getpid())) {
  // This second daemon needs a network port because the client queue reaches it as a remote print
  // server; commands to it go through its socket.
  const int port = free_loopback_port();
  const auto socket = root_ / "cups.sock";
  write_private_cups_configuration(root_, socket, port);
  cupsd_ = start_private_cupsd(root_, socket, work_dir / "print-server.err");
  // Kept as a prefix and not set in the environment, so the shell and plain commands go on using
  // the test's own daemon. The trailing space separates it from the command.
  server_env_ = "CUPS_SERVER=" + socket.string() + " ";
  const std::string server_queue = "QuorvaneFrontDesk" + std::to_string(::getpid());
  add_paced_queue(server_queue, root_ / "printed", server_env_);
  // Made before the client queue, whose "-m everywhere" setup asks the server's queue for its
  // attributes and so needs it to exist.
  printer_ = std::make_unique<PacedPrinter>(server_queue, root_ / "printed");
  // On the test's own daemon, a queue of the server's queue, as CUPS sets up a shared printer.
  if (run_command("lpadmin -p " + client_queue_ + " -E -v ipp://127.0.0.1:" + std::to_string(port) + "/printers/" +
                  server_queue + " -m everywhere 2>" + (root_ / "lpadmin.err").string() + " && lpadmin -d " +
                  client_queue_) != 0) {
    throw std::runtime_error("cannot set up the shared queue: " + read_text(root_ / "lpadmin.err"));
  }
}

PrintServer::~PrintServer() {
  if (cupsd_) cupsd_->stop();
}

// These two act on the server's queue, not on the client queue that the shell prints to.
void PrintServer::pause_queue() { run_command(server_env_ + "cupsdisable " + printer_->queue()); }
void PrintServer::resume_queue() { run_command(server_env_ + "cupsenable " + printer_->queue()); }
std::string PrintServer::pending_jobs() const { return capture(server_env_ + "lpstat -o 2>&1"); }

// ---- HeldJobsNeighbour ----

HeldJobsNeighbour::HeldJobsNeighbour(const std::filesystem::path& work_dir, const std::string& queue)
    : queue_(queue), document_(work_dir / "neighbour.txt") {
  std::ofstream(document_) << "A job of another program\n";
  // Submits a held job about every 100 ms until stopped, so that ids of another program's jobs
  // fall between those of the shell.
  thread_ = std::thread([this] {
    // From "request id is Front-Desk-45 (1 file(s))" this takes 45: \S+ runs as far as it can, so
    // dashes in the queue's name do no harm.
    const std::regex id(R"(request id is \S+-(\d+))");
    while (!stopping_) {
      // Taken before lp runs, so the time lp needs counts towards the 100 ms. If it takes longer,
      // the next job follows at once.
      const auto next = std::chrono::steady_clock::now() + 100ms;
      const std::string answer =
          capture("lp -d " + queue_ + " -H hold -t 'another program' '" + document_.string() + "' 2>&1");
      std::smatch m;
      if (std::regex_search(answer, m, id)) {
        // Held just for the push, not while lp runs, so jobs() does not wait for a print command.
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::stoi(m[1]));
      }
      std::this_thread::sleep_until(next);
    }
  });
}

HeldJobsNeighbour::~HeldJobsNeighbour() { stop(); }

// Waits for the round in progress, so no job is added after it returns. A repeated call is
// harmless because the thread is joined only once, and joining is needed before the thread object
// is destroyed.
void HeldJobsNeighbour::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<int> HeldJobsNeighbour::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

std::vector<int> HeldJobsNeighbour::jobs_still_waiting() const {
  // `lpstat -o` lists the jobs not yet done (held ones among them), "<queue>-<id> user size date".
  const std::string listed = capture("lpstat -o " + queue_ + " 2>&1");
  std::vector<int> waiting;
  for (int job : jobs()) {
    // The space after the number keeps job 4 from being found in "-45 ".
    if (listed.find(queue_ + "-" + std::to_string(job) + " ") != std::string::npos) waiting.push_back(job);
  }
  return waiting;
}

// Collects its facts from the output of pdfinfo and pdftotext. Whatever cannot be read keeps its
// default, so a damaged file shows up as wrong facts and not as an exception.
PdfFacts inspect_pdf(const std::filesystem::path& pdf) {
  PdfFacts facts;
  const std::string info = capture("pdfinfo '" + pdf.string() + "' 2>/dev/null");
  std::smatch m;
  if (std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) facts.pages = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)"))) {
    facts.width_pt = std::stod(m[1]);
    facts.height_pt = std::stod(m[2]);
  }
  // A page turned by a quarter is seen (and printed) the other way round.
  if (std::regex_search(info, m, std::regex(R"(Page rot:\s+(\d+))")) && (m[1] == "90" || m[1] == "270")) {
    // A page of 595 x 842 points turned by 90 is reported as 842 x 595. A half turn (180) leaves
    // the sizes alone.
    std::swap(facts.width_pt, facts.height_pt);
    facts.turned = true;
  }
  facts.text = capture("pdftotext '" + pdf.string() + "' - 2>/dev/null");
  return facts;
}

// ---- Shell ----

SessionBus::SessionBus(const std::filesystem::path& work_dir) {
  std::filesystem::create_directories(work_dir);
  const auto socket = work_dir / "session-bus";
  address_ = "unix:path=" + socket.string();
  ChildProcess::Options o;
  // --nofork keeps the daemon as the direct child, so that ChildProcess can watch and end it.
  o.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_};
  o.stderr_path = work_dir / "session-bus.log";
  daemon_ = std::make_unique<ChildProcess>(o);
  if (!eventually([&] { return std::filesystem::exists(socket) || !daemon_->running(); }) || !daemon_->running()) {
    throw std::runtime_error("the session bus did not start: " + read_text(work_dir / "session-bus.log"));
  }
}

// The usual case: the shell program itself, without arguments or extra variables, on a session bus
// of its own.
Shell::Shell(const std::filesystem::path& work_dir, const VirtualDisplay& display)
    : Shell(work_dir, display, Options{shell_binary(), {}, {}}) {}

Shell::Shell(const std::filesystem::path& work_dir, const VirtualDisplay& display, Options options,
             const std::string& session_bus)
    : home_(work_dir / "home"), out_(work_dir / "shell.out"), err_(work_dir / "shell.err"),
      opened_(work_dir / "opened-urls.txt") {
  // The shell gets a home folder inside the test's folder, so it neither reads nor changes the
  // settings of the person running the test.
  std::filesystem::create_directories(home_);
  // The desktop's default handler for web, mail and telephone links: a script that records
  // each URL it is given (one argument, one line), in place of a browser.
  const auto recorder = work_dir / "record-url";
  // "$1" is quoted, so a URL with blanks, semicolons or quotes is recorded as it came. An argument
  // that was split on the way would show as a shorter line.
  std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_.string() << "'\n";
  std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(home_ / ".local/share/applications");
  std::ofstream(home_ / ".local/share/applications/quorvane-test-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string() << " %u\n"
      << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;"
      << "text/csv;inode/directory;\n";
  std::filesystem::create_directories(home_ / ".config");
  std::ofstream(home_ / ".config/mimeapps.list")
      << "[Default Applications]\n"
      << "x-scheme-handler/http=quorvane-test-recorder.desktop\nx-scheme-handler/https=quorvane-test-recorder.desktop\n"
      << "x-scheme-handler/mailto=quorvane-test-recorder.desktop\nx-scheme-handler/tel=quorvane-test-recorder.desktop\n"
      // Files and folders a download row opens.
      << "text/csv=quorvane-test-recorder.desktop\ninode/directory=quorvane-test-recorder.desktop\n";
  std::filesystem::create_directories(work_dir / "runtime");
  // Programs that use XDG_RUNTIME_DIR expect a folder that only its owner can enter.
  std::filesystem::permissions(work_dir / "runtime", std::filesystem::perms::owner_all);
  ChildProcess::Options o;
  // A desktop session has a session bus; without one GTK's accessibility bridge waits
  // seconds for a bus to be launched.
  if (session_bus.empty()) {
    // The wrapper starts a bus and then the shell, and the bus ends with it. The ChildProcess is
    // then the wrapper, and the shell is another member of its group.
    o.argv = {"dbus-run-session", "--", options.binary.string()};
  } else {
    o.argv = {options.binary.string()};
    // With a shared bus several shells can find each other, as those of one user's session do.
    o.env["DBUS_SESSION_BUS_ADDRESS"] = session_bus;
  }
  o.argv.insert(o.argv.end(), options.args.begin(), options.args.end());
  // insert keeps an entry that is already there, so the bus address set above is not touched.
  o.env.insert({
      {"DISPLAY", display.name()},
      {"HOME", home_.string()},
      {"XDG_DATA_HOME", (home_ / ".local/share").string()},
      {"XDG_CONFIG_HOME", (home_ / ".config").string()},
      {"XDG_CACHE_HOME", (home_ / ".cache").string()},
      {"XDG_RUNTIME_DIR", (work_dir / "runtime").string()},
      // No accessibility bus: its daemons would outlive the test's process group.
      {"NO_AT_BRIDGE", "1"},
  });
  // Never the machine's print system: without a test printer the shell finds none at all (a
  // socket nothing serves), whatever printers the machine has.
  if (std::getenv("CUPS_SERVER") == nullptr) o.env["CUPS_SERVER"] = (work_dir / "no-print-system.sock").string();
  // Applied last and by assignment, so a test's own variables win over the ones set above,
  // CUPS_SERVER included.
  for (const auto& [k, v] : options.env) o.env[k] = v;
  o.stdout_path = out_;
  o.stderr_path = err_;
  process_ = std::make_unique<ChildProcess>(o);
}

std::string Shell::stdout_text() const { return read_text(out_); }

// One entry per line the recorder wrote, in the order of the calls. The file does not exist until
// the first URL is opened, which gives an empty list.
std::vector<std::string> Shell::opened_urls() const {
  std::vector<std::string> out;
  std::istringstream in(read_text(opened_));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}
std::string Shell::stderr_text() const { return read_text(err_); }

// Follows from the XDG_DATA_HOME given to the shell above; the two have to change together.
std::filesystem::path Shell::log_file(const std::string& app_id) const {
  return home_ / ".local/share" / app_id / "logs" / "Quorvane.log";
}

std::filesystem::path shell_binary() { return QUORVANE_SHELL_BINARY; }
std::filesystem::path test_shell_binary() { return QUORVANE_TEST_SHELL_BINARY; }

}  // namespace quorvane::e2e
