#include "cli/command_line_watch.hpp"

#include <condition_variable>
#include <cstdio>
#include <utility>

namespace talko::cli {

CommandLineWatch::CommandLineWatch(AppState& state, const char* command, MeetingWatcher::StopNow stop_now)
    : command_(command),
      watcher_(state, std::move(stop_now),
               [this](const SourceAlert& alert, MeetingWatcher::Notice notice) { tell(alert, notice); }),
      thread_([this](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!stop.stop_requested()) {
          // There is no window in front: every notice is told.
          watcher_.look(/*window_focused=*/false);
          wake.wait_for(lock, stop, MeetingWatcher::kLookInterval, [] { return false; });
        }
      }) {}

void CommandLineWatch::tell(const SourceAlert& alert, MeetingWatcher::Notice notice) {
  std::lock_guard lock(print_);
  // A title says what happened; the longer text of a notice may speak of the window (where to
  // answer the quiet question), and there is none here. A stop's outcome keeps its second half,
  // which says how the sending went.
  if (notice == MeetingWatcher::Notice::kStopped && !alert.body.empty()) {
    std::fprintf(stderr, "talko %s: %s — %s\n", command_, alert.summary.c_str(), alert.body.c_str());
  } else {
    std::fprintf(stderr, "talko %s: %s\n", command_, alert.summary.c_str());
  }
  std::fflush(stderr);
}

}  // namespace talko::cli
