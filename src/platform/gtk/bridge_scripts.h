// The bridge on WebKitGTK, shared by the shell and its web-process part (bridge_extension.cpp).
//
// WebKit loads the web-process part into every web process of the shell's windows. It gives
// the top document of each page the page API (page_relay.h) over two native functions:
//   listen(onAnswer, onFailure, onChannel)  the document's receivers, given once: the text of
//                                           each answer, (callText, error) for a call the view
//                                           could not take, the text of each channel delivery;
//   send(callText)                          posts CALL_MESSAGE (the calling document's URL,
//                                           the call as the page wrote it) to the page's view,
//                                           whose reply is the answer's text; false when the
//                                           document is no longer its window's top document.
// What names a call's sender is read by the shell, never taken from the page: the view is the
// one the message comes from, the URL the calling document's own (document.URL read in a
// script world of the shell's, which page code cannot reach), never the page's URI, which a
// pending navigation changes under a living document. Frames have no bridge at all.
#pragma once

namespace quorvane::platform::gtk_bridge {

// Web process to view: (s url, s callText); the reply's parameter is the answer's text (s).
inline constexpr const char* CALL_MESSAGE = "quorvane-call";
inline constexpr const char* ANSWER_MESSAGE = "quorvane-answer";
// View to web process: the text of a channel delivery {"channel", "message"} (s).
inline constexpr const char* CHANNEL_MESSAGE = "quorvane-channel";
// Sent by the web-process part when a page is created: its process id (int64), so that the
// shell can watch the memory of the process behind a view.
inline constexpr const char* PROCESS_MESSAGE = "quorvane-process";

// The web-process part's file, in the folder WebKit is told to load it from (gtk_shell.cpp).
inline constexpr const char* EXTENSION_FILE = "quorvane-bridge.so";

// connect for PAGE_API_OVER, of the two native functions. A call the view could not take (its
// window has gone) is answered with the error's text; a call send refuses is not allowed.
inline constexpr const char* NATIVE_CONNECT = R"JS((send, listen) => (onAnswer, onChannel) => {
  listen(onAnswer, (text, error) => {
    let call;
    try { call = JSON.parse(text); } catch (_) { return; }
    onAnswer(JSON.stringify({ id: call.id, ok: false, value: String(error) }));
  }, onChannel);
  return send;
})JS";

}  // namespace quorvane::platform::gtk_bridge
