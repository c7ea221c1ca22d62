#include "platform/linux/shell/page_toggle.hpp"

namespace talko {

PageToggle::PageToggle(WebKitWebView* view) : view_(view) {
  loaded_ = !webkit_web_view_is_loading(view_) && webkit_web_view_get_uri(view_) != nullptr;
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

void PageToggle::request() {
  if (!loaded_) {
    ++waiting_;
    return;
  }
  send();
}

void PageToggle::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* toggle = static_cast<PageToggle*>(self);
  if (event == WEBKIT_LOAD_STARTED) toggle->loaded_ = false;
  if (event != WEBKIT_LOAD_FINISHED) return;
  toggle->loaded_ = true;
  for (; toggle->waiting_ > 0; --toggle->waiting_) toggle->send();
}

void PageToggle::send() {
  // An event of the page's own window: nothing else in the page listens for it.
  webkit_web_view_evaluate_javascript(view_, "window.dispatchEvent(new Event('talko-toggle-recording'))", -1,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace talko
