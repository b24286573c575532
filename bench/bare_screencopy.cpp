/*
 * Callback tables through which libwayland hands events to the BareScreencopy passed as user data:
 * the registry one binds globals, the frame one stores a buffer's description and sets the flags
 * that Shot() waits on between dispatches.
 */
#include "bench/bare_screencopy.h"

namespace kestrel::bench {

const wl_registry_listener BareScreencopy::kRegistry = {Global, GlobalRemove};
// Slots follow the protocol's event order. Events without use here still get an empty function,
// because libwayland aborts on a null one.
const wlr::ScreencopyFrameListener BareScreencopy::kFrame = {
    [](void* d, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t w, std::uint32_t h, std::uint32_t stride) {
      Self(d)->format_ = format;
      Self(d)->width_ = w;
      Self(d)->height_ = h;
      Self(d)->stride_ = stride;
      Self(d)->state_.buffer = true;
    },
    [](void*, zwlr_screencopy_frame_v1*, std::uint32_t) {},
    [](void* d, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) { Self(d)->state_.ready = true; },
    [](void* d, zwlr_screencopy_frame_v1*) { Self(d)->state_.failed = true; },
    [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void* d, zwlr_screencopy_frame_v1*) { Self(d)->state_.bufferDone = true; },
};

}  // namespace kestrel::bench
