#include "host/own_content.h"

#include <cstdio>
#include <string>

#include "host/assets.h"
#include "host/webview_window.h"

namespace lectaro::host {

namespace {

void tell_refused(const char* uri) {
  std::fprintf(stderr, "lectaro host: refused to show %s\n", uri ? uri : "(no address)");
}

const char* requested_address(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// Redirects end here too. The main frame takes the page document alone: any
// other file of ours would replace the application with its text.
bool is_own_response(WebKitResponsePolicyDecision* decision, const char* uri,
                     const std::string& document) {
  if (!uri || !is_own_address(uri)) return false;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  return !webkit_response_policy_decision_is_main_frame_main_resource(decision) ||
         may_show_in_main_frame(uri, webkit_uri_response_get_status_code(response), document);
}

// WebKit remakes the text of an address on each call for it, freeing the one
// it gave before: the address is read once per decision.
gboolean decide_load(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer document) {
  const char* uri = nullptr;
  bool allowed = false;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      uri = requested_address(decision);
      allowed = uri && is_own_address(uri);
      break;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      uri = requested_address(decision);  // the application has its windows from the start
      break;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
      allowed = is_own_response(response, uri, *static_cast<const std::string*>(document));
      break;
    }
  }
  if (allowed) return FALSE;  // WebKit's own decision, which uses it
  tell_refused(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A script's window.open asks for a view of its own, not a policy decision.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  tell_refused(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

}  // namespace

bool is_own_address(std::string_view uri) { return uri.starts_with(kOrigin); }

bool may_show_in_main_frame(std::string_view uri, unsigned status, std::string_view document) {
  return uri == document && status >= 200 && status < 300;
}

void keep_to_own_content(WebKitWebView* view, std::string document) {
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(decide_load), new std::string(std::move(document)),
      [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
}

Status require_own_content(const WebviewWindow& caller, std::string_view command) {
  if (caller.shows_own_content()) return Ok{};
  return Error{std::string(command) + " not allowed on window " + caller.label() +
               ": only the application's own content may use it"};
}

}  // namespace lectaro::host
