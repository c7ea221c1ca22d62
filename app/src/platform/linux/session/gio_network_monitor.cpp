#include "platform/linux/session/gio_network_monitor.hpp"

#include <utility>

namespace talko {

GioNetworkMonitor::GioNetworkMonitor()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  // Nobody waits for it: asking NetworkManager goes over the system bus, and a bus that never
  // answers would hold up whoever waited (the backoff alone then sends waiting meetings).
  thread_ = std::thread([this] {
    // The default monitor delivers its changes to the context that was the thread's default when
    // it was first asked for: this one, before anything else in the process asks.
    g_main_context_push_thread_default(context_);
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    available_.store(g_network_monitor_get_network_available(monitor), std::memory_order_relaxed);
    metered_.store(g_network_monitor_get_network_metered(monitor), std::memory_order_relaxed);
    g_signal_connect(monitor, "network-changed", G_CALLBACK(on_network_changed), this);
    g_main_loop_run(loop_);
    g_signal_handlers_disconnect_by_data(monitor, this);
    g_main_context_pop_thread_default(context_);
  });
}

GioNetworkMonitor::~GioNetworkMonitor() {
  // The loop may not run yet (the monitor is still being made): it is told to end once it does,
  // and the thread is left to end by itself.
  g_main_context_invoke(
      context_,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.detach();
}

NetworkMonitor::State GioNetworkMonitor::state() const {
  return {available_.load(std::memory_order_relaxed), metered_.load(std::memory_order_relaxed)};
}

void GioNetworkMonitor::watch(std::function<void()> on_change) {
  on_change_ = std::move(on_change);
  watching_.store(true, std::memory_order_release);
}

void GioNetworkMonitor::on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer self) {
  auto* me = static_cast<GioNetworkMonitor*>(self);
  me->available_.store(available, std::memory_order_relaxed);
  me->metered_.store(g_network_monitor_get_network_metered(monitor), std::memory_order_relaxed);
  if (me->watching_.load(std::memory_order_acquire)) me->on_change_();
}

}  // namespace talko
