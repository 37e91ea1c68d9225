// The page's two roads into the backend: the application scheme that serves the embedded
// files, and the script messages that carry calls, answered with the envelope the page reads.
#include <libsoup/soup.h>

#include "frontend/app_context.h"
#include "platform/gtk/shell_state.h"
#include "platform/mime_type.h"
#include "platform/page_protocol.h"
#include "platform/shell_ops.h"

namespace kanvo::platform::gtk {

// Serves embedded assets to the web view and turns script messages into calls whose answers go
// back as envelopes. on_app_scheme_request finds an asset, unpacks it and finishes the request in
// one go. on_script_message wraps WebKit's reply in a shared PendingReply and hands it to a
// command or a page operation, which may answer later. Answers end in settle, which lets only the
// first through and delivers it by on_main_thread, since WebKit and JavaScriptCore objects are
// used on the main thread. Both handlers dereference g_state, so it must be set before they run.
void on_main_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // A caller that already owns the default main context runs the function right here; from another
  // thread it is queued, so it may not have run when this returns. The destroy callback frees the
  // box in both cases.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- application scheme -------------------------------------------------------------

namespace {

void finish_scheme_request(WebKitURISchemeRequest* request, guint status, std::string body, std::string_view type,
                           const std::string* csp) {
  // g_bytes_new copies the body, so WebKit can go on reading the stream after this function's
  // string is gone.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  // The response takes ownership of the headers, which is why they are not released below with the
  // other objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  ShellState* state = g_state.load();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path && *raw_path ? raw_path : "/";
  if (path == "/") path = "/index.html";
  // An address outside the application skips the lookup and gets the same 404 as a missing file.
  const frontend::EmbeddedAsset* asset = is_app_page(uri) ? state->options.context.assets.find(path) : nullptr;
  if (!asset) {
    finish_scheme_request(request, 404, "Not Found", "text/plain", nullptr);
    return;
  }
  auto bytes = frontend::decompress(*asset);
  if (!bytes) {
    finish_scheme_request(request, 500, bytes.error(), "text/plain; charset=utf-8", nullptr);
    return;
  }
  const auto type = platform::mime_type_for(path);
  // The comparison is exact: only a type of precisely "text/html" receives the policy header, so a
  // charset suffix from mime_type_for would drop it.
  if (type == "text/html") {
    std::vector<std::string> asset_sources;
    if (!state->options.asset_origin.empty()) asset_sources.push_back(state->options.asset_origin);
    const std::string csp =
        frontend::page_csp(state->options.context, path, asset_sources, state->options.test_service_origins);
    finish_scheme_request(request, 200, std::move(*bytes), type, &csp);
  } else {
    finish_scheme_request(request, 200, std::move(*bytes), type, nullptr);
  }
}

// ---- calls from the page --------------------------------------------------------------

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
    : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}

// Runs when the last holder lets go. A command that drops its callback unanswered still gets a
// rejection to the page, and the references taken in the constructor are released.
PendingReply::~PendingReply() {
  if (!answered_.load()) settle(bridge::page_envelope(bridge::Answer::reject("command ended without an answer")));
}

void PendingReply::answer(bridge::Answer answer) { settle(bridge::page_envelope(answer)); }

void PendingReply::answer(Result<std::string> outcome) {
  answer(outcome ? bridge::Answer::resolve(std::move(*outcome)) : bridge::Answer::reject(std::move(outcome.error())));
}

void PendingReply::settle(std::string envelope) {
  // The atomic exchange makes the first answer win and ignores later ones. It also keeps the two
  // unrefs below to a single run, matching the single ref of each object.
  if (answered_.exchange(true)) return;
  on_main_thread([reply = reply_, js = js_, envelope = std::move(envelope)] {
    JSCValue* value = jsc_value_new_string(js, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  ShellState* state = g_state.load();
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  // Only pages of the application's own origin may call anything.
  if (!is_app_page(webkit_web_view_get_uri(state->view))) {
    pending->answer(fail("calls are accepted only from the application's own pages"));
    return TRUE;
  }
  char* text = jsc_value_to_json(message, 0);
  auto call = read_page_call(text ? text : "");
  g_free(text);
  if (!call) {
    pending->answer(fail(std::move(call.error())));
    return TRUE;
  }
  if (call->kind == PageCallKind::Invoke) {
    // Copied because the name is needed again for the error after the call's arguments have been
    // moved away.
    const std::string name = call->name;
    // With no transport set, the short circuit leaves known false and the page hears that the
    // command was not found. The callback's copy of pending keeps the reply open after this
    // handler returns.
    const bool known = state->options.transport &&
                       state->options.transport(name, std::move(call->args),
                                                [pending](bridge::Answer answer) { pending->answer(std::move(answer)); });
    if (!known) pending->answer(bridge::Answer::reject(bridge::command_not_found(name)));
    return TRUE;
  }
  if (const PageOperationEntry* operation = find_page_operation(call->name, state->options.automation)) {
    operation->run(*state, call->args, pending);
  } else {
    pending->answer(fail(operation_not_allowed(call->name)));
  }
  return TRUE;
}

}  // namespace kanvo::platform::gtk
