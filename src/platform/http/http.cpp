// What both HTTP clients decide alike.
#include "platform/http/http.h"

#include "platform/url/url.h"

namespace quorvane::platform {

bool accepts_any_certificate(const HttpGet& request) {
  if (!request.trust_loopback_certificates) return false;
  auto parsed = Url::parse(request.url);
  if (!parsed) return false;
  const std::string host = parsed->host();
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace quorvane::platform
