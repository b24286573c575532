// XTestKeyboard: presses Ctrl+Alt+<key> on an X server through XTest, in process, so that a benchmark
// times a shot from the press itself (a whole xdotool process costs milliseconds before it).
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>

namespace kestrel::bench {

class XTestKeyboard {
 public:
  // display: nullptr for $DISPLAY.
  explicit XTestKeyboard(const char* display = nullptr) {
    conn_ = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(conn_)) throw "cannot connect to the X server";
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(conn_);
    ctrl_ = FirstKeycode(syms, 0xffe3);  // Control_L
    alt_ = FirstKeycode(syms, 0xffe9);   // Alt_L
    xcb_key_symbols_free(syms);
    if (ctrl_ == 0 || alt_ == 0) throw "no keycode for Control_L or Alt_L";
  }
  ~XTestKeyboard() { xcb_disconnect(conn_); }
  XTestKeyboard(const XTestKeyboard&) = delete;
  XTestKeyboard& operator=(const XTestKeyboard&) = delete;

  void Chord(xcb_keycode_t key) {
    const xcb_keycode_t down[] = {ctrl_, alt_, key};
    for (xcb_keycode_t k : down) Fake(XCB_KEY_PRESS, k);
    for (int i = 2; i >= 0; --i) Fake(XCB_KEY_RELEASE, down[i]);
    xcb_flush(conn_);
  }
  // Returns once the server has handled everything sent before.
  void Sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

 private:
  static xcb_keycode_t FirstKeycode(xcb_key_symbols_t* syms, xcb_keysym_t sym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, sym);
    const xcb_keycode_t code = codes != nullptr ? codes[0] : 0;
    std::free(codes);
    return code;
  }
  void Fake(std::uint8_t type, xcb_keycode_t key) {
    xcb_test_fake_input(conn_, type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_keycode_t ctrl_ = 0, alt_ = 0;
};

}  // namespace kestrel::bench
