// Every text a page reads in a refusal or failure of the shell, in one place. Each is the
// contract's own text (page-api/CONTRACT.md), its variable parts written as the contract writes
// them ("{key}"); tests/page_contract_test.cpp holds every text of PAGE_TEXTS to the contract.
// Header-only and without dependencies, so that every layer may use it.
//
//   resolver.reject(texts::fill(texts::NOT_ALLOWED, {call.key}));   // "Command k not allowed by ACL"
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvane::texts {

// `text` with its placeholders ("{name}") replaced by `values` in order; a placeholder without
// a value is left as it is.
inline std::string fill(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(text.size() + 32);
  auto value = values.begin();
  for (std::size_t at = 0; at < text.size();) {
    const auto open = text.find('{', at);
    const auto close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos || value == values.end()) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at)).append(*value++);
    at = close + 1;
  }
  return out;
}

// ---- any call ----
inline constexpr std::string_view NOT_ALLOWED = "Command {key} not allowed by ACL";
inline constexpr std::string_view PLUGIN_NOT_FOUND = "plugin {service} not found";
inline constexpr std::string_view COMMAND_NOT_FOUND = "Command {command} not found";
inline constexpr std::string_view MALFORMED_CALL = "malformed page call";
inline constexpr std::string_view CALL_TOO_DEEP = "malformed page call: nested deeper than 64 levels";
// A command that failed in a way its own texts do not cover.
inline constexpr std::string_view COMMAND_FAILED = "the command failed";
inline constexpr std::string_view INVALID_ARGS = "invalid args `{key}` for command `{command}`: {inner}";
// The {inner} of INVALID_ARGS.
inline constexpr std::string_view MISSING_REQUIRED_KEY = "command {command} missing required key {key}";
inline constexpr std::string_view INVALID_TYPE = "invalid type: {type} {value}, expected {expected}";

// ---- open_external ----
inline constexpr std::string_view BLOCKED_EXTERNAL_URL = "Blocked external URL: {url}";
inline constexpr std::string_view FAILED_TO_OPEN_URL = "Failed to open URL: {reason}";

// ---- print_html, print_url, print_now ----
inline constexpr std::string_view INVALID_PRINT_URL = "Invalid print URL: {reason}";
inline constexpr std::string_view BLOCKED_PRINT_URL = "Blocked print URL: {url}";
inline constexpr std::string_view INVALID_PRINT_DOCUMENT = "Invalid print document: {reason}";
inline constexpr std::string_view PRINT_WINDOW_NOT_CREATED = "Failed to create the print window: {reason}";
inline constexpr std::string_view PRINTER_UNAVAILABLE =
    "The default printer is not available (offline, no paper, or not installed)";
inline constexpr std::string_view JOB_FAILED_ON_PRINTER = "The print job failed on the printer";
inline constexpr std::string_view PRINT_TIMED_OUT = "Print timed out";
// The print's own task failed (no print thread could be started, or it ended abnormally).
inline constexpr std::string_view PRINT_TASK_FAILED = "Print task failed: {reason}";
inline constexpr std::string_view WEBVIEW_UNAVAILABLE = "WebView2 is not available: {reason}";
inline constexpr std::string_view RUNTIME_TOO_OLD =
    "WebView2 runtime is too old for silent printing (needs 1.0.1901.0+)";
inline constexpr std::string_view PRINT_SETTINGS_NOT_CREATED = "Could not create WebView2 print settings";
inline constexpr std::string_view PRINT_CALL_FAILED = "Print call failed: {reason}";
inline constexpr std::string_view PRINT_FAILED = "Print failed: {detail} / status {status}";
// A print window shows the document it was made for and nothing else.
inline constexpr std::string_view PRINT_DOCUMENT_LEFT =
    "The print document tried to leave for {url}; nothing was printed";
inline constexpr std::string_view PRINT_PAGE_NOT_OF_SITE =
    "The page to print came from {url}, which is not an https page of the site; nothing was printed";
// The engine ended the print windows' process for the memory the document took.
inline constexpr std::string_view PRINT_DOCUMENT_TOO_LARGE =
    "The print document needs more memory than a print may take";

// ---- the URL parser's reasons ({reason} of INVALID_PRINT_URL) ----
inline constexpr std::string_view URL_EMPTY_HOST = "empty host";
inline constexpr std::string_view URL_INVALID_IDN = "invalid international domain name";
inline constexpr std::string_view URL_INVALID_PORT = "invalid port number";
inline constexpr std::string_view URL_INVALID_IPV4 = "invalid IPv4 address";
inline constexpr std::string_view URL_INVALID_IPV6 = "invalid IPv6 address";
inline constexpr std::string_view URL_INVALID_DOMAIN_CHARACTER = "invalid domain character";
inline constexpr std::string_view URL_RELATIVE_WITHOUT_BASE = "relative URL without a base";
inline constexpr std::string_view URL_TOO_LONG = "URLs more than 4 GB are not supported";

