#include "platform/linux/shell/page_stop.hpp"

#include <memory>
#include <string>
#include <utility>

#include "lib/dispatcher.hpp"
#include "platform/linux/shell/gtk_main_thread.hpp"

namespace talko {

struct PageStop::Call {
  PageStop* self;
  std::function<void(CommandResult)> done;
};

void PageStop::request(std::function<void(CommandResult)> done) {
  // The page's stop answers null once the meeting is sent, or the text it shows for a failure.
  webkit_web_view_call_async_javascript_function(view_, "return await window.talkoStopAndSend();", -1,
                                                 nullptr, nullptr, nullptr, nullptr, on_page_answer,
                                                 new Call{this, std::move(done)});
}

void PageStop::on_page_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    g_clear_error(&error);
    call->self->stop_without_page(std::move(call->done));
    return;
  }
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    call->done(std::unexpected(std::string(text ? text : "")));
    g_free(text);
  } else {
    call->done(nullptr);
  }
  g_object_unref(value);
}

void PageStop::stop_without_page(std::function<void(CommandResult)> done) {
  dispatcher_.dispatch("stop_record", nlohmann::json::object(),
                       [done = std::move(done)](CommandResult result) {
                         run_on_main_thread([done, result = std::move(result)] { done(result); });
                       });
}

}  // namespace talko
