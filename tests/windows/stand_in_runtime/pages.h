// The stand-in's page model: what each page "does" once it has loaded, as a test scripts it in
// the JSON file named by QUORVANE_STAND_IN_PAGES:
//   {"<url>" or "*": [action, ...]}
// or, for a page the site answers otherwise than with 200,
//   {"<url>": {"httpStatus": 404, "actions": [...]}}   an HTTP error answer (the site's page)
//   {"<url>": {"webError": 12}}                         no answer: that web error status
//   {"<url>": {"download": true}}                       the navigation turns into a download
//                                     ("suggestedName", "body", "endless" as for the action)
//   {"<url>": {"withoutWebView": true, "actions": [...]}}  the page has no chrome.webview: its
//                                     relay says no hello, and its calls are never posted
// Actions, run one by one through the message loop:
//   {"call": {"key": K, "args": A}}   the page calls the bridge through the window's relay
//                                     (its token, read from the scripts the relay came in)
//   {"message": M, "source": URL}     a web message as is, from the top document or from URL
//   {"request": URL}                  a resource request (an image, a frame) for URL;
//                                     "fromOtherOrigin": true for one of a frame of another origin
//   {"title": T}                      the document's title changes
//   {"open": URL, "features": F}      window.open(URL) with F's {"left", "top", "width",
//                                     "height"}; the page goes on once it is answered
//   {"close": true}                   window.close()
//   {"permission": KIND, "source": URL}  a permission request (COREWEBVIEW2_PERMISSION_KIND) of
//                                     the top document, or of the document at URL (a frame)
//   {"navigate": URL}                 a link to URL followed in the page (refused for a data: URL,
//                                     as is a window.open of one: its window stays blank);
//                                     "userInitiated": true for one the person clicked
//   {"download": URL, "suggestedName": N, "body": B}  a download the page starts without a
//                                     navigation, the site suggesting N and sending B
//                                     ("endless": true: it never ends)
//   {"contextMenu": "page" or "image"}  the person opens the runtime's context menu there
//   {"printUI": "open" or "close"}    the runtime's own print dialog opens or closes
//   {"crash": "render"}               the page's process ends (ProcessFailed, crashed), and the
//                                     runtime shows its error page ("errorPageStatus": its web
//                                     error status, unknown by default)
//   {"crash": "frame"}                a frame's own process ends (the page goes on)
//   {"hang": N, "every": MS}          the page stops answering: N reports of it, one each MS
//                                     (100 by default), then it goes on, unless reloaded
//   {"key": "F5", "BrowserRefresh" or a letter, "ctrl": B, "shift": B}   a key pressed in the
//                                     page (AcceleratorKeyPressed); a reload key nobody takes
//                                     reloads the page, as the runtime's browser keys do
// An action with "load": N is performed only in the Nth load of its page; one with
// "whilePrinting": true waits until a print of the page is under way (one that never ends); one
// with "afterAnswers": N until the page has had N answers.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::stand_in {

// The actions of the page at `url` (the "*" entry when it has none of its own); empty when
// there is no page file.
nlohmann::json page_actions(const std::string& url);
// How the site answers the page at `url` ({"httpStatus"}, {"webError"}, {"download"},
// {"withoutWebView"}; empty: with 200).
nlohmann::json page_answer(const std::string& url);

}  // namespace quorvane::stand_in
