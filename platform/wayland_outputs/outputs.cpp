/*
 * Binds the compositor's outputs from registry globals and gathers what their events say into
 * Output records. AddGlobal attaches the listeners, whose callbacks write straight into the Output
 * passed as their data pointer. Those events arrive only while the connection is dispatched, so
 * Refresh has to run before Rect or Primary can give current answers. RemoveGlobal and Clear drop
 * the records, and each record's destructor gives back its own proxies.
 */
#include "platform/wayland_outputs/outputs.h"

#include "xdg-output-unstable-v1-client-protocol.h"

#include <algorithm>

#include "platform/core/primary_monitor.h"
#include "platform/wayland_outputs/connection.h"

namespace kestrel::wl {
namespace {

void OnGeometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                const char*, const char*, std::int32_t transform) {
  static_cast<Output*>(data)->transform = static_cast<std::uint32_t>(transform);
}
void OnMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
  // An output may announce several modes; only the one flagged current may set the size.
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* o = static_cast<Output*>(data);
  o->modeWidth = width;
  o->modeHeight = height;
}
void OnOutputDone(void*, wl_output*) {}
void OnScale(void*, wl_output*, std::int32_t) {}
void OnOutputName(void* data, wl_output*, const char* name) { static_cast<Output*>(data)->label = name; }
void OnDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {OnGeometry, OnMode, OnOutputDone, OnScale, OnOutputName, OnDescription};

void OnLogicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* o = static_cast<Output*>(data);
  o->x = x;
  o->y = y;
  o->placed = true;
}
void OnLogicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* o = static_cast<Output*>(data);
  o->width = width;
  o->height = height;
}
void OnXdgDone(void*, zxdg_output_v1*) {}
void OnXdgName(void* data, zxdg_output_v1*, const char* name) { static_cast<Output*>(data)->label = name; }
void OnXdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener = {OnLogicalPosition, OnLogicalSize, OnXdgDone, OnXdgName,
                                                    OnXdgDescription};

}  // namespace

Output::~Output() {
  // The xdg object was made from this wl_output, so it goes first.
  if (xdg) zxdg_output_v1_destroy(xdg);
  if (!output) return;
  // The release request exists only from this interface version on; an older binding can only drop
  // its proxy on the client side.
  if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
    wl_output_release(output);
  else
    wl_output_destroy(output);
}

ScreenRect Output::Rect() const {
  if (placed) return {x, y, width, height};
  return {0, 0, modeWidth, modeHeight};
}

bool Outputs::AddGlobal(wl_registry* registry, std::uint32_t name, const std::string& interface,
                        std::uint32_t version) {
  if (interface == zxdg_output_manager_v1_interface.name) {
    if (xdgManager_) return true;
    xdgManager_ = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
    xdgManagerName_ = name;
    // Globals come in any order: outputs bound before the manager get their xdg object here, later
    // ones through the WatchLayout call below.
    for (auto& o : outputs_) WatchLayout(*o);
    return true;
  }
  if (interface != wl_output_interface.name) return false;
  auto o = std::make_unique<Output>();
  o->name = name;
  o->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
  // The listener keeps this raw address. The Output lives on the heap, so growth of outputs_ moves
  // only the owning pointer and the address stays valid.
  wl_output_add_listener(o->output, &kOutputListener, o.get());
  WatchLayout(*o);
  outputs_.push_back(std::move(o));
  ++bound_;
  return true;
}

void Outputs::WatchLayout(Output& o) {
  if (!xdgManager_ || o.xdg) return;
  o.xdg = zxdg_output_manager_v1_get_xdg_output(xdgManager_, o.output);
  zxdg_output_v1_add_listener(o.xdg, &kXdgOutputListener, &o);
}

bool Outputs::RemoveGlobal(std::uint32_t name) {
  auto gone = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o->name == name; });
  if (gone != outputs_.end()) {
    outputs_.erase(gone);
    return true;
  }
  if (!xdgManager_ || name != xdgManagerName_) return false;
  for (auto& o : outputs_) {
    if (o->xdg) zxdg_output_v1_destroy(o->xdg);
    // Null lets WatchLayout attach again if another manager is announced, and keeps the destructor
    // from destroying the object twice.
    o->xdg = nullptr;
  }
  zxdg_output_manager_v1_destroy(xdgManager_);
  xdgManager_ = nullptr;
  return true;
}

void Outputs::Refresh(wl_display* display) {
  for (int i = 0; i < 3; ++i) {
    // bound_ only counts up, so an output replaced within one round trip still shows. If the first
    // pass binds one output, bound_ goes from 0 to 1 and a second pass collects its events; with
    // bound_ still 1, the loop ends. Three passes are the limit.
    const unsigned before = bound_;
    Roundtrip(display, "the outputs");
    if (bound_ == before) return;
  }
}

Output* Outputs::Primary() {
  // After Refresh every output's place is known, or (without xdg-output) none is and all sit at (0,0).
  std::vector<ScreenRect> rects;
  // rects keeps the order of outputs_, so the index found is valid for both.
  for (const auto& o : outputs_) rects.push_back(o->Rect());
  const std::optional<std::size_t> i = IndexAtOriginOrFirst(rects);
  return i ? outputs_[*i].get() : nullptr;
}

void Outputs::Clear() {
  outputs_.clear();
  if (xdgManager_) zxdg_output_manager_v1_destroy(xdgManager_);
  xdgManager_ = nullptr;
}

}  // namespace kestrel::wl
