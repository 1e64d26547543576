// The shell's part in each web process of its windows (loaded by WebKit from the folder the
// shell names): the bridge's page API in every top document, over a transport page code cannot
// forge (bridge_scripts.h). The script that installs it comes from the shell with the
// extension's start-up data, so both halves always speak the same version.
//
// Built without sanitizers: it runs inside WebKit's own process.
#include <webkit2/webkit-web-extension.h>

#include <string>

#include <unistd.h>

#include "platform/gtk/bridge_scripts.h"

namespace {

namespace bridge = quorvane::platform::gtk_bridge;

WebKitWebExtension* the_extension = nullptr;
std::string page_api_installer;  // a function of (send, listen)
// A script world of the shell's own, where page code cannot reach: what it reads of a
// document (its URL) is what the document is, not what the page made of its scripts.
WebKitScriptWorld* shell_world = nullptr;

// The page's top document: its number (one more with each new window object) and the page
// API's receivers, which `listen` gives once per document, so that a call hands over its text
// alone.
struct TopDocument {
  guint number = 0;
  // The frame the document is in (the page's main frame).
  WebKitFrame* frame = nullptr;
  JSCValue* on_answer = nullptr;
  JSCValue* on_failure = nullptr;
  JSCValue* on_channel = nullptr;
  void forget_receivers() {
    for (JSCValue** receiver : {&on_answer, &on_failure, &on_channel}) g_clear_object(receiver);
  }
  ~TopDocument() {
    forget_receivers();
    g_clear_object(&frame);
  }
};

constexpr const char* TOP_DOCUMENT = "quorvane-top-document";

TopDocument& top_document(WebKitWebPage* page) {
  auto* document = static_cast<TopDocument*>(g_object_get_data(G_OBJECT(page), TOP_DOCUMENT));
  if (document == nullptr) {
    document = new TopDocument;
    g_object_set_data_full(G_OBJECT(page), TOP_DOCUMENT, document,
                           [](gpointer p) { delete static_cast<TopDocument*>(p); });
  }
  return *document;
}

// The document a native function, or a call under way, belongs to: its page by id (the page
// may be gone by then) and the number of the page's top document. A function kept by another
// document after its own has been replaced (a same-origin opener keeps a pop-up's invoke, then
// sends the pop-up elsewhere) belongs to no top document any more: its calls would be taken for
// the new document's, so they are refused as any call from outside one is.
struct DocumentRef {
  guint64 page_id;
  guint number;
};

// The page's top document, if it is still the one `ref` names.
TopDocument* current_document(const DocumentRef& ref, WebKitWebPage** page_out = nullptr) {
  WebKitWebPage* page = webkit_web_extension_get_page(the_extension, ref.page_id);
  if (page == nullptr) return nullptr;
  TopDocument& document = top_document(page);
  if (document.number != ref.number) return nullptr;
  if (page_out != nullptr) *page_out = page;
  return &document;
}

void call_receiver(JSCValue* receiver, const char* text, const char* detail = nullptr) {
  if (receiver == nullptr) return;
  JSCValue* result = detail == nullptr
                         ? jsc_value_function_call(receiver, G_TYPE_STRING, text, G_TYPE_NONE)
                         : jsc_value_function_call(receiver, G_TYPE_STRING, text, G_TYPE_STRING, detail, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  // A throwing page callback is the page's own affair.
  jsc_context_clear_exception(jsc_value_get_context(receiver));
}

struct CallUnderWay {
  DocumentRef document;
  std::string text;
};

void on_answer(GObject* page, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<CallUnderWay*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  GVariant* parameters = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
  // The answer of a document that has gone since goes nowhere.
  if (TopDocument* document = current_document(call->document)) {
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
      call_receiver(document->on_answer, g_variant_get_string(parameters, nullptr));
    } else {
      call_receiver(document->on_failure, call->text.c_str(),
                    error != nullptr ? error->message : "no answer from the shell");
    }
  }
  g_clear_error(&error);
  if (reply != nullptr) g_object_unref(reply);
  delete call;
}

// The URL of the document a frame holds (document.URL, read in the shell's own world). Never
// the page's or the frame's URI: WebKit moves those to the target of a navigation as soon as
// it starts and leaves them there when the navigation ends without a new document (a 204, a
// download), while the document that started it lives on. Empty when it cannot be read:
// what is judged by it is then judged by no URL, which admits nothing.
std::string document_url(WebKitFrame* frame) {
  std::string url;
  if (frame == nullptr || shell_world == nullptr) return url;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, shell_world);
  if (context == nullptr) return url;
  JSCValue* value = jsc_context_evaluate(context, "document.URL", -1);
  if (value != nullptr && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    if (text != nullptr) url = text;
    g_free(text);
  }
  jsc_context_clear_exception(context);
  if (value != nullptr) g_object_unref(value);
  g_object_unref(context);
  return url;
}

