// The application's own scheme: the embedded assets served with their security policy, and
// the guard that keeps every navigation on it.
#include <libsoup/soup.h>

#include <optional>
#include <string>

#include "shell/core/assets.hpp"
#include "shell/core/permissions.hpp"
#include "shell/core/runtime.hpp"
#include "shell/window/shell_impl.hpp"

namespace quillbox::shell {

// Answers each request with one response: the embedded asset, or a plain 404 when the URI is not
// on the application's origin, has no path or names no asset.
void Shell::Impl::on_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<assets::ServedAsset> asset;
  if (uri != nullptr && is_app_uri(uri) && path != nullptr) {
    run_guarded("asset request", [&] { asset = assets::serve(assets::embedded_table(), path); });
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  int status = 200;
  std::string content_type;
  // On the heap because the stream may read this buffer after the function has returned; the free
  // function below deletes it with the last reference to the bytes.
  auto* body = new std::string();
  if (asset) {
    content_type = asset->content_type;
    *body = std::move(asset->body);
    if (asset->content_security_policy)
      soup_message_headers_append(headers, "Content-Security-Policy", asset->content_security_policy->c_str());
  } else {
    status = 404;
    content_type = "text/plain; charset=utf-8";
    *body = "not found";
  }
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // Read while body is still ours; for the 404 text "not found" it is 9.
  const auto size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference, so the bytes outlive this one.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// TRUE means the decision was made here; FALSE leaves it to WebKit's default handling.
gboolean Shell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer) {
  // The cast below is valid only for these two decision types.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req != nullptr ? webkit_uri_request_get_uri(req) : nullptr;
  // A new window is refused even for the application's own pages; a plain navigation goes on only
  // with a URI on the origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr || !is_app_uri(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace quillbox::shell
