// Every record the program's own code writes: level and message format, in one place.
// Placeholders are fmt's "{}". Their target is platform::OWN_LOG_TARGET ("quorvane_desktop_lib"),
// but for the updater's (updater::UPDATER_LOG_TARGET, "updater"). Header-only and without
// dependencies, so that every layer may use it.
#pragma once

#include <string_view>

namespace quorvane::records {

// Info
inline constexpr std::string_view SHELL_STARTING = "desktop shell starting at {}";
// Beside the start record: which release runs, on what (display name, version, package, backend).
inline constexpr std::string_view SHELL_RELEASE = "{} {} ({}) on {}";
// Warn
inline constexpr std::string_view PRINT_WINDOW_NO_PAGE_LOAD =
    "print window did not report a page load — printing anyway";
// A print whose caller stopped waiting before it reached the printing system: never printed.
inline constexpr std::string_view PRINT_WITHDRAWN =
    "[print] a print was withdrawn: its caller's wait ended before it reached the printer";
// A print whose job the printing system had, but whose printer had not taken it when its
// caller's wait ended: the job and what became of it ("...; the job was cancelled").
inline constexpr std::string_view PRINT_JOB_WITHDRAWN =
    "[print] a print was withdrawn: its caller's wait ended before the printer took it; {}";
// Error
inline constexpr std::string_view PRINT_WEBVIEW_UNAVAILABLE = "[print] WebView2 is not available: {}";
inline constexpr std::string_view PRINT_RUNTIME_TOO_OLD = "[print] WebView2 runtime is too old for silent printing: {}";
inline constexpr std::string_view PRINT_SETTINGS_NOT_CREATED = "[print] could not create the WebView2 print settings";
inline constexpr std::string_view PRINT_PAPER_REJECTED =
    "[print] the printer rejected the custom paper size ({}mm x {}mm): media={} width={} height={} margins={} "
    "orientation={}";
inline constexpr std::string_view PRINT_CALL_FAILED = "[print] the WebView2 Print call failed: {}";
// Info
inline constexpr std::string_view PRINT_JOB_ACCEPTED = "[print] the print job was accepted by the printer";
// The same, where the backend knows the printer's name (its queue, or the system's printer name).
inline constexpr std::string_view PRINT_JOB_ACCEPTED_BY = "[print] the print job was accepted by the printer {}";
// Warn: a page asked for a paper beyond the longest accepted length; it prints on the printer's
// default paper instead (the width, the height asked for; 0 when none was given).
inline constexpr std::string_view PRINT_PAPER_TOO_LONG =
    "[print] the paper asked for ({}mm x {}mm) is longer than {}mm; printing on the printer's default paper";
// Warn: a sized print whose printer cannot print at the page's edges gets the printer's own
// smallest margins (top, bottom, left, right, millimetres).
inline constexpr std::string_view PRINT_MARGINS_RAISED =
    "[print] the printer {} cannot print at the page's edges; margins {}mm {}mm {}mm {}mm (top, bottom, left, right)";
// Error
inline constexpr std::string_view PRINT_JOB_FAILED = "[print] {}";
// Beside a failure's record: what the printing system said of it (a driver fault, a jam, ...).
inline constexpr std::string_view PRINT_FAILURE_CAUSE = "[print] cause reported by the printing system: {}";
inline constexpr std::string_view PRINT_WINDOW_NOT_CREATED = "failed to create print window: {}";
inline constexpr std::string_view DETAIL_WINDOW_NOT_CREATED = "failed to create detail window: {}";
// Error: a hook the program gave the shell threw; the shell went on with the hook's fallback
// answer (no new window, the page reloaded as usual, ...). The hook, whose it is ("window main",
// "the shell"), what escaped.
inline constexpr std::string_view HOOK_FAILED = "the {} hook of {} failed: {}";
// A window's page engine process ended: the window, the reason, the page loaded again.
inline constexpr std::string_view WEB_PROCESS_RELOADING = "the web process of window {} {}; loading {} again";
inline constexpr std::string_view WEB_PROCESS_NOT_RELOADED =
    "the web process of window {} {}, the {}th time within {} s; not loading {} again until later";
// Warn: a site window could not load its page (the window, the page, why in words, the engine's
// own words); once per outage, not per attempt.
inline constexpr std::string_view SITE_UNREACHABLE =
    "window {} cannot reach {}: {} ({}); the desk's own page shows until it loads";
// Warn (Windows: a window's document whose relay never reached the runtime's message channel,
// window.chrome.webview: the window, the page; once per document)
inline constexpr std::string_view PAGE_RELAY_MISSING =
    "window {}: the page {} has no chrome.webview, so it cannot call the shell; every call it makes is refused";
// Warn (Windows: the default window icon could not be read from the icon resource)
inline constexpr std::string_view WINDOW_ICON_NOT_LOADED =
    "failed to load the default window icon from the application icon resource: {}";

// Warn: the person's answer to a page's permission request holds for this run only.
inline constexpr std::string_view PERMISSION_ANSWER_NOT_KEPT = "a permission answer could not be kept: {}";

// Warn, once a page: downloads a window refused. The window, then where the first refused one
// came from and the page it was refused in; the window and the number it takes at once.
inline constexpr std::string_view DOWNLOAD_WITHOUT_GESTURE_REFUSED =
    "window {}: a download of {} started without a click by a document of another origin than the page {} "
    "was refused (and any more like it)";
inline constexpr std::string_view DOWNLOADS_AT_ONCE_REFUSED =
    "window {}: a download was refused (and any more like it): the window takes {} at once";
// Warn: a download stopped before its disk ran short (the file, the margin in MB).
inline constexpr std::string_view DOWNLOAD_STOPPED_SHORT_OF_SPACE =
    "the download to {} was stopped: it would leave less than {} MB free on its disk";

// Warn: the window-state file could not be written at exit.
inline constexpr std::string_view WINDOW_STATE_NOT_SAVED = "window state not saved: {}";
// Warn: the window-state file was not read (the file, why); windows open with their built-in
// settings and the file is written anew at exit.
inline constexpr std::string_view WINDOW_STATE_IGNORED = "the window state in {} was ignored: {}";
// Warn: the kept permission answers were not read (the file, why); they are asked for again and
// the file is written anew with the next answer.
inline constexpr std::string_view PERMISSION_ANSWERS_IGNORED = "the kept permission answers in {} were ignored: {}";
// Warn: this copy could not lock the user's files (why); it runs without knowing whether
// another copy writes them too.
inline constexpr std::string_view INSTANCE_LOCK_NOT_TAKEN = "the lock on this user's files was not taken: {}";

// ---- the Windows backend (the window's label first) ----
// Error
inline constexpr std::string_view WEB_VIEW_NOT_MADE = "the web view of window {} cannot be made: {}";
inline constexpr std::string_view WEB_VIEW_WITHOUT_CONTENT = "the web view of window {} has no content view";
inline constexpr std::string_view PAGE_SCRIPT_NOT_ADDED = "a page script of window {} was not added: {}";
inline constexpr std::string_view WEB_VIEW_NOT_MADE_AGAIN = "the web view of window {} cannot be made again: {}";
// Warn
// The runtime's environment could not be made (why): it is asked for once more.
inline constexpr std::string_view ENVIRONMENT_ASKED_AGAIN = "{}; asking once more";
inline constexpr std::string_view PAGE_NOT_LOADED = "window {} cannot load {}: {}";
inline constexpr std::string_view PAGE_PROCESS_ENDED = "the page process of window {} {}";
// Once per episode of a page that stops answering.
inline constexpr std::string_view PAGE_NOT_ANSWERING = "the page of window {} is not answering";
inline constexpr std::string_view WEB_VIEW_PROCESS_ENDED = "a process of the web view of window {} ended (kind {})";
inline constexpr std::string_view BROWSER_PROCESS_ENDED =
    "the browser process of window {} {}; making its web view again";
// A web view whose creation failed is made again, from a new environment.
inline constexpr std::string_view WEB_VIEW_MADE_AGAIN =
    "the web view of window {} cannot be made: {}; making it again from a new environment";
// An environment that failed again is asked for later (why, the wait in seconds).
inline constexpr std::string_view ENVIRONMENT_ASKED_LATER = "{}; asking again in {} s";
// Info (Windows: a newer runtime was installed while the shell ran, and the switch to it)
inline constexpr std::string_view NEWER_RUNTIME_INSTALLED =
    "a newer WebView2 Runtime is installed: the web views are made again with it once no print is under way";
inline constexpr std::string_view WEB_VIEWS_MADE_AGAIN = "making the web views again with the WebView2 Runtime in {}";
// Debug
inline constexpr std::string_view WEB_VIEW_ABANDONED = "window {} was closed while its web view was being made";
inline constexpr std::string_view FOREIGN_MESSAGE_DROPPED =
    "window {}: a message from {} that is not its page was dropped";
inline constexpr std::string_view UNREADABLE_MESSAGE_DROPPED = "window {}: an unreadable page message was dropped";

// ---- the updater (target "updater") ----
// Debug
inline constexpr std::string_view UPDATE_NO_CONTENT = "update endpoint returned 204 No Content";
inline constexpr std::string_view UPDATE_RESPONSE = "update response: {}";
inline constexpr std::string_view UPDATE_TARGET_SEARCHED = "Searching for updater target '{}' in release data";
// Error
inline constexpr std::string_view UPDATE_NOT_SUCCESSFUL =
    "update endpoint did not respond with a successful status code";
inline constexpr std::string_view UPDATE_RESPONSE_TOO_LARGE =
    "failed to deserialize update response: larger than {} bytes";
inline constexpr std::string_view UPDATE_RESPONSE_TOO_DEEP =
    "failed to deserialize update response: nested deeper than {} levels";
inline constexpr std::string_view UPDATE_RESPONSE_UNREADABLE = "failed to deserialize update response: {}";
inline constexpr std::string_view UPDATE_CHECK_FAILED = "failed to check for updates: {}";
inline constexpr std::string_view UPDATE_REFUSED = "update refused: {} (signed: {})";
inline constexpr std::string_view UPDATE_NOT_RESTARTED = "cannot start the application again after the update: {}";
inline constexpr std::string_view UPDATE_INSTALL_FAILED = "update install failed: {}";
inline constexpr std::string_view UPDATE_INSTALL_FAILED_WITH = "update install failed with status {}: {}";
inline constexpr std::string_view APPLICATION_NOT_RESTARTED = "cannot start the application again: {}";
// Warn
inline constexpr std::string_view UPDATE_URL_NOT_HTTPS = "the update download URL {} does not use the `https` protocol";
// Info
inline constexpr std::string_view UPDATER_EXECUTING = "Executing updater {} with parameters: {}";
inline constexpr std::string_view UPDATE_INSTALLED = "update installed";
// The install's outcome with the versions from and to: what an administrator looks for.
inline constexpr std::string_view UPDATE_INSTALLED_VERSIONS = "update from {} to {} installed";
// Error
inline constexpr std::string_view UPDATE_NOT_INSTALLED_VERSIONS = "update from {} to {} not installed (status {})";

}  // namespace quorvane::records
