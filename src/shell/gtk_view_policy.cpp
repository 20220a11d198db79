#include "shell/gtk_view_policy.h"

#include "shell/gtk_page_origin.h"
#include "shell/plugins/opener/opener.h"

namespace marglets::shell {
namespace {

void hand_over_clicked_link(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && webkit_navigation_action_is_user_gesture(action) && is_outward_link(uri))
    open_clicked_link(uri);
}

// A web or mail link the user clicked goes to the desktop's default handler instead; a script acting on
// its own opens nothing.
gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      is_app_page(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))))
    return FALSE;
  hand_over_clicked_link(action);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The microphone (and the list of devices) is for the app's own page; nothing else is granted: no camera,
// no screen, no other page.
gboolean decide_permission(WebKitWebView* view, WebKitPermissionRequest* request) {
  const bool own = is_app_page(webkit_web_view_get_uri(view));
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    allow = own && webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media);
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    allow = own;
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

void connect_view_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean { return decide_policy(decision, type); }),
                   nullptr);
  // A script's window.open asks here; no second view is ever made.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer) -> GtkWidget* {
                     hand_over_clicked_link(action);
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     return decide_permission(v, request);
                   }),
                   nullptr);
}

}  // namespace marglets::shell
