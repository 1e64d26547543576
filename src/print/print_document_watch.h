// What a print window's page does besides showing the document it was made for. The window
// refuses to leave that document (WindowSettings::keeps_first_document); a page that tries, or
// a first document that is not one that may be printed, is not printed at all.
//
//   auto watch = std::make_shared<PrintDocumentWatch>(is_printable_page);
//   watch->committed(url);                 // page-load hook, UI thread
//   watch->refused(url);                   // navigation-refused hook, UI thread
//   if (auto why = watch->refusal()) ...   // just before printing, UI thread
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace quorvane::print {

class PrintDocumentWatch {
 public:
  // `printable`: whether the first document, by the URL it committed with, may be printed
  // (empty: any document).
  explicit PrintDocumentWatch(std::function<bool(const std::string& url)> printable = {});

  // A document of the window committed. The first one is judged by `printable`; any later one
  // means a navigation got through the window's refusal.
  void committed(const std::string& url);
  // The window refused a navigation of its page to `url`.
  void refused(const std::string& url);

  // The failure text the print is answered with instead of printing; none: print it.
  std::optional<std::string> refusal() const;

 private:
  void refuse_once(std::string text);

  std::function<bool(const std::string&)> printable_;
  mutable std::mutex mutex_;
  bool committed_ = false;
  std::optional<std::string> refusal_;
};

// A URL as it appears in a failure text: long ones (a data: URL of a megabyte) are cut.
std::string url_for_text(const std::string& url);

}  // namespace quorvane::print
