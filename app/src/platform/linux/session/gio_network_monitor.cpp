#include "platform/linux/session/gio_network_monitor.hpp"

#include <future>
#include <utility>

namespace talko {

GioNetworkMonitor::GioNetworkMonitor()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    // The default monitor delivers its changes to the context that was the thread's default when
    // it was first asked for: this one, before anything else in the process asks.
    g_main_context_push_thread_default(context_);
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    available_.store(g_network_monitor_get_network_available(monitor), std::memory_order_relaxed);
    metered_.store(g_network_monitor_get_network_metered(monitor), std::memory_order_relaxed);
    g_signal_connect(monitor, "network-changed", G_CALLBACK(on_network_changed), this);
    ready.set_value();
    g_main_loop_run(loop_);
    g_signal_handlers_disconnect_by_data(monitor, this);
    g_main_context_pop_thread_default(context_);
  });
  started.wait();
}

GioNetworkMonitor::~GioNetworkMonitor() {
  g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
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