std::string top_document_url(const TopDocument& document) { return document_url(document.frame); }

// send(callText): false when the call cannot go (the page API refuses it as not allowed).
gboolean send_call(JSCValue* text, gpointer data) {
  const auto& ref = *static_cast<DocumentRef*>(data);
  WebKitWebPage* page = nullptr;
  TopDocument* document = current_document(ref, &page);
  if (document == nullptr || document->on_answer == nullptr) return FALSE;
  auto* call = new CallUnderWay{ref, {}};
  char* call_text = jsc_value_to_string(text);
  if (call_text != nullptr) call->text = call_text;
  g_free(call_text);
  // The calling document is the page's top document (current_document checked it), so its
  // URL is read now, while the call is made.
  const std::string url = top_document_url(*document);
  WebKitUserMessage* message =
      webkit_user_message_new(bridge::CALL_MESSAGE, g_variant_new("(ss)", url.c_str(), call->text.c_str()));
  webkit_web_page_send_message_to_view(page, message, nullptr, on_answer, call);
  return TRUE;
}

// listen(onAnswer, onFailure, onChannel): the document's receivers.
void listen_to_shell(JSCValue* on_answer, JSCValue* on_failure, JSCValue* on_channel, gpointer data) {
  TopDocument* document = current_document(*static_cast<DocumentRef*>(data));
  if (document == nullptr || !jsc_value_is_function(on_answer) || !jsc_value_is_function(on_failure) ||
      !jsc_value_is_function(on_channel)) {
    return;
  }
  document->forget_receivers();
  document->on_answer = JSC_VALUE(g_object_ref(on_answer));
  document->on_failure = JSC_VALUE(g_object_ref(on_failure));
  document->on_channel = JSC_VALUE(g_object_ref(on_channel));
}

gboolean on_view_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), bridge::CHANNEL_MESSAGE) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    call_receiver(top_document(page).on_channel, g_variant_get_string(parameters, nullptr));
  }
  return TRUE;
}

// What a frame of another origin than its page's may not ask for: the permission requests
// the shell would otherwise put to the person in the name of the page's site. Refused in the
// frame itself, before any of its scripts runs, as the engine refuses a request it does not ask
// about (each nested frame of the frame gets the same, so no realm keeps the originals).
constexpr const char* REFUSE_PERMISSION_REQUESTS = R"JS((() => {
  const define = (owner, name, value) => {
    if (owner && name in owner) Object.defineProperty(owner, name, { value, writable: false, configurable: false });
  };
  const refused = () => Promise.reject(new DOMException('The request is not allowed.', 'NotAllowedError'));
  define(window.Notification, 'requestPermission', (callback) => {
    if (typeof callback === 'function') setTimeout(() => callback('denied'));
    return Promise.resolve('denied');
  });
  const noPosition = function (success, failure) {
    if (typeof failure === 'function') {
      setTimeout(() => failure({ code: 1, message: 'User denied Geolocation', PERMISSION_DENIED: 1,
                                 POSITION_UNAVAILABLE: 2, TIMEOUT: 3 }));
    }
    return 0;
  };
  define(window.Geolocation && Geolocation.prototype, 'getCurrentPosition', noPosition);
  define(window.Geolocation && Geolocation.prototype, 'watchPosition', noPosition);
  define(window.MediaDevices && MediaDevices.prototype, 'getUserMedia', refused);
  define(window.Clipboard && Clipboard.prototype, 'read', refused);
  define(window.Clipboard && Clipboard.prototype, 'readText', refused);
})())JS";

