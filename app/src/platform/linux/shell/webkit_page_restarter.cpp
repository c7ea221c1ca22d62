/*
 * Reacts to the end of a web view's process by asking the restart policy what to do, then loading
 * the app's page, loading an error page or leaving the view alone.
 */
#include "platform/linux/shell/webkit_page_restarter.hpp"

#include <cstdio>
#include <string>

#include "platform/linux/shell/webkit_app_scheme.hpp"

namespace talko {
namespace {

constexpr const char* kErrorPage = "crashed.html";

}  // namespace

// The handler receives this object as a bare pointer, so the object must stay at its address while
// the view can still emit the signal.
PageRestarter::PageRestarter(WebKitWebView* view) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
}

void PageRestarter::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  gpointer self) {
  // Ended on the app's own request (webkit_web_view_terminate_web_process): nothing to mend.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const std::string page(kAppPageUrl);
  // The policy hears of unasked endings alone, since the app's own were filtered out above. An
  // ending while the error page shows comes through here too.
  switch (static_cast<PageRestarter*>(self)->policy_.on_crash(PageRestartPolicy::Clock::now())) {
    case PageRestartPolicy::Action::reload_page:
      std::fprintf(stderr, "talko-desktop: the page's process ended; loading the page again\n");
      webkit_web_view_load_uri(view, page.c_str());
      break;
    case PageRestartPolicy::Action::show_error_page:
      std::fprintf(stderr, "talko-desktop: the page's process keeps ending; showing the error page\n");
      webkit_web_view_load_uri(view, (page + kErrorPage).c_str());
      break;
    case PageRestartPolicy::Action::give_up:
      std::fprintf(stderr, "talko-desktop: the page's process keeps ending; not loading it again\n");
      break;
  }
}

}  // namespace talko
