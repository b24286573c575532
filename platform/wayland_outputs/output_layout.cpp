#include "platform/wayland_outputs/output_layout.h"

#include <wayland-client.h>

#include <algorithm>

#include "platform/wayland_outputs/connection.h"
#include "platform/wayland_outputs/outputs.h"

namespace kestrel {

ScreenRect OutputLayout::Bounds() const {
  if (outputs.empty()) return {};
  int left = outputs.front().x, top = outputs.front().y;
  int right = left + outputs.front().width, bottom = top + outputs.front().height;
  for (const ScreenRect& r : outputs) {
    left = std::min(left, r.x);
    top = std::min(top, r.y);
    right = std::max(right, r.x + r.width);
    bottom = std::max(bottom, r.y + r.height);
  }
  return {left, top, right - left, bottom - top};
}

struct wl::LayoutState {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl::Outputs outputs;

  ~LayoutState() {
    outputs.Clear();
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }
};

namespace {

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  static_cast<wl::LayoutState*>(data)->outputs.AddGlobal(registry, name, interface, version);
}
void OnGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
  static_cast<wl::LayoutState*>(data)->outputs.RemoveGlobal(name);
}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

}  // namespace

WaylandOutputLayout::WaylandOutputLayout(std::unique_ptr<wl::LayoutState> state) : impl_(std::move(state)) {}
WaylandOutputLayout::~WaylandOutputLayout() = default;

std::unique_ptr<WaylandOutputLayout> WaylandOutputLayout::Open(const char* display) {
  auto impl = std::make_unique<wl::LayoutState>();
  impl->display = wl::ConnectDisplay(display);
  if (!impl->display) return nullptr;
  impl->registry = wl_display_get_registry(impl->display);
  wl_registry_add_listener(impl->registry, &kRegistryListener, impl.get());
  wl::Roundtrip(impl->display, "the list of globals");
  impl->outputs.Refresh(impl->display);
  return std::unique_ptr<WaylandOutputLayout>(new WaylandOutputLayout(std::move(impl)));
}

OutputLayout WaylandOutputLayout::Layout() {
  impl_->outputs.Refresh(impl_->display);
  OutputLayout layout;
  const wl::Output* primary = impl_->outputs.Primary();
  for (const auto& o : impl_->outputs.List()) {
    if (o.get() == primary) layout.primary = static_cast<int>(layout.outputs.size());
    layout.outputs.push_back(o->Rect());
  }
  return layout;
}

}  // namespace kestrel
