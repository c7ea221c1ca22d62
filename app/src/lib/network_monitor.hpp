#pragma once

#include <functional>

namespace talko {

// What the desktop says of the network, for sending waiting meetings again. Linux: GIO's
// GNetworkMonitor (NetworkManager where it runs, else the kernel's routes).
//
// state() may be called from any thread and never waits. The watcher is called on the monitor's
// own thread after each change; it must not block.
class NetworkMonitor {
 public:
  struct State {
    // Not "the Internet answers": NetworkManager says unavailable only when it has no connection
    // at all, and with its connectivity check off it never says more than "local".
    bool available = true;
    bool metered = false;  // the user pays by the amount
  };
  virtual ~NetworkMonitor() = default;
  virtual State state() const = 0;
  // Set once, before the first change can come; it lives as long as the monitor.
  virtual void watch(std::function<void()> on_change) = 0;
};

// For a front end with no desktop to ask (talko bridge): always there, never metered, never a
// change; waiting meetings then go on their backoff alone.
class UnwatchedNetwork final : public NetworkMonitor {
 public:
  State state() const override { return {}; }
  void watch(std::function<void()>) override {}
};

}  // namespace talko