// ---- service commands ----
inline constexpr std::string_view NOT_THE_CALLING_WINDOW = "window `{label}` is not the calling window";
// The {inner} of INVALID_ARGS for plugin:log|log.
inline constexpr std::string_view UNKNOWN_LOG_LEVEL = "unknown log level {n}";
inline constexpr std::string_view NOT_ALLOWED_TO_OPEN_URL = "Not allowed to open url {url}";

// ---- the updater ----
inline constexpr std::string_view NO_VALID_RELEASE_JSON = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view NO_FALLBACK_PLATFORM =
    "None of the fallback platforms `{platforms}` were found in the response `platforms` object";
inline constexpr std::string_view PLATFORM_NOT_FOUND =
    "the platform `{target}` was not found in the response `platforms` object";
inline constexpr std::string_view NO_URL_FIELD = "the `url` field was not set on the updater response";
inline constexpr std::string_view NO_SIGNATURE_FIELD = "the `signature` field was not set on the updater response";
inline constexpr std::string_view RESPONSE_TOO_LARGE = "the update response is larger than the updater accepts";
inline constexpr std::string_view RESPONSE_TOO_DEEP = "the update response is nested too deeply";
inline constexpr std::string_view RESPONSE_NOT_JSON = "the update response is not JSON";
// {inner}s of INVALID_ARGS for the updater's arguments.
inline constexpr std::string_view HEADERS_NOT_PAIRS = "expected a list of [name, value] pairs";
inline constexpr std::string_view HEADER_LINE_BREAK = "a header name or value contains a line break";
inline constexpr std::string_view TIMEOUT_NOT_MILLISECONDS = "expected a number of milliseconds";
inline constexpr std::string_view NOT_A_HANDLE = "expected a handle";
inline constexpr std::string_view NOT_A_BOOLEAN = "expected a boolean";
inline constexpr std::string_view BAD_TARGET = "a target is letters, digits, `-` and `_` only";
inline constexpr std::string_view DOWNLOAD_STATUS_FAILED = "Download request failed with status: {status}";
inline constexpr std::string_view DOWNLOAD_NOT_HTTPS = "the update download URL does not use https";
inline constexpr std::string_view REDIRECT_LEFT_HTTPS = "a redirect left https: {url}";
inline constexpr std::string_view UPDATE_TOO_LARGE = "the update is larger than the updater accepts";
inline constexpr std::string_view SIGNED_FOR_ANOTHER_RELEASE =
    "the update's signature was made for another release than version {version}";
inline constexpr std::string_view SIGNATURE_NOT_DECODED =
    "The signature {signature} could not be decoded, please check if it is a valid base64 string. The signature "
    "must be the contents of the signature file written when the installer was built.";
inline constexpr std::string_view SIGNATURE_BAD_ENCODING = "Invalid encoding in minisign data";
inline constexpr std::string_view SIGNATURE_OTHER_KEY =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view SIGNATURE_BAD_ALGORITHM = "Unexpected signature algorithm";
inline constexpr std::string_view SIGNATURE_NOT_VERIFIED = "The signature verification failed";
inline constexpr std::string_view INVALID_RESOURCE_ID = "resource id {rid} is invalid";
inline constexpr std::string_view INVALID_UPDATER_BINARY = "invalid updater binary format";
inline constexpr std::string_view APPLICATION_CLOSING = "the application is closing";
inline constexpr std::string_view UPDATE_FOLDER_NOT_MADE = "cannot make a folder for the update: {reason}";
inline constexpr std::string_view UPDATE_NOT_WRITTEN = "cannot write the update: {reason}";
inline constexpr std::string_view RESTART_PROGRAM_UNKNOWN = "cannot tell which program to start again: {reason}";
// Linux: the install helper's endings, and pkexec's.
inline constexpr std::string_view NOT_INSTALLED = "the update was not installed: {reason}";
inline constexpr std::string_view AUTHORISATION_CANCELLED =
    "the update was not installed: the authorisation was cancelled";
inline constexpr std::string_view AUTHORISATION_REFUSED = "the update was not installed: the authorisation was refused";
inline constexpr std::string_view PACKAGE_UNREADABLE =
    "the update was not installed: the installer cannot read the package";
inline constexpr std::string_view PACKAGE_SIGNATURE_NOT_VERIFIED =
    "the update was not installed: its signature does not verify";
inline constexpr std::string_view PACKAGE_OF_ANOTHER_APPLICATION =
    "the update was not installed: it is not a package of this application";
inline constexpr std::string_view PACKAGE_NOT_NEWER =
    "the update was not installed: it is not newer than the installed version";
