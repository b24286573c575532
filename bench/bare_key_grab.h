// BareKeyGrab: the least a hot key's delivery can cost, for the benchmarks to measure kestrel's against:
// a passive grab of a key on the root window over a connection of its own, its press read by
// the thread that blocks on the socket.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <stdexcept>

#include "bench/x_screen_connection.h"

namespace kestrel::bench {

class BareKeyGrab {
 public:
  // display: nullptr for $DISPLAY. The key with any modifiers (and lock lights).
  BareKeyGrab(const char* display, xcb_keycode_t key) : key_(key) {
    xcb_screen_t* screen = nullptr;
    conn_ = ConnectToScreen(display, &screen);
    root_ = screen->root;
    xcb_generic_error_t* error = xcb_request_check(
        conn_, xcb_grab_key_checked(conn_, 0, root_, XCB_MOD_MASK_ANY, key_, XCB_GRAB_MODE_ASYNC,
                                    XCB_GRAB_MODE_ASYNC));
    if (error) {
      std::free(error);
      xcb_disconnect(conn_);
      throw std::runtime_error("another client holds the bare key's grab");
    }
  }
  ~BareKeyGrab() { xcb_disconnect(conn_); }
  BareKeyGrab(const BareKeyGrab&) = delete;
  BareKeyGrab& operator=(const BareKeyGrab&) = delete;

  xcb_keycode_t Key() const { return key_; }
  // Blocks until the key's next press comes; false when the connection broke.
  bool WaitPress() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(conn_)) {
      const bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS &&
                         reinterpret_cast<xcb_key_press_event_t*>(event)->detail == key_;
      std::free(event);
      if (press) return true;
    }
    return false;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  xcb_keycode_t key_;
};

}  // namespace kestrel::bench
