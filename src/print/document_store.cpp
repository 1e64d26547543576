#include "print/document_store.h"

namespace quorvane::print {

PrintDocumentStore& PrintDocumentStore::instance() {
  static PrintDocumentStore* store = new PrintDocumentStore();  // lives until the process ends
  return *store;
}

void PrintDocumentStore::insert(const std::string& identifier, std::string html) {
  std::string dropped;
  std::lock_guard lock(mutex_);
  auto& slot = documents_[identifier];
  dropped.swap(slot);  // the old text is freed after the lock is released
  slot = std::move(html);
}

std::optional<std::string> PrintDocumentStore::look_up(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  auto it = documents_.find(identifier);
  if (it == documents_.end()) return std::nullopt;
  return it->second;
}

void PrintDocumentStore::remove(const std::string& identifier) {
  std::string dropped;
  std::lock_guard lock(mutex_);
  auto it = documents_.find(identifier);
  if (it == documents_.end()) return;
  dropped.swap(it->second);
  documents_.erase(it);
}

std::size_t PrintDocumentStore::size() const {
  std::lock_guard lock(mutex_);
  return documents_.size();
}

std::string document_identifier_of(const std::string& path) {
  const auto first = path.find_first_not_of('/');
  return first == std::string::npos ? "" : path.substr(first);
}

platform::SchemeResponse serve_print_document(const platform::SchemeRequest& request) {
  const std::string identifier = document_identifier_of(request.path.empty() ? "/" : request.path);
  if (auto html = PrintDocumentStore::instance().look_up(identifier)) {
    return {200, "text/html; charset=utf-8", std::move(*html)};
  }
  return {404, "text/plain; charset=utf-8", "Print document not found"};
}

}  // namespace quorvane::print
