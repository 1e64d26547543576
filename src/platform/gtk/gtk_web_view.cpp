#include "platform/gtk/gtk_shell.h"

#include "platform/bridge/page_relay.h"
#include "platform/gtk/bridge_scripts.h"

namespace quorvane::platform::gtk {

namespace {

bool is_loopback_host(const char* host) {
  if (host == nullptr) return false;
  const std::string_view h(host);
  return h == "localhost" || h == "127.0.0.1" || h == "::1" || h == "[::1]";
}

// The size and position a window.open asked for, from the new view's window properties.
// WebKit reports the window's own size at 0,0 for what the request left out, so a size equal
// to the window's, or the position 0,0, counts as not asked for (the outcome is the same).
RequestedFeatures requested_features(WebKitWebView* view, GtkWindow* window) {
  RequestedFeatures features;
  WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(properties, &geometry);
  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  if (geometry.width > 0 && geometry.height > 0 && (geometry.width != width || geometry.height != height)) {
    features.size = LogicalSize{static_cast<double>(geometry.width), static_cast<double>(geometry.height)};
  }
  if (geometry.x != 0 || geometry.y != 0) {
    features.position = LogicalPosition{static_cast<double>(geometry.x), static_cast<double>(geometry.y)};
  }
  return features;
}

}  // namespace

void GtkShellBackend::add_page_script(const std::string& script) {
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_, user_script);
  webkit_user_script_unref(user_script);
}

bool GtkShellBackend::send_channel_message(const std::string& label, std::uint64_t page_life, std::uint64_t channel,
                                           const nlohmann::json& message) {
  return post_to_ui([this, label, page_life, channel, text = message.dump()] {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->page_lives.is_current(page_life)) return;
    const std::string delivery = "{\"channel\":" + std::to_string(channel) + ",\"message\":" + text + "}";
    webkit_web_view_send_message_to_page(
        it->second->view, webkit_user_message_new(gtk_bridge::CHANNEL_MESSAGE, g_variant_new_string(delivery.c_str())),
        nullptr, nullptr, nullptr);
  });
}

Result<void> GtkShellBackend::open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  // The URL travels as one argument to the handler GIO picks for its scheme: no shell.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "no handler";
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

Result<void> GtkShellBackend::load_url(const std::string& label, const std::string& url) {
  auto entry = find_window(windows_, label);
  if (!entry) return fail(entry.error());
  webkit_web_view_load_uri((*entry)->view, url.c_str());
  return {};
}

// The engine is ready to show a window made for an opener: its requested geometry is known.
void GtkShellBackend::on_ready_to_show(WebKitWebView* view, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  RequestedFeatures features = requested_features(view, entry->window);
  if (entry->on_requested_features) {
    call_hook("requested-features", entry->label, entry->on_requested_features, entry->geometry, features);
    apply_geometry(entry->window, GTK_WIDGET(view), entry->geometry);
  }
  entry->backend->notify(WindowEvent::Ready, entry->label);
  if (entry->visible) gtk_widget_show_all(GTK_WIDGET(entry->window));
}

// A window that keeps its first document leaves it for nothing. The engine asks the window's
// policy for every frame's navigation alike, so a main-frame one is known only as its load
// starts (load-changed is the main frame's): it is stopped there, before any answer can
// arrive, and the old document stays. Should a document still commit, it is reported too.
void GtkShellBackend::refuse_navigation(WindowEntry& entry, WebKitWebView* view) {
  // The view's URI is still the document's as the load starts: the target is the one the
  // navigation was decided for (on_decide_policy).
  const std::string target = !entry.last_navigation_target.empty() ? entry.last_navigation_target
                             : webkit_web_view_get_uri(view) != nullptr ? webkit_web_view_get_uri(view)
                                                                         : "";
  webkit_web_view_stop_loading(view);
  if (entry.hooks.on_navigation_refused) {
    call_hook("navigation-refused", entry.label, entry.hooks.on_navigation_refused, entry.backend->handle_for(entry),
              target);
  }
}

void GtkShellBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (entry->keeps_first_document && entry->first_document_committed &&
      (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED)) {
    refuse_navigation(*entry, view);
    if (event == WEBKIT_LOAD_STARTED) return;
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    entry->first_document_committed = true;
    const char* uri = webkit_web_view_get_uri(view);
    entry->committed_url = uri != nullptr ? uri : "";
    // A new document is a new page life: what the previous one asked for (a download's
    // progress, say) never reaches it.
    entry->page_lives.document_committed();
  }
  if (event == WEBKIT_LOAD_STARTED) {
    entry->load_failed = false;
    entry->certificate_failed = false;
  }
  if (!entry->hooks.on_page_load) return;
  PageLoadEvent e;
  e.failed = entry->load_failed;
  if (event == WEBKIT_LOAD_STARTED) {
    e.kind = PageLoadEvent::Kind::Started;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    e.kind = PageLoadEvent::Kind::Committed;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    e.kind = PageLoadEvent::Kind::Finished;
  } else {
    return;
  }
  const char* uri = webkit_web_view_get_uri(view);
  e.url = uri != nullptr ? uri : "";
  call_hook("page-load", entry->label, entry->hooks.on_page_load, entry->backend->handle_for(*entry), e);
}

void GtkShellBackend::on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (!entry->hooks.on_title_changed) return;
  const char* title = webkit_web_view_get_title(view);
  call_hook("title", entry->label, entry->hooks.on_title_changed, entry->backend->handle_for(*entry),
            std::string(title != nullptr ? title : ""));
}

// Hands a new-window request to the window's handler; the answer, or Deny when the URL
// does not parse (the web-view layer refuses it) or the handler failed.
NewWindowAnswer GtkShellBackend::ask_new_window_hook(WindowEntry& entry, WebKitNavigationAction* action,
                                                     OpenerEnvironment opener) {
  if (!entry.hooks.on_new_window) return NewWindowDeny{};
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  auto url = Url::parse(uri != nullptr && uri[0] != '\0' ? uri : "about:blank");
  if (!url) return NewWindowDeny{};
  NewWindowRequest req;
  req.url = *url;
  req.opener = std::move(opener);
  return call_hook_or(NewWindowAnswer(NewWindowDeny{}), "new-window", entry.label, entry.hooks.on_new_window, req);
}

// A link click that asks for a new window: the middle button, or Alt/Meta/Super (Mod4) held (WebKit
// would otherwise follow such a click in place). Ctrl- and Shift-clicks are the opener's
// click script's.
bool GtkShellBackend::asks_for_new_window(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  return webkit_navigation_action_get_mouse_button(action) == 2 ||
         (modifiers & (GDK_MOD1_MASK | GDK_MOD4_MASK | GDK_META_MASK | GDK_SUPER_MASK)) != 0;
}

// Links the engine would open in a new window, and clicks that ask for one, go to the
// window's new-window handler; a window it creates loads the link itself, with no opener.
gboolean GtkShellBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                           gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto* entry = static_cast<WindowEntry*>(data);
  // A download the navigation becomes is one the person asked for (see on_download_started).
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (webkit_navigation_action_is_user_gesture(action) && request != nullptr &&
      webkit_uri_request_get_uri(request) != nullptr) {
    entry->window_downloads.gestured_navigation(webkit_uri_request_get_uri(request));
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && entry->keeps_first_document) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    entry->last_navigation_target = uri != nullptr ? uri : "";
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !asks_for_new_window(action)) return FALSE;
  (void)ask_new_window_hook(*entry, action, nullptr);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* GtkShellBackend::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  auto opener = std::make_shared<NativeOpener>();
  opener->view = WEBKIT_WEB_VIEW(g_object_ref(view));
  NewWindowAnswer answer = ask_new_window_hook(*entry, action, std::move(opener));
  auto* created = std::get_if<WindowHandle>(&answer);
  if (created == nullptr) return nullptr;
  auto it = entry->backend->windows_.find(created->label());
  if (it == entry->backend->windows_.end()) return nullptr;
  return GTK_WIDGET(it->second->view);
}

