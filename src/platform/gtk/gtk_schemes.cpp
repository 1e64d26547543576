#include "platform/gtk/gtk_shell.h"


namespace quorvane::platform::gtk {

Result<void> GtkShellBackend::register_uri_scheme(const std::string& scheme, SchemeHandler handler) {
  own_schemes_.insert(scheme);
  auto shared = std::make_shared<SchemeHandler>(std::move(handler));
  for (WebKitWebContext* context : contexts()) {
    auto* stored = new std::shared_ptr<SchemeHandler>(shared);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &GtkShellBackend::on_scheme_request, stored,
                                           [](gpointer p) { delete static_cast<std::shared_ptr<SchemeHandler>*>(p); });
  }
  return {};
}

void GtkShellBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& handler = **static_cast<std::shared_ptr<SchemeHandler>*>(data);
  SchemeRequest req;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method != nullptr ? method : "GET";
  req.uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = (path != nullptr && path[0] != '\0') ? path : "/";
  const SchemeResponse res =
      call_hook_or(SchemeResponse{500, "text/plain; charset=utf-8", "Internal error"}, "scheme", "", handler, req);
  GBytes* bytes = g_bytes_new(res.body.data(), res.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(res.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(res.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, res.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace quorvane::platform::gtk
