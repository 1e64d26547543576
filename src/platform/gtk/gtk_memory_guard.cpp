// The memory bound of engine groups' processes (print documents), kept by the shell itself.
// The engine's own limit (engine_group_memory_pressure_settings) is checked on the process's
// main thread, between its tasks: a document whose layout is one long task (two million
// paragraphs) grows to gigabytes before the engine looks. The shell looks from outside, a few
// times a second, at the process behind each group window (its id comes from the web-process
// part), and ends it through the engine once it is past the limit.
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_shell.h"

namespace quorvane::platform::gtk {

namespace {

// The resident size of process `pid` in MiB, or none when it cannot be read (it has gone).
std::optional<double> resident_mib(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  unsigned long long size = 0, resident = 0;
  if (!(statm >> size >> resident)) return std::nullopt;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Only a web process this shell started is ever watched: a page cannot point the shell at
// another process.
bool is_own_web_process(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos || text.size() < close + 4) return false;
  // "pid (comm) state ppid ..."
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  long parent = 0;
  rest >> state >> parent;
  return parent == static_cast<long>(::getpid());
}

}  // namespace

bool GtkShellBackend::on_process_message(WindowEntry& entry, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_INT64)) return true;
  const auto pid = static_cast<pid_t>(g_variant_get_int64(parameters));
  if (pid <= 0 || !is_own_web_process(pid)) return true;
  entry.web_process_pid = pid;
  if (!entry.engine_group.empty()) entry.backend->watch_engine_group_memory();
  return true;
}

void GtkShellBackend::watch_engine_group_memory() {
  if (memory_guard_source_ != 0 || loop_ended_) return;
  // The source's id goes with it, so that a source ended early (the last group window gone, even
  // from inside its own look) never clears the id of one started after it.
  struct Guard {
    GtkShellBackend* self;
    guint source = 0;
  };
  auto* guard = new Guard{this};
  guard->source = g_timeout_add_full(
      G_PRIORITY_HIGH, MEMORY_GUARD_INTERVAL_MS,
      [](gpointer data) -> gboolean {
        return static_cast<Guard*>(data)->self->check_engine_group_memory() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      guard,
      [](gpointer data) {
        auto* ended = static_cast<Guard*>(data);
        if (ended->self->memory_guard_source_ == ended->source) ended->self->memory_guard_source_ = 0;
        delete ended;
      });
  memory_guard_source_ = guard->source;
}

void GtkShellBackend::stop_memory_guard_after_last_group_window() {
  if (memory_guard_source_ == 0) return;
  for (const auto& [label, entry] : windows_) {
    if (!entry->engine_group.empty()) return;
  }
  g_source_remove(std::exchange(memory_guard_source_, 0));
}

bool GtkShellBackend::check_engine_group_memory() {
  bool watching = false;
  std::vector<std::pair<std::string, WebKitWebView*>> over;  // group, a view of its process
  std::vector<pid_t> still_there;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [label, entry] : windows_) {
    if (entry->engine_group.empty()) continue;
    watching = true;  // its process may not have reported itself yet
    if (entry->web_process_pid <= 0) continue;
    const auto mib = resident_mib(entry->web_process_pid);
    if (!mib || *mib <= ENGINE_GROUP_MEMORY_LIMIT_MB) continue;
    if (!entry->ended_for_memory) {
      over.emplace_back(entry->engine_group, entry->view);
    } else if (now - entry->ended_for_memory_at >= MEMORY_GUARD_GRACE) {
      still_there.push_back(entry->web_process_pid);
    }
  }
  for (const auto& [group, view] : over) {
    // A group's windows share the process (some may not have reported it yet, its main thread
    // being busy): each is told why it went, then the engine ends it.
    bool marked = false;
    for (const auto& [label, entry] : windows_) {
      if (entry->engine_group != group || entry->ended_for_memory) continue;
      entry->ended_for_memory = true;
      entry->ended_for_memory_at = now;
      marked = true;
    }
    if (marked) webkit_web_view_terminate_web_process(view);
  }
  // Asked to end and still there, still past the limit: the shell ends it itself (it is one of
  // the shell's own web processes, looked at again just before).
  for (pid_t pid : still_there) {
    if (is_own_web_process(pid)) ::kill(pid, SIGKILL);
  }
  return watching && !loop_ended_;
}

}  // namespace quorvane::platform::gtk
