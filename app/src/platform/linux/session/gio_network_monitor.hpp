#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <thread>

#include "lib/network_monitor.hpp"

namespace talko {

// GIO's GNetworkMonitor (NetworkManager's view where it runs, else the kernel's routes), read on
// a thread and GLib main context of its own, so the window's loop and a front end without one
// (talko bridge) hear the changes alike. "available" is GIO's network-available; the metered
// flag its network-metered; both read as available and unmetered until GIO has answered. Lives
// for the whole process.
class GioNetworkMonitor final : public NetworkMonitor {
 public:
  GioNetworkMonitor();
  GioNetworkMonitor(const GioNetworkMonitor&) = delete;
  GioNetworkMonitor& operator=(const GioNetworkMonitor&) = delete;
  ~GioNetworkMonitor() override;

  State state() const override;
  void watch(std::function<void()> on_change) override;

 private:
  static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer self);
  void run();

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> available_{true};
  std::atomic<bool> metered_{false};
  std::function<void()> on_change_;  // set before the thread starts hearing changes
  std::atomic<bool> watching_{false};
  std::thread thread_;
};

}  // namespace talko
