// A connection of a benchmark's own to the X server, with the screen it names: what the bare clients
// the benchmarks measure kestrel against start from.
#pragma once

#include <xcb/xcb.h>

#include <stdexcept>

namespace kestrel::bench {

// display: nullptr for $DISPLAY. The caller disconnects the connection.
inline xcb_connection_t* ConnectToScreen(const char* display, xcb_screen_t** screen) {
  int screenNumber = 0;
  xcb_connection_t* conn = xcb_connect(display, &screenNumber);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    throw std::runtime_error("cannot connect to the X server");
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
  *screen = it.data;
  return conn;
}

}  // namespace kestrel::bench
