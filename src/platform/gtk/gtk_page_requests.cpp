// What a page asks of the person at its window beyond its own content: permission requests
// (a prompt for the site's documents, refused for every other one). Downloads: gtk_downloads.cpp.
#include "platform/gtk/gtk_shell.h"

namespace quorvane::platform::gtk {

namespace {

// The kinds of a request, or none for requests the shell never grants (screen sharing, pointer
// lock, media keys, ...: left to the engine, which refuses them).
std::vector<PermissionKind> kinds_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {PermissionKind::Notifications};
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {PermissionKind::Geolocation};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {PermissionKind::ClipboardRead};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return {};
    std::vector<PermissionKind> kinds;
    if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(PermissionKind::Camera);
    if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(PermissionKind::Microphone);
    return kinds;
  }
  return {};
}

struct PendingPrompt {
  WebKitPermissionRequest* request = nullptr;  // a strong reference
  Url document;
  std::vector<PermissionKind> kinds;
  std::function<void(const Url&, const std::vector<PermissionKind>&, bool)> remember;
};

}  // namespace

gboolean GtkShellBackend::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                                gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  try {
    const auto& policy = entry->backend->permission_policy_;
    // The request is the window's top document's: WebKit names only the view, and the
    // web-process part refuses it in every frame of another origin before it gets here. It is
    // judged by that document as committed: the view's URI already names the target of a
    // navigation under way, and keeps naming it after one that brought no document (a 204, a
    // download).
    auto document = Url::parse(entry->committed_url);
    const auto decide = [&](std::vector<PermissionKind> kinds) {
      return document ? decide_permission(policy, {*document, *document, std::move(kinds)}) : PermissionDecision::Deny;
    };
    // Device labels (enumerateDevices) follow what the site may use: its camera or microphone.
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
      const bool allowed = decide({PermissionKind::Camera}) == PermissionDecision::Allow ||
                           decide({PermissionKind::Microphone}) == PermissionDecision::Allow;
      allowed ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
      return TRUE;
    }
    const auto kinds = kinds_of(request);
    if (kinds.empty()) return FALSE;
    const auto decision = decide(kinds);
    if (decision != PermissionDecision::Ask) {
      decision == PermissionDecision::Allow ? webkit_permission_request_allow(request)
                                            : webkit_permission_request_deny(request);
      return TRUE;
    }
    // The shell's own question, over the window that asks: the site and what it asks for.
    GtkWidget* dialog = gtk_message_dialog_new(entry->window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", permission_question(*document, kinds).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), permission_question(*document, kinds).c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Don't allow", GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Allow", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    auto* pending = new PendingPrompt{WEBKIT_PERMISSION_REQUEST(g_object_ref(request)), *document, kinds,
                                      policy.remember};
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
          auto* prompt = static_cast<PendingPrompt*>(p);
          const bool allowed = response == GTK_RESPONSE_ACCEPT;
          allowed ? webkit_permission_request_allow(prompt->request) : webkit_permission_request_deny(prompt->request);
          // A prompt closed without an answer is asked again next time.
          if (allowed || response == GTK_RESPONSE_REJECT) {
            call_hook("permission-answer", "", prompt->remember, prompt->document, prompt->kinds, allowed);
          }
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        pending, +[](gpointer p, GClosure*) {
          auto* prompt = static_cast<PendingPrompt*>(p);
          g_object_unref(prompt->request);  // unanswered (the window went): the engine refuses it
          delete prompt;
        },
        GConnectFlags{});
    gtk_widget_show_all(dialog);
    return TRUE;
  } catch (...) {
    record_hook_failure("permission-policy", entry->label);
    webkit_permission_request_deny(request);
    return TRUE;
  }
}

// The engine asks once, before a page reads Notification.permission, which origins were
// answered already.
void GtkShellBackend::on_initialize_notification_permissions(WebKitWebContext* context, gpointer data) {
  auto* backend = static_cast<GtkShellBackend*>(data);
  if (!backend->permission_policy_.kept_answers) return;
  GList* allowed = nullptr;
  GList* refused = nullptr;
  try {
    for (const auto& [origin, allow] : backend->permission_policy_.kept_answers(PermissionKind::Notifications)) {
      WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(origin.c_str());
      if (o == nullptr) continue;
      if (allow) {
        allowed = g_list_prepend(allowed, o);
      } else {
        refused = g_list_prepend(refused, o);
      }
    }
  } catch (...) {
    record_hook_failure("kept-permission-answers", "");
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, refused);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(refused, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

}  // namespace quorvane::platform::gtk