inline constexpr std::string_view PACKAGE_TOOL_FAILED = "the update was not installed: the package tool failed";
// The administrator keeps this machine at its version (Linux: apt-mark hold or an apt pin;
// Windows: the HoldUpdates policy).
inline constexpr std::string_view UPDATE_HELD =
    "the update was not installed: the update is held back on this machine by its administrator";
inline constexpr std::string_view INSTALLER_ENDED_WITH =
    "the update was not installed: the installer ended with status {status}";
// Windows: starting the installer.
inline constexpr std::string_view INSTALLER_NOT_ALLOWED = "the user did not allow the installer to run";
inline constexpr std::string_view NO_ASSOCIATED_APPLICATION = "no application is associated with the installer";
inline constexpr std::string_view OUT_OF_MEMORY = "the system is out of memory or resources";
inline constexpr std::string_view SHARING_VIOLATION = "a sharing violation occurred";
inline constexpr std::string_view DDE_FAILED = "the DDE transaction failed";
inline constexpr std::string_view DLL_NOT_FOUND = "the specified DLL was not found";
inline constexpr std::string_view SHELL_EXECUTE_FAILED = "ShellExecuteW failed with code {code}";
inline constexpr std::string_view RESTART_NOT_PREPARED = "cannot prepare the restart after the update: {reason}";

// Every text above: each must stand in page-api/CONTRACT.md as it stands here.
inline constexpr std::string_view PAGE_TEXTS[] = {
    NOT_ALLOWED, PLUGIN_NOT_FOUND, COMMAND_NOT_FOUND, MALFORMED_CALL, CALL_TOO_DEEP, COMMAND_FAILED, INVALID_ARGS,
    MISSING_REQUIRED_KEY, INVALID_TYPE, BLOCKED_EXTERNAL_URL, FAILED_TO_OPEN_URL, INVALID_PRINT_URL,
    BLOCKED_PRINT_URL, INVALID_PRINT_DOCUMENT, PRINT_WINDOW_NOT_CREATED, PRINTER_UNAVAILABLE, JOB_FAILED_ON_PRINTER,
    PRINT_TIMED_OUT, PRINT_TASK_FAILED, WEBVIEW_UNAVAILABLE, RUNTIME_TOO_OLD, PRINT_SETTINGS_NOT_CREATED, PRINT_CALL_FAILED,
    PRINT_FAILED, PRINT_DOCUMENT_LEFT, PRINT_PAGE_NOT_OF_SITE, PRINT_DOCUMENT_TOO_LARGE, URL_EMPTY_HOST, URL_INVALID_IDN, URL_INVALID_PORT, URL_INVALID_IPV4, URL_INVALID_IPV6,
    URL_INVALID_DOMAIN_CHARACTER, URL_RELATIVE_WITHOUT_BASE, URL_TOO_LONG, NOT_THE_CALLING_WINDOW,
    UNKNOWN_LOG_LEVEL, NOT_ALLOWED_TO_OPEN_URL, NO_VALID_RELEASE_JSON, NO_FALLBACK_PLATFORM, PLATFORM_NOT_FOUND,
    NO_URL_FIELD, NO_SIGNATURE_FIELD, RESPONSE_TOO_LARGE, RESPONSE_TOO_DEEP, RESPONSE_NOT_JSON, HEADERS_NOT_PAIRS, HEADER_LINE_BREAK,
    TIMEOUT_NOT_MILLISECONDS, NOT_A_HANDLE, NOT_A_BOOLEAN, BAD_TARGET, DOWNLOAD_STATUS_FAILED, DOWNLOAD_NOT_HTTPS,
    REDIRECT_LEFT_HTTPS, UPDATE_TOO_LARGE, SIGNED_FOR_ANOTHER_RELEASE, SIGNATURE_NOT_DECODED,
    SIGNATURE_BAD_ENCODING, SIGNATURE_OTHER_KEY, SIGNATURE_BAD_ALGORITHM, SIGNATURE_NOT_VERIFIED,
    INVALID_RESOURCE_ID, INVALID_UPDATER_BINARY, APPLICATION_CLOSING, UPDATE_FOLDER_NOT_MADE, UPDATE_NOT_WRITTEN,
    RESTART_PROGRAM_UNKNOWN, NOT_INSTALLED, AUTHORISATION_CANCELLED, AUTHORISATION_REFUSED, PACKAGE_UNREADABLE,
    PACKAGE_SIGNATURE_NOT_VERIFIED, PACKAGE_OF_ANOTHER_APPLICATION, PACKAGE_NOT_NEWER, PACKAGE_TOOL_FAILED,
    UPDATE_HELD, INSTALLER_ENDED_WITH, INSTALLER_NOT_ALLOWED, NO_ASSOCIATED_APPLICATION, OUT_OF_MEMORY, SHARING_VIOLATION,
    DDE_FAILED, DLL_NOT_FOUND, SHELL_EXECUTE_FAILED, RESTART_NOT_PREPARED,
};

}  // namespace quorvane::texts
