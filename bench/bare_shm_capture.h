// ShmCapture: the least a capture of the X server can cost, for the benchmarks to measure kestrel's
// against: one xcb_shm_get_image of the whole root window into a segment made once and kept.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "bench/x_screen_connection.h"

namespace kestrel::bench {

class ShmCapture {
 public:
  // display: nullptr for $DISPLAY.
  explicit ShmCapture(const char* display = nullptr) {
    xcb_screen_t* screen = nullptr;
    conn_ = ConnectToScreen(display, &screen);
    root_ = screen->root;
    width_ = screen->width_in_pixels;
    height_ = screen->height_in_pixels;
    const std::size_t size = static_cast<std::size_t>(width_) * height_ * 4;
    shmId_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmId_ < 0) throw std::runtime_error("shmget failed");
    addr_ = shmat(shmId_, nullptr, 0);
    seg_ = xcb_generate_id(conn_);
    xcb_generic_error_t* e = xcb_request_check(conn_, xcb_shm_attach_checked(conn_, seg_, static_cast<std::uint32_t>(shmId_), 0));
    shmctl(shmId_, IPC_RMID, nullptr);  // goes away once both sides detach
    if (e) {
      std::free(e);
      throw std::runtime_error("the X server cannot attach the segment (no MIT-SHM?)");
    }
  }
  ~ShmCapture() {
    xcb_shm_detach(conn_, seg_);
    xcb_flush(conn_);
    if (addr_ != reinterpret_cast<void*>(-1)) shmdt(addr_);
    xcb_disconnect(conn_);
  }
  ShmCapture(const ShmCapture&) = delete;
  ShmCapture& operator=(const ShmCapture&) = delete;

  bool Capture() {
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
        conn_, xcb_shm_get_image(conn_, root_, 0, 0, width_, height_, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0), nullptr);
    const bool ok = reply != nullptr;
    std::free(reply);
    return ok;
  }
  int Width() const { return width_; }
  int Height() const { return height_; }
  const void* Pixels() const { return addr_; }
  std::uint8_t* Data() { return static_cast<std::uint8_t*>(addr_); }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  std::uint16_t width_ = 0, height_ = 0;
  int shmId_ = -1;
  void* addr_ = reinterpret_cast<void*>(-1);
  xcb_shm_seg_t seg_ = 0;
};

}  // namespace kestrel::bench
