/*
 * Keeps KWin's output order on a private Wayland connection and answers with its first name. Open
 * connects, and its first round trip lets OnGlobal bind the order object; the second brings the
 * order itself. The listeners then fill the shared state whenever a round trip dispatches events,
 * so Primary makes one before it reads.
 */
#include "platform/kde/kde_primary_monitor.h"

#include <wayland-client.h>

#include "kde-output-order-v1-client-protocol.h"

#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "platform/wayland_outputs/connection.h"

namespace kestrel {

struct kde::OrderState {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  kde_output_order_v1* order = nullptr;
  std::vector<std::string> building, names;  // the list being announced, and the last whole one

  // Proxies go before the connection they belong to. The null checks cover Open's early returns,
  // which destroy a half-filled state.
  ~OrderState() {
    if (order) kde_output_order_v1_destroy(order);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }
};

namespace {

void OnOutput(void* data, kde_output_order_v1*, const char* name) {
  static_cast<kde::OrderState*>(data)->building.emplace_back(name);
}
void OnDone(void* data, kde_output_order_v1*) {
  auto* s = static_cast<kde::OrderState*>(data);
  // Names change only here, so a list still being announced is never read: DP-1, HDMI-A-1, then
  // done makes DP-1 the primary.
  s->names = std::move(s->building);
  // A moved-from vector has no guaranteed content, so the next list starts from an explicit clear.
  s->building.clear();
}
const kde_output_order_v1_listener kOrderListener = {OnOutput, OnDone};

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* s = static_cast<kde::OrderState*>(data);
  if (s->order || std::string(interface) != kde_output_order_v1_interface.name) return;
  s->order = static_cast<kde_output_order_v1*>(wl_registry_bind(registry, name, &kde_output_order_v1_interface, 1));
  kde_output_order_v1_add_listener(s->order, &kOrderListener, s);
}
// libwayland aborts on an event whose listener entry is null, so this stays although nothing is
// done.
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

}  // namespace

KdePrimaryMonitor::KdePrimaryMonitor(std::unique_ptr<kde::OrderState> state) : impl_(std::move(state)) {}
KdePrimaryMonitor::~KdePrimaryMonitor() = default;

std::unique_ptr<KdePrimaryMonitor> KdePrimaryMonitor::Open(const char* display) {
  auto impl = std::make_unique<kde::OrderState>();
  impl->display = wl::ConnectDisplay(display);
  if (!impl->display) return nullptr;
  impl->registry = wl_display_get_registry(impl->display);
  // The listeners keep this raw address; moving the unique_ptr later leaves the state where it is.
  wl_registry_add_listener(impl->registry, &kRegistryListener, impl.get());
  try {
    wl::Roundtrip(impl->display, "the list of globals");
    if (!impl->order) return nullptr;
    wl::Roundtrip(impl->display, "the outputs' order");  // the order comes in answer to the binding
  } catch (const Exception&) {
    return nullptr;
  }
  return std::unique_ptr<KdePrimaryMonitor>(new KdePrimaryMonitor(std::move(impl)));
}

std::optional<Monitor> KdePrimaryMonitor::Primary() {
  // Held through the read as well, since another caller's round trip would rewrite names.
  std::lock_guard<std::mutex> lock(use_);
  try {
    wl::Roundtrip(impl_->display, "the outputs' order");  // an order changed meanwhile has come
  } catch (const Exception&) {
    return std::nullopt;
  }
  if (impl_->names.empty()) return std::nullopt;
  return Monitor{impl_->names.front(), {}};
}

}  // namespace kestrel
