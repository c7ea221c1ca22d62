#include "platform/linux/shell/page_stop.hpp"

#include <string>
#include <utility>

#include "lib/dispatcher.hpp"
#include "lib/user_texts.hpp"
#include "platform/linux/shell/gtk_main_thread.hpp"

namespace talko {
namespace {

// How much later than the page's own deadline the native stop begins: a page that started the
// stop just before its deadline has by then handed stop_record over, and takes the meeting.
constexpr std::chrono::milliseconds kGrace{500};

}  // namespace

// One request, shared by the page's answer and the deadline, whichever comes first.
struct PageStop::Call {
  PageStop* self;
  std::function<void(CommandResult)> done;
  enum class By { kUndecided, kPage, kNative } by = By::kUndecided;
  guint deadline = 0;

  void finish(CommandResult result) {
    if (deadline) g_source_remove(std::exchange(deadline, 0));
    if (auto d = std::exchange(done, nullptr)) d(std::move(result));
  }
};

void PageStop::request(std::function<void(CommandResult)> done) {
  auto call = std::make_shared<Call>(Call{this, std::move(done)});
  // The page starts the stop only before `until` (milliseconds of the wall clock, which the
  // page's Date.now() reads too); later the native side has taken it over.
  const double until = static_cast<double>(g_get_real_time() / 1000 + deadline_.count());
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "until", "d", until);
  // The page's stop answers null once the meeting is sent, or the text it shows for a failure.
  webkit_web_view_call_async_javascript_function(view_, "return await window.talkoStopAndSend(until);", -1,
                                                 g_variant_dict_end(&args), nullptr, nullptr, nullptr,
                                                 on_page_answer, new std::shared_ptr<Call>(call));
  call->deadline = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>((deadline_ + kGrace).count()),
                                      on_deadline, new std::shared_ptr<Call>(call),
                                      [](gpointer p) { delete static_cast<std::shared_ptr<Call>*>(p); });
}

void PageStop::on_page_answer(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::shared_ptr<Call>> holder(static_cast<std::shared_ptr<Call>*>(data));
  const std::shared_ptr<Call>& call = *holder;
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  g_clear_error(&error);
  // Taken over at the deadline: what the late page answers is not this stop's outcome.
  if (call->by == Call::By::kNative) {
    if (value) g_object_unref(value);
    return;
  }
  if (!value) {
    call->self->stop_without_page(call, false);
    return;
  }
  // The page found itself past its deadline (its clock ran ahead of ours): the deadline stops
  // the meeting.
  if (jsc_value_is_object(value) && jsc_value_object_has_property(value, "late")) {
    g_object_unref(value);
    return;
  }
  call->by = Call::By::kPage;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    call->finish(std::unexpected(std::string(text ? text : "")));
    g_free(text);
  } else {
    call->finish(nullptr);
  }
  g_object_unref(value);
}

gboolean PageStop::on_deadline(gpointer data) {
  const std::shared_ptr<Call>& call = *static_cast<std::shared_ptr<Call>*>(data);
  call->deadline = 0;  // this source ends with this return
  if (call->by == Call::By::kUndecided) call->self->stop_without_page(call, true);
  return G_SOURCE_REMOVE;
}

void PageStop::stop_without_page(const std::shared_ptr<Call>& call, bool page_late) {
  call->by = Call::By::kNative;
  // Answered at once when the page's own stop_record already took the meeting (it reached us
  // within the grace): then the page's answer is this stop's outcome after all.
  dispatcher_.dispatch(
      "stop_record", nlohmann::json::object(), [call, page_late, view = view_](CommandResult result) {
        run_on_main_thread([call, page_late, view, result = std::move(result)]() mutable {
          if (page_late && !result && result.error() == user_text(CommandFailure::kRecordingNotRunning)) {
            call->by = Call::By::kPage;
            return;
          }
          // A page that wakes up later shows this outcome: null, or the failure's text.
          if (page_late) {
            const std::string outcome =
                result ? "null"
                       : nlohmann::json(result.error())
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            const std::string script = "window.talkoStopEnded?.(" + outcome + ")";
            webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
          }
          call->finish(std::move(result));
        });
      });
}

}  // namespace talko
