/*
 * Reports how the compositor's outputs are arranged: each one's rectangle, label and pixel size,
 * and which one counts as primary. Open connects and gathers the first state through registry
 * callbacks that pass each global on to wl::Outputs; Layout then refreshes that state and builds a
 * new OutputLayout from it. The result is a plain value that holds no pointer into the connection,
 * so Bounds and NamePrimary work on it without the compositor.
 */
#include "platform/wayland_outputs/output_layout.h"

#include <wayland-client.h>

#include <algorithm>

#include "platform/wayland_outputs/connection.h"
#include "platform/wayland_outputs/outputs.h"

namespace kestrel {

ScreenRect OutputLayout::Bounds() const {
  if (outputs.empty()) return {};
  const ScreenRect& first = outputs.front().rect;
  // Starts from the first output rather than from zero, so a layout away from the origin isn't
  // stretched to it. Outputs of 1920x1080 at (0,0) and 1280x1024 at (-1280,0) give {-1280, 0,
  // 3200, 1080}.
  int left = first.x, top = first.y;
  int right = left + first.width, bottom = top + first.height;
  for (const LayoutOutput& o : outputs) {
    const ScreenRect& r = o.rect;
    left = std::min(left, r.x);
    top = std::min(top, r.y);
    right = std::max(right, r.x + r.width);
    bottom = std::max(bottom, r.y + r.height);
  }
  return {left, top, right - left, bottom - top};
}

// Tries the name on every output before any position, so a later output with the right name beats
// an earlier one at the right place. An empty name matches nothing, and with no match at all
// primary stays as it was.
void OutputLayout::NamePrimary(const std::optional<Monitor>& named) {
  if (!named) return;
  for (std::size_t i = 0; i < outputs.size(); ++i)
    if (!named->name.empty() && outputs[i].name == named->name) {
      primary = static_cast<int>(i);
      return;
    }
  for (std::size_t i = 0; i < outputs.size(); ++i)
    if (outputs[i].rect.x == named->rect.x && outputs[i].rect.y == named->rect.y) {
      primary = static_cast<int>(i);
      return;
    }
}

struct wl::LayoutState {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl::Outputs outputs;

  ~LayoutState() {
    // Outputs and registry belong to the connection, so they go before the disconnect.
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
    // The size before push_back is the index this output is about to get.
    if (o.get() == primary) layout.primary = static_cast<int>(layout.outputs.size());
    const bool quarter = (o->transform & 1u) != 0;  // turned a quarter, flipped or not
    // Odd transforms swap the mode's sides: a 1920x1080 mode under transform 1 or 5 gives
    // 1080x1920, while 2, a half turn, leaves it alone.
    layout.outputs.push_back({o->Rect(), o->label, quarter ? o->modeHeight : o->modeWidth,
                              quarter ? o->modeWidth : o->modeHeight});
  }
  return layout;
}

}  // namespace kestrel
