#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "lib/sleep_inhibitor.hpp"

namespace talko {

// Holds off sleep through systemd-logind: Inhibit("sleep:idle", "Talko", why, "block") on the
// system bus while needed, and closes the descriptor it hands back as soon as not.
//
// The bus is spoken to on a thread of its own, so set_needed() never waits on it; the thread
// follows the latest wish, so a wish withdrawn before it was acted on costs nothing. Each time
// sleep must be held off again (each recording) logind is asked afresh, and each request is given
// a few seconds at most: a system bus that accepts and never answers costs that request only. Without a
// system bus or logind nothing is held and nothing is reported: sleeping is the system's own
// default then. The bus address is the system's (DBUS_SYSTEM_BUS_ADDRESS when set).
class LogindSleepInhibitor final : public SleepInhibitor {
 public:
  LogindSleepInhibitor();
  ~LogindSleepInhibitor() override;

  void set_needed(bool needed) noexcept override;

 private:
  void run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool needed_ = false;  // under mutex_
  std::jthread thread_;
};

}  // namespace talko