// The origin of an http(s) URL as "scheme://host:port"; empty for any other URL (about:blank,
// data:, blob: frames count as of another origin).
std::string web_origin(const char* url) {
  if (url == nullptr) return "";
  GUri* uri = g_uri_parse(url, G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return "";
  std::string origin;
  const std::string scheme = g_uri_get_scheme(uri) != nullptr ? g_uri_get_scheme(uri) : "";
  if ((scheme == "https" || scheme == "http") && g_uri_get_host(uri) != nullptr) {
    origin = scheme + "://" + g_uri_get_host(uri) + ":" + std::to_string(g_uri_get_port(uri));
  }
  g_uri_unref(uri);
  return origin;
}

// A frame is judged against the page's top document as it stands, the one whose site the
// person would be asked in the name of.
void refuse_permission_requests_in(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
  const std::string frame_origin = web_origin(document_url(frame).c_str());
  const std::string top_origin = web_origin(top_document_url(top_document(page)).c_str());
  if (!frame_origin.empty() && frame_origin == top_origin) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* done = jsc_context_evaluate(context, REFUSE_PERMISSION_REQUESTS, -1);
  if (done != nullptr) g_object_unref(done);
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

// A new document's window object, before any of its scripts runs.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) {
    refuse_permission_requests_in(world, page, frame);
    return;
  }
  TopDocument& document = top_document(page);
  if (document.frame != frame) {
    g_clear_object(&document.frame);
    document.frame = WEBKIT_FRAME(g_object_ref(frame));
  }
  if (page_api_installer.empty()) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  // A window object made before keeps its page API and its document's number (only the page
  // API defines window.quorvane, and for good: nothing a page does removes it).
  JSCValue* global = jsc_context_get_global_object(context);
  const bool installed = jsc_value_object_has_property(global, "quorvane");
  g_object_unref(global);
  if (installed) {
    g_object_unref(context);
    return;
  }
  ++document.number;
  document.forget_receivers();
  const DocumentRef ref{webkit_web_page_get_id(page), document.number};
  auto destroy = +[](gpointer p) { delete static_cast<DocumentRef*>(p); };
  JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(send_call), new DocumentRef(ref), destroy,
                                          G_TYPE_BOOLEAN, 1, JSC_TYPE_VALUE);
  JSCValue* listen = jsc_value_new_function(context, nullptr, G_CALLBACK(listen_to_shell), new DocumentRef(ref), destroy,
                                            G_TYPE_NONE, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* installer = jsc_context_evaluate(context, page_api_installer.c_str(), -1);
  if (installer != nullptr && jsc_value_is_function(installer)) {
    JSCValue* done = jsc_value_function_call(installer, JSC_TYPE_VALUE, send, JSC_TYPE_VALUE, listen, G_TYPE_NONE);
    if (done != nullptr) g_object_unref(done);
  }
  jsc_context_clear_exception(context);
  if (installer != nullptr) g_object_unref(installer);
  g_object_unref(listen);
  g_object_unref(send);
  g_object_unref(context);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_view_message), nullptr);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(bridge::PROCESS_MESSAGE, g_variant_new_int64(static_cast<gint64>(getpid()))),
      nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* user_data) {
  the_extension = extension;
  auto* data = const_cast<GVariant*>(user_data);
  if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) {
    page_api_installer = g_variant_get_string(data, nullptr);
  }
  shell_world = webkit_script_world_new();
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
