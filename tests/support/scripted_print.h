// A print adapter whose every answer a test scripts: why a print does not start, which settings
// are refused, and how (and whether) the print completes. It takes page set-ups as WebView2 print
// settings (platform/win32/webview2/print_page_setup.h) and records each property set.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/print/print.h"

namespace quorvane::testing {

struct PrintScript {
  // Why the print does not start, step by step: no web view, no silent printing, no settings.
  std::optional<std::string> web_view_error;
  std::optional<std::string> silent_print_error;
  std::optional<std::string> settings_error;
  // Refused settings: "backgrounds", "header_footer", "orientation", "width", "height",
  // "margin_top", "margin_bottom", "margin_left", "margin_right", "media".
  std::set<std::string> refused;
  // The default printer's own paper length, as the WebView2 backend reads it for a width alone.
  std::optional<double> printer_length_mm;
  // The print call itself refused (after the page set-up was applied).
  std::optional<std::string> print_error;
  // What the completion reports; nullopt: it never comes.
  std::optional<platform::PrintCompletion> completion = platform::PrintCompletion{};
  // Delivers the completion "later" (the test double's UI queue); empty: at once. The print
  // reaches the printer (or is withdrawn) then.
  std::function<void(std::function<void()>)> later;
  // Delivers the completion of a print that has reached the printer later still; empty: then.
  std::function<void(std::function<void()>)> answer_later;

  // Recorded, in order: "backgrounds=1", "width=3.149606", "print", …
  std::vector<std::string> calls;
  int prints = 0;
  // Prints that reached the printer (asked when the completion is delivered), and prints
  // withdrawn then.
  int handed_over = 0;
  int withdrawn = 0;
};

std::unique_ptr<platform::PrintAdapter> make_scripted_adapter(std::shared_ptr<PrintScript> script);

}  // namespace quorvane::testing
