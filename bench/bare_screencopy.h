// BareScreencopy: the least a wlr-screencopy client does per shot (capture_output, copy into one kept
// wl_shm buffer, wait for ready), the limit kestrel's screen-copy capture is measured against.
#pragma once

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/wayland/screencopy_protocol.h"

namespace kestrel::bench {

// The least a screen-copy client does per shot: capture_output, copy into the same buffer, wait for ready.
class BareScreencopy {
 public:
  // display: a socket name or absolute path; nullptr: $WAYLAND_DISPLAY.
  explicit BareScreencopy(const char* display = nullptr) {
    display_ = wl_display_connect(display);
    if (!display_) throw std::runtime_error("no Wayland display");
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistry, this);
    // The registry announces its globals as events, so Global() runs inside this roundtrip; before
    // it the three pointers checked next are still null.
    wl_display_roundtrip(display_);
    if (!shm_ || !output_ || !manager_) throw std::runtime_error("no wl_shm, wl_output or screen copies");
    Shot();  // learns the buffer's size and makes it
  }
  // Objects go before the connection they belong to: each proxy needs a live display, so the
  // disconnect comes last.
  ~BareScreencopy() {
    if (buffer_) wl_buffer_destroy(buffer_);
    if (pixels_) munmap(pixels_, size_);
    if (manager_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
    if (output_) wl_output_destroy(output_);
    if (shm_) wl_shm_destroy(shm_);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
  }
  BareScreencopy(const BareScreencopy&) = delete;
  BareScreencopy& operator=(const BareScreencopy&) = delete;

  // One blocking capture: ask for a frame, wait for its buffer description, request the copy, wait
  // for ready or failed. Throws when the compositor reports failure.
  void Shot() {
    auto* manager = reinterpret_cast<wl_proxy*>(manager_);
    // The nullptr stands for the new frame's id, which libwayland fills in; the 0 after it leaves
    // the cursor out of the picture.
    auto* frame = wl_proxy_marshal_flags(manager, wlr::kManagerCaptureOutput, &wlr::screencopy_frame_interface,
                                         wl_proxy_get_version(manager), 0, nullptr, 0, output_);
    // Flags left from the previous shot would end both waits at once. Resetting here loses
    // nothing, as events are delivered only by the dispatch calls below.
    state_ = {};
    wl_proxy_add_listener(frame, reinterpret_cast<void (**)(void)>(const_cast<wlr::ScreencopyFrameListener*>(&kFrame)),
                          this);
    // From version 3 a frame may describe several buffer kinds and closes the list with
    // buffer_done; older versions send just the buffer event, so waiting for buffer_done there
    // would never end.
    const bool v3 = wl_proxy_get_version(frame) >= 3;
    while (!state_.failed && !(v3 ? state_.bufferDone : state_.buffer)) wl_display_dispatch(display_);
    if (!state_.failed) {
      // Made on the first shot and kept, so later shots measure the copy without allocation or
      // mapping.
      if (!buffer_) MakeBuffer();
      wl_proxy_marshal_flags(frame, wlr::kFrameCopy, nullptr, wl_proxy_get_version(frame), 0, buffer_);
      while (!state_.failed && !state_.ready) wl_display_dispatch(display_);
    }
    // Sends the destroy request and frees the proxy in one call. It comes before the throw so that
    // a failed shot does not leak its frame.
    wl_proxy_marshal_flags(frame, wlr::kFrameDestroy, nullptr, wl_proxy_get_version(frame), WL_MARSHAL_FLAG_DESTROY);
    if (state_.failed) throw std::runtime_error("the compositor refused the copy");
  }
  int Width() const { return static_cast<int>(width_); }
  int Height() const { return static_cast<int>(height_); }
  // The shared mapping itself, not a copy: the next Shot() overwrites it, and it is unmapped with
  // this object.
  const void* Pixels() const { return pixels_; }

 private:
  // Progress of the current frame, set by the kFrame callbacks.
  struct State {
    bool buffer = false, bufferDone = false, ready = false, failed = false;
  };

  // Needs the sizes and format from the frame's buffer event, so Shot() calls it only after the
  // first wait.
  void MakeBuffer() {
    // Stride is bytes per row, padding included: 7680 by 1080 rows gives 8294400 bytes. Widening
    // first keeps the product out of 32-bit arithmetic.
    size_ = std::size_t{stride_} * height_;
    const int fd = memfd_create("bench-screencopy", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size_)) != 0) throw std::runtime_error("memfd failed");
    pixels_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(size_));
    buffer_ = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(width_), static_cast<std::int32_t>(height_),
                                        static_cast<std::int32_t>(stride_), format_);
    // The buffer keeps the pool's memory alive, and the mapping outlasts the descriptor, so
    // neither handle is needed further.
    wl_shm_pool_destroy(pool);
    close(fd);
  }

  static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* self = static_cast<BareScreencopy*>(data);
    const std::string i = interface;
    // The null checks keep the first global of each kind: with two monitors, the output announced
    // first is the one captured.
    if (i == wl_shm_interface.name && !self->shm_) {
      self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (i == wl_output_interface.name && !self->output_) {
      self->output_ = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
    } else if (i == wlr::screencopy_manager_interface.name && !self->manager_) {
      // Binding above the version the compositor announced is a protocol error, and above
      // kScreencopyVersion events could arrive that kFrame has no slot for; hence the lower of the
      // two.
      self->manager_ = static_cast<zwlr_screencopy_manager_v1*>(
          wl_registry_bind(registry, name, &wlr::screencopy_manager_interface, std::min(version, wlr::kScreencopyVersion)));
    }
  }
  static void GlobalRemove(void*, wl_registry*, std::uint32_t) {}
  static const wl_registry_listener kRegistry;

  static BareScreencopy* Self(void* data) { return static_cast<BareScreencopy*>(data); }
  static const wlr::ScreencopyFrameListener kFrame;

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_output* output_ = nullptr;
  zwlr_screencopy_manager_v1* manager_ = nullptr;
  wl_buffer* buffer_ = nullptr;
  void* pixels_ = nullptr;
  std::size_t size_ = 0;
  std::uint32_t format_ = 0, width_ = 0, height_ = 0, stride_ = 0;
  State state_;
};

}  // namespace kestrel::bench
