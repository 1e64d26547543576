// The in-memory store of print documents and the "quorprint" scheme handler that serves them.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shell/scheme.h"

namespace quorvane::print {

inline constexpr const char* PRINT_SCHEME = "quorprint";

class PrintDocumentStore {
 public:
  // The process-wide store.
  static PrintDocumentStore& instance();

  // Adds the document, replacing (and dropping) one stored under the same identifier.
  void insert(const std::string& identifier, std::string html);
  // A copy of the document; the entry stays.
  std::optional<std::string> look_up(const std::string& identifier) const;
  // Removes the entry if present.
  void remove(const std::string& identifier);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> documents_;
};

// "quorprint://localhost/{identifier}" → 200 text/html with the document, or 404.
platform::SchemeResponse serve_print_document(const platform::SchemeRequest& request);

// The identifier a request path names: the path with every leading "/" removed.
std::string document_identifier_of(const std::string& path);

}  // namespace quorvane::print
