#pragma once
// What the web view may do on its own: where it navigates, whether it opens a second view, and which
// device permissions its page gets.
#include <webkit2/webkit2.h>

namespace marglets::shell {

// The view only ever shows the app's own page and never opens a second one; web and mail links the user
// clicked go to the desktop's default handler. The microphone goes to the app's own page only.
void connect_view_policy(WebKitWebView* view);

}  // namespace marglets::shell