// The engine process of the window's page ended. Whatever the dead page had asked gets no
// further answer and no channel message.
void GtkShellBackend::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->web_process_pid = 0;  // a new process reports itself
  // Ended by the shell for its memory (gtk_memory_guard.cpp), or by the engine.
  const bool for_memory = std::exchange(entry->ended_for_memory, false) ||
                          reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
  const char* why = for_memory                           ? "exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                                           : "was ended";
  const WebProcessEnded ended = entry->page_lives.process_ended(why, entry->committed_url, for_memory);
  call_hook("web-process-ended", entry->label, entry->hooks.on_web_process_ended, entry->backend->handle_for(*entry),
            ended);
}

void GtkShellBackend::on_view_close(WebKitWebView*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->backend->notify(WindowEvent::CloseRequested, entry->label);
  if (has_prints(entry->view)) {
    defer_destroy(*entry);
    return;
  }
  gtk_widget_destroy(GTK_WIDGET(entry->window));
}

gboolean GtkShellBackend::on_tls_error(WebKitWebView* view, const char* failing_uri, GTlsCertificate* certificate,
                                       GTlsCertificateFlags, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // Not trusted: the load fails ("load-failed" follows); nothing offers a way around it.
  entry->certificate_failed = true;
  if (!entry->backend->options_.trust_loopback_certificates) return FALSE;
  GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return FALSE;
  const bool loopback = is_loopback_host(g_uri_get_host(uri));
  g_uri_unref(uri);
  if (!loopback) return FALSE;
  entry->certificate_failed = false;
  // Development builds: a certificate presented on this machine is trusted for every loopback
  // name, so frames of 127.0.0.1 inside a localhost page load too.
  for (const char* host : {"localhost", "127.0.0.1", "::1"}) {
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate, host);
  }
  webkit_web_view_load_uri(view, failing_uri);
  return TRUE;
}

// A page of the window could not be loaded. Loads the window itself gave up on (a newer
// navigation, a link handed elsewhere, a download) are not failures of the site.
gboolean GtkShellBackend::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError* error,
                                         gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (error == nullptr || error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR ||
      (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return FALSE;
  }
  entry->load_failed = true;
  if (!entry->hooks.on_load_failed) return FALSE;
  PageLoadFailure failure;
  failure.url = failing_uri != nullptr ? failing_uri : "";
  failure.detail = std::string(error->message) + " (" + g_quark_to_string(error->domain) + " " +
                   std::to_string(error->code) + ")";
  failure.network_available = g_network_monitor_get_network_available(g_network_monitor_get_default());
  if (entry->certificate_failed || error->domain == G_TLS_ERROR) {
    failure.kind = PageLoadFailure::Kind::CertificateNotTrusted;
  } else if (error->domain == G_RESOLVER_ERROR) {
    failure.kind = PageLoadFailure::Kind::NameNotFound;
  } else if (error->domain == G_IO_ERROR &&
             (error->code == G_IO_ERROR_NETWORK_UNREACHABLE || error->code == G_IO_ERROR_HOST_UNREACHABLE)) {
    failure.kind = PageLoadFailure::Kind::NoNetwork;
  } else if (error->domain == G_IO_ERROR &&
             (error->code == G_IO_ERROR_CONNECTION_REFUSED || error->code == G_IO_ERROR_TIMED_OUT ||
              error->code == G_IO_ERROR_CONNECTION_CLOSED || error->code == G_IO_ERROR_BROKEN_PIPE ||
              error->code == G_IO_ERROR_HOST_NOT_FOUND)) {
    failure.kind = error->code == G_IO_ERROR_HOST_NOT_FOUND ? PageLoadFailure::Kind::NameNotFound
                                                            : PageLoadFailure::Kind::NotAnswering;
  }
  call_hook("load-failed", entry->label, entry->hooks.on_load_failed, entry->backend->handle_for(*entry), failure);
  return TRUE;  // the hook shows what the window shows instead; no engine error page
}

