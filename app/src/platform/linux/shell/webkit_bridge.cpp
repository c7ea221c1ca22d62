#include "platform/linux/shell/webkit_bridge.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "lib/bridge_protocol.hpp"
#include "lib/dispatcher.hpp"
#include "lib/embedded_resources.hpp"
#include "platform/linux/shell/gtk_main_thread.hpp"

namespace talko {
namespace {

constexpr const char* kCommandHandler = "talko";

// A page call in flight: its script context and the reply owed, each referenced.
struct PendingCall {
  JSCContext* context;
  WebKitScriptMessageReply* reply;
  ~PendingCall() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

std::string_view page_api_script() {
  for (const auto& file : embedded_shell_scripts()) {
    if (file.name == "page_api.js")
      return {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()};
  }
  return {};
}

void answer(JSCContext* context, WebKitScriptMessageReply* reply, const CommandResult& result) {
  // The page script matches answers itself, so no id travels here.
  const std::string text = format_bridge_answer(nullptr, result);
  JSCValue* value = jsc_value_new_from_json(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

void WebBridge::attach(WebKitUserContentManager* manager) {
  const std::string source(page_api_script());
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kCommandHandler, nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::talko", G_CALLBACK(on_command), this);
}

gboolean WebBridge::on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self) {
  auto* bridge = static_cast<WebBridge*>(self);
  char* json = jsc_value_to_json(message, 0);
  auto request = parse_bridge_request(json ? std::string_view(json) : std::string_view());
  g_free(json);
  if (!request) {
    answer(jsc_value_get_context(message), reply, std::unexpected(request.error().message));
    return TRUE;
  }
  // Copies of the reply callback may outlive the answer on a worker; whichever copy goes last,
  // the context and the reply are released on the main thread.
  auto call = main_thread_owned(
      new PendingCall{static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(message))),
                      webkit_script_message_reply_ref(reply)});
  bridge->dispatcher_.dispatch(request->cmd, request->args, [call](CommandResult result) {
    // Async commands answer from a worker: the page is only ever touched on the main thread.
    run_on_main_thread([call, result = std::move(result)] { answer(call->context, call->reply, result); });
  });
  return TRUE;
}

}  // namespace talko
