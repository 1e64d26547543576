// The options an environment is created with (ICoreWebView2EnvironmentOptions, and Options4 for
// the application's own schemes), implemented here: there is no SDK object to make them with.
//
//   auto options = make_environment_options({{"quorprint", /*secure*/ true}}, runtime.additional_browser_arguments);
//   create_environment(runtime, folder, options.get(), handler);
#pragma once

#include <string>
#include <vector>

#include "platform/win32/webview2/com.h"
#include "webview2_interfaces.h"

namespace quorvane::platform::webview2 {

struct OwnScheme {
  std::string name;
  // Pages of the scheme are secure contexts, as https pages are.
  bool treat_as_secure = false;
  // The origins that may ask for its resources with an Origin header ("https://club.example",
  // "quorprint://localhost"): the runtime refuses such requests from every other origin, the
  // scheme's own pages included when they are not listed.
  //   https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2customschemeregistration
  std::vector<std::string> allowed_origins = {};
};

// Schemes are registered with an authority ("scheme://host/path"), so that a page's origin is
// scheme://host as with http(s).
// `additional_browser_arguments`: what the machine adds (RuntimeLocation's, from the
// environment or a group policy); the application adds none of its own.
ComPtr<quorvane::webview2::ICoreWebView2EnvironmentOptions> make_environment_options(
    std::vector<OwnScheme> schemes, const std::string& additional_browser_arguments = {});

}  // namespace quorvane::platform::webview2
