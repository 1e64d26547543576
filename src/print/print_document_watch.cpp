#include "print/print_document_watch.h"

#include "texts/page_texts.h"

namespace quorvane::print {

namespace {

constexpr std::size_t URL_TEXT_LIMIT = 300;

}  // namespace

std::string url_for_text(const std::string& url) {
  if (url.size() <= URL_TEXT_LIMIT) return url;
  std::size_t cut = URL_TEXT_LIMIT;
  // Never inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(url[cut]) & 0xC0) == 0x80) --cut;
  return url.substr(0, cut) + "…";
}

PrintDocumentWatch::PrintDocumentWatch(std::function<bool(const std::string&)> printable)
    : printable_(std::move(printable)) {}

void PrintDocumentWatch::committed(const std::string& url) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = !committed_;
    committed_ = true;
  }
  if (!first) {
    refuse_once(texts::fill(texts::PRINT_DOCUMENT_LEFT, {url_for_text(url)}));
  } else if (printable_ && !printable_(url)) {
    refuse_once(texts::fill(texts::PRINT_PAGE_NOT_OF_SITE, {url_for_text(url)}));
  }
}

void PrintDocumentWatch::refused(const std::string& url) {
  refuse_once(texts::fill(texts::PRINT_DOCUMENT_LEFT, {url_for_text(url)}));
}

std::optional<std::string> PrintDocumentWatch::refusal() const {
  std::lock_guard lock(mutex_);
  return refusal_;
}

void PrintDocumentWatch::refuse_once(std::string text) {
  std::lock_guard lock(mutex_);
  if (!refusal_) refusal_ = std::move(text);
}

}  // namespace quorvane::print
