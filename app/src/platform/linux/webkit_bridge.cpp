/*
 * Links the page's script to native code through two WebKit message handlers, one for commands and
 * one for opening addresses. An injected script posts the messages. A command is parsed and
 * dispatched, and its result returns as a JSON envelope that the script turns into a resolved or
 * rejected promise. Since a result may come after the signal handler has returned, the script
 * context and the reply are kept referenced until then.
 */
#include "platform/linux/webkit_bridge.hpp"

#include <memory>
#include <string>

#include "lib/bridge_protocol.hpp"
#include "lib/dispatcher.hpp"
#include "lib/url_opener.hpp"
#include "lib/url_policy.hpp"
#include "platform/linux/gtk_main_thread.hpp"

namespace talko {
namespace {

// Both names are repeated in the injected script and in the signal details in attach(), so a
// rename has to reach all three places.
constexpr const char* kCommandHandler = "talko";
constexpr const char* kOpenUrlHandler = "talkoOpenUrl";

// Runs at document start in the top frame, before the page's own scripts.
constexpr const char* kPageApiScript = R"JS((() => {
  'use strict';
  const handlers = window.webkit.messageHandlers;
  const commands = handlers.talko;
  const opener = handlers.talkoOpenUrl;
  const invoke = (cmd, args) =>
    new Promise((resolve) => resolve(commands.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args })))
      .then((answer) => (answer.ok ? answer.value : Promise.reject(answer.error)));
  Object.defineProperty(window, '__TALKO__', {
    value: Object.freeze({ invoke }), enumerable: false, configurable: false, writable: false,
  });
  // A link meant for a new window, or clicked with Ctrl or Shift, opens outside the app when it
  // is a web, mail or phone address; clicks the page has already cancelled are left alone.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    opener.postMessage(url.href);
  });
})();)JS";

// Holds a GObject-style reference for as long as any copy of the holder lives.
template <class T>
std::shared_ptr<T> hold(T* object, void (*unref)(T*)) {
  // Takes over a reference the caller already owns and adds none, so callers pass the result of a
  // ref call.
  return std::shared_ptr<T>(object, unref);
}

void unref_reply(WebKitScriptMessageReply* r) { webkit_script_message_reply_unref(r); }
// g_object_unref takes an untyped pointer, so it needs this wrapper to fit the deleter type hold()
// expects.
void unref_context(JSCContext* c) { g_object_unref(c); }

// Success travels as {"ok":true,"value":...} and failure as {"ok":false,"error":...}. Both are
// returned as ordinary values; the page script reads ok and does the rejecting itself.
void answer(JSCContext* context, WebKitScriptMessageReply* reply, const CommandResult& result) {
  nlohmann::json payload = {{"ok", result.has_value()}};
  if (result) {
    payload["value"] = *result;
  } else {
    payload["error"] = result.error();
  }
  // With the replace handler, invalid UTF-8 in a result becomes replacement characters. The
  // default handler would throw, here inside a callback run by the main loop.
  const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  JSCValue* value = jsc_value_new_from_json(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

void WebBridge::attach(WebKitUserContentManager* manager) {
  WebKitUserScript* script =
      webkit_user_script_new(kPageApiScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kCommandHandler, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kOpenUrlHandler, nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::talko", G_CALLBACK(on_command), this);
  g_signal_connect(manager, "script-message-with-reply-received::talkoOpenUrl", G_CALLBACK(on_open_url), this);
}

// Returning TRUE tells WebKit the reply is taken care of, even when the answer is sent later.
gboolean WebBridge::on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self) {
  auto* bridge = static_cast<WebBridge*>(self);
  // WebKit's own references are sure to last just for this call, while the dispatcher may answer
  // afterwards. The callback's copies keep both objects alive until the answer is sent.
  auto context = hold(static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(message))), unref_context);
  auto held_reply = hold(webkit_script_message_reply_ref(reply), unref_reply);

  char* json = jsc_value_to_json(message, 0);
  // A null result becomes an empty text, as a string_view must not be built from a null pointer.
  auto request = parse_bridge_request(json ? std::string_view(json) : std::string_view());
  // The request is used after this, so it must own its strings and not point into the JSON text.
  g_free(json);
  if (!request) {
    // Nothing is dispatched for a malformed request; the page's promise is rejected with the
    // parser's message.
    answer(context.get(), reply, std::unexpected(request.error().message));
    return TRUE;
  }
  bridge->dispatcher_.dispatch(request->cmd, request->args, [context, held_reply](CommandResult result) {
    // Async commands answer from a worker: the page is only ever touched on the main thread.
    run_on_main_thread([context, held_reply, result = std::move(result)] {
      answer(context.get(), held_reply.get(), result);
    });
  });
  return TRUE;
}

// The answer is null whether or not an address was opened, so the page learns nothing of the
// outcome, but its promise still settles.
gboolean WebBridge::on_open_url(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self) {
  auto* bridge = static_cast<WebBridge*>(self);
  if (jsc_value_is_string(message)) {
    char* url = jsc_value_to_string(message);
    // The protocol check in the injected script runs inside the page, so the address is judged
    // again here before it leaves the app.
    if (url && is_openable_url(url)) bridge->urls_.open(url);
    g_free(url);
  }
  JSCValue* null_value = jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, null_value);
  g_object_unref(null_value);
  return TRUE;
}

}  // namespace talko
