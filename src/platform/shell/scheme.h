// Private URI schemes: each request for a registered scheme goes to its handler, which
// answers at once with one response.
#pragma once

#include <functional>
#include <string>

namespace quorvane::platform {

struct SchemeRequest {
  std::string method;
  std::string uri;
  // The URI's path, without query and fragment ("/" when the URI has none).
  std::string path;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

}  // namespace quorvane::platform
