// The shell's part in each web process of its windows (loaded by WebKit from the folder the
// shell names): the bridge's page API in every top document, over a transport page code cannot
// forge (bridge_scripts.h). The script that installs it comes from the shell with the
// extension's start-up data, so both halves always speak the same version.
//
// Built without sanitizers: it runs inside WebKit's own process.
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "platform/gtk/bridge_scripts.h"

namespace {

namespace bridge = quorvane::platform::gtk_bridge;

WebKitWebExtension* the_extension = nullptr;
std::string page_api_installer;  // a function of (send, listen)

constexpr const char* CHANNEL_LISTENER = "quorvane-channel-listener";

constexpr const char* DOCUMENT_NUMBER = "quorvane-document-number";

// The document a native function was made for: its page by id (the page may be gone by the time
// a script calls) and the number of the page's top document it was made in. A function kept by
// another document after its own has been replaced (a same-origin opener keeps a pop-up's
// invoke, then sends the pop-up elsewhere) belongs to no top document any more: its calls would
// be taken for the new document's, so they are refused as any call from outside one is.
struct DocumentRef {
  guint64 page_id;
  guint document_number;
};

guint document_number(WebKitWebPage* page) { return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(page), DOCUMENT_NUMBER)); }

// The page, if the function's document is still its top document.
WebKitWebPage* page_of_current_document(gpointer data) {
  const auto* ref = static_cast<DocumentRef*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(the_extension, ref->page_id);
  return page != nullptr && document_number(page) == ref->document_number ? page : nullptr;
}

void call_with_text(JSCValue* function, const char* text) {
  JSCValue* result = jsc_value_function_call(function, G_TYPE_STRING, text, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  // A throwing page callback is the page's own affair.
  jsc_context_clear_exception(jsc_value_get_context(function));
}

struct WaitingAnswer {
  JSCValue* on_answer;
  JSCValue* on_error;
  ~WaitingAnswer() {
    g_object_unref(on_answer);
    g_object_unref(on_error);
  }
};

void on_answer(GObject* page, GAsyncResult* result, gpointer data) {
  auto* waiting = static_cast<WaitingAnswer*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  GVariant* parameters = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    call_with_text(waiting->on_answer, g_variant_get_string(parameters, nullptr));
  } else {
    call_with_text(waiting->on_error, error != nullptr ? error->message : "no answer from the shell");
  }
  g_clear_error(&error);
  if (reply != nullptr) g_object_unref(reply);
  delete waiting;
}

// False when the call cannot go: the page API refuses it as not allowed.
gboolean send_call(JSCValue* text, JSCValue* answer, JSCValue* error, gpointer data) {
  WebKitWebPage* page = page_of_current_document(data);
  if (page == nullptr || !jsc_value_is_function(answer) || !jsc_value_is_function(error)) return FALSE;
  const char* url = webkit_web_page_get_uri(page);  // its main frame's document
  char* call_text = jsc_value_to_string(text);
  WebKitUserMessage* message = webkit_user_message_new(
      bridge::CALL_MESSAGE, g_variant_new("(ss)", url != nullptr ? url : "", call_text != nullptr ? call_text : ""));
  g_free(call_text);
  auto* waiting = new WaitingAnswer{JSC_VALUE(g_object_ref(answer)), JSC_VALUE(g_object_ref(error))};
  webkit_web_page_send_message_to_view(page, message, nullptr, on_answer, waiting);
  return TRUE;
}

// The document's channel receiver: the page's, until its next document replaces it.
void listen_channels(JSCValue* on_channel, gpointer data) {
  WebKitWebPage* page = page_of_current_document(data);
  if (page == nullptr || !jsc_value_is_function(on_channel)) return;
  g_object_set_data_full(G_OBJECT(page), CHANNEL_LISTENER, g_object_ref(on_channel), g_object_unref);
}

gboolean on_view_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), bridge::CHANNEL_MESSAGE) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  auto* listener = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), CHANNEL_LISTENER));
  if (listener != nullptr && parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    call_with_text(listener, g_variant_get_string(parameters, nullptr));
  }
  return TRUE;
}

JSCValue* native_function(JSCContext* context, GCallback callback, DocumentRef document, guint parameters) {
  auto* ref = new DocumentRef(document);
  auto destroy = +[](gpointer p) { delete static_cast<DocumentRef*>(p); };
  if (parameters == 3) {
    return jsc_value_new_function(context, nullptr, callback, ref, destroy, G_TYPE_BOOLEAN, 3, JSC_TYPE_VALUE,
                                  JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  }
  return jsc_value_new_function(context, nullptr, callback, ref, destroy, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
}

// A new document's window object, before any of its scripts runs.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame) || page_api_installer.empty()) return;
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
  const DocumentRef document{webkit_web_page_get_id(page), document_number(page) + 1};
  g_object_set_data(G_OBJECT(page), DOCUMENT_NUMBER, GUINT_TO_POINTER(document.document_number));
  // The previous document's channel receiver is not this one's.
  g_object_set_data(G_OBJECT(page), CHANNEL_LISTENER, nullptr);
  JSCValue* send = native_function(context, G_CALLBACK(send_call), document, 3);
  JSCValue* listen = native_function(context, G_CALLBACK(listen_channels), document, 1);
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
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* user_data) {
  the_extension = extension;
  auto* data = const_cast<GVariant*>(user_data);
  if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) {
    page_api_installer = g_variant_get_string(data, nullptr);
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
