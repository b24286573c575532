/*
 * Opens a second connection by DISPLAY and proves that it reaches the same server by comparing the
 * peer addresses of the two sockets.
 */
#include "platform/x11/own_connection.h"

#include <sys/socket.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace kestrel {
namespace {

// Whether two sockets lead to the same place: the same X server.
bool SamePeer(int a, int b) {
  sockaddr_storage pa{}, pb{};
  socklen_t la = sizeof pa, lb = sizeof pb;
  if (getpeername(a, reinterpret_cast<sockaddr*>(&pa), &la) != 0) return false;
  if (getpeername(b, reinterpret_cast<sockaddr*>(&pb), &lb) != 0) return false;
  return la == lb && std::memcmp(&pa, &pb, la) == 0;
}

}  // namespace

xcb_connection_t* OwnConnectionBeside(xcb_connection_t* connection) {
  const char* display = std::getenv("DISPLAY");
  if (!connection || !display || !*display) return nullptr;
  // xcb_connect gives an object even when it fails, so the error state is asked before the socket
  // is used, and a failed connection is still disconnected below.
  xcb_connection_t* own = xcb_connect(display, nullptr);
  if (!xcb_connection_has_error(own) &&
      SamePeer(xcb_get_file_descriptor(own), xcb_get_file_descriptor(connection)))
    return own;
  xcb_disconnect(own);
  return nullptr;
}

}  // namespace kestrel
