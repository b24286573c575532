// The wlroots screen-copy protocol (zwlr_screencopy_manager_v1 / zwlr_screencopy_frame_v1, version 3)
// written out by hand: no Debian package installs its XML for wayland-scanner. The interface tables serve
// the client below and the tests' stand-in compositor alike; the names, argument order and signature
// strings follow the protocol as published, in libwayland's notation (n new_id, i int, u uint, o object,
// a leading digit for the version that brought the message).
#pragma once

#include <wayland-util.h>

#include <cstdint>

struct zwlr_screencopy_manager_v1;
struct zwlr_screencopy_frame_v1;

namespace kestrel::wlr {

extern const wl_interface screencopy_manager_interface;  // "zwlr_screencopy_manager_v1"
extern const wl_interface screencopy_frame_interface;    // "zwlr_screencopy_frame_v1"

constexpr std::uint32_t kScreencopyVersion = 3;

// Request opcodes.
enum : std::uint32_t {
  kManagerCaptureOutput = 0,        // (new_id frame, int overlay_cursor, object wl_output)
  kManagerCaptureOutputRegion = 1,  // (new_id frame, int overlay_cursor, object wl_output, int x, y, w, h)
  kManagerDestroy = 2,
};
enum : std::uint32_t {
  kFrameCopy = 0,  // (object wl_buffer)
  kFrameDestroy = 1,
  kFrameCopyWithDamage = 2,  // since 2
};
// Event opcodes of a frame.
enum : std::uint32_t {
  kFrameBuffer = 0,       // (uint format, uint width, uint height, uint stride)
  kFrameFlags = 1,        // (uint flags)
  kFrameReady = 2,        // (uint tv_sec_hi, uint tv_sec_lo, uint tv_nsec)
  kFrameFailed = 3,       // ()
  kFrameDamage = 4,       // (uint x, uint y, uint width, uint height), since 2
  kFrameLinuxDmabuf = 5,  // (uint format, uint width, uint height), since 3
  kFrameBufferDone = 6,   // (), since 3
};
constexpr std::uint32_t kFrameFlagYInvert = 1;

// A frame's events, in opcode order, as libwayland's client dispatcher calls them.
struct ScreencopyFrameListener {
  void (*buffer)(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format, std::uint32_t width,
                 std::uint32_t height, std::uint32_t stride);
  void (*flags)(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t flags);
  void (*ready)(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t tvSecHi, std::uint32_t tvSecLo,
                std::uint32_t tvNsec);
  void (*failed)(void* data, zwlr_screencopy_frame_v1* frame);
  void (*damage)(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t x, std::uint32_t y,
                 std::uint32_t width, std::uint32_t height);
  void (*linux_dmabuf)(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format, std::uint32_t width,
                       std::uint32_t height);
  void (*buffer_done)(void* data, zwlr_screencopy_frame_v1* frame);
};

}  // namespace kestrel::wlr