// The page API comes with the web-process part of the shell, which WebKit loads into each web
// process of this context from `folder`; the script that installs it goes with it.
void GtkShellBackend::install_bridge(const std::filesystem::path& folder) {
  const std::string installer = std::string("((send, listen) => (") + relay::PAGE_API_OVER + ")((" +
                                gtk_bridge::NATIVE_CONNECT + ")(send, listen)))";
  for (WebKitWebContext* context : contexts()) {
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(installer.c_str()));
  }
}

// A page call from the web-process part of the view's page (bridge_scripts.h).
gboolean GtkShellBackend::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), gtk_bridge::PROCESS_MESSAGE) == 0) {
    return on_process_message(*entry, message);
  }
  if (g_strcmp0(webkit_user_message_get_name(message), gtk_bridge::CALL_MESSAGE) != 0) return FALSE;
  GtkShellBackend* self = entry->backend;
  auto reply = std::shared_ptr<WebKitUserMessage>(WEBKIT_USER_MESSAGE(g_object_ref(message)), g_object_unref);
  std::weak_ptr<ShellBackend> weak = self->weak_from_this();
  GVariant* parameters = webkit_user_message_get_parameters(message);
  Result<relay::RelayedCall> relayed = fail(relay::MALFORMED_CALL);
  std::uint64_t call_id = 0;
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
    const char* url = nullptr;
    const char* text = nullptr;
    g_variant_get(parameters, "(&s&s)", &url, &text);
    relayed = relay::parse_page_call(text, url);
    call_id = relayed ? relayed->id : relay::refused_call_id(text);
  }
  // The window and the life of its page the call came from, and the call's id.
  struct Origin {
    std::string label;
    std::uint64_t page_life = 0;
    std::uint64_t call_id = 0;
  };
  auto origin = std::make_shared<Origin>(Origin{entry->label, entry->page_lives.current(), call_id});
  CommandResolver resolver([weak, reply, origin](bool ok, nlohmann::json answer) {
    auto backend = weak.lock();
    if (!backend) return;
    auto deliver = [weak, reply, origin, text = relay::answer_text(origin->call_id, ok, answer)] {
      auto alive = weak.lock();
      if (!alive) return;
      auto& windows = static_cast<GtkShellBackend*>(alive.get())->windows_;
      auto it = windows.find(origin->label);
      // A page whose engine process has ended since gets nothing.
      if (it != windows.end() && !it->second->page_lives.is_current(origin->page_life)) return;
      webkit_user_message_send_reply(reply.get(),
                                     webkit_user_message_new(gtk_bridge::ANSWER_MESSAGE, g_variant_new_string(text.c_str())));
    };
    if (backend->on_ui_thread()) {
      deliver();
    } else {
      backend->post_to_ui(deliver);
    }
  });

  if (!relayed) {
    resolver.reject(relayed.error());
    return TRUE;
  }
  if (!self->page_call_handler_) {
    resolver.reject(relay::not_allowed(relayed->key));
    return TRUE;
  }
  PageCall call;
  call.key = std::move(relayed->key);
  call.args = std::move(relayed->args);
  call.window_label = entry->label;
  call.page_life = entry->page_lives.current();
  call.document_url = relay::caller_document_url(relayed->url, entry->committed_url);
  call.served_locally = relay::is_own_scheme_url(call.document_url, self->own_schemes_);
  self->page_call_handler_(std::move(call), resolver);
  return TRUE;
}

}  // namespace quorvane::platform::gtk
