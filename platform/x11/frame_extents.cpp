#include "platform/x11/frame_extents.h"

#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/x11/qt_x11.h"
#include "platform/x11/xcb_reply.h"

namespace kestrel {
namespace {

// A property of 32-bit items; empty when the window or the property is missing or of another type.
std::vector<std::uint32_t> Longs(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  // A window that is gone is no failure here (a manager's stale check window): its error is taken, not
  // left for Qt to report.
  xcb_generic_error_t* error = nullptr;
  auto reply = OwnReply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 4096), &error));
  std::free(error);
  if (!reply || reply->type != type || reply->format != 32) return {};
  const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return {items, items + xcb_get_property_value_length(reply.get()) / 4};
}

// A window manager runs when the root names a check window that names itself (a manager that has ended
// leaves the root's properties behind, not the window), and it answers frame requests when it lists them.
bool ManagerAnswersFrameRequests(xcb_connection_t* c, xcb_window_t root, xcb_atom_t request) {
  const xcb_atom_t check = InternAtom(c, "_NET_SUPPORTING_WM_CHECK");
  const std::vector<std::uint32_t> onRoot = Longs(c, root, check, XCB_ATOM_WINDOW);
  if (onRoot.size() != 1 || Longs(c, onRoot[0], check, XCB_ATOM_WINDOW) != onRoot) return false;
  const std::vector<std::uint32_t> supported = Longs(c, root, InternAtom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
  return std::find(supported.begin(), supported.end(), request) != supported.end();
}

std::optional<QMargins> Extents(xcb_connection_t* c, xcb_window_t window, xcb_atom_t extents) {
  // Left, right, top, bottom.
  const std::vector<std::uint32_t> v = Longs(c, window, extents, XCB_ATOM_CARDINAL);
  if (v.size() != 4) return std::nullopt;
  return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
}

}  // namespace

std::optional<QMargins> WindowManagerFrame(QWidget* window) {
  const QtX11Display display = QtX11();
  xcb_connection_t* c = display.connection;
  if (!c || !window || !window->isWindow()) return std::nullopt;
  auto screen = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < display.screenNumber && screen.rem; ++i) xcb_screen_next(&screen);
  if (!screen.rem) return std::nullopt;
  const xcb_window_t root = screen.data->root;
  const xcb_atom_t request = InternAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
  if (!ManagerAnswersFrameRequests(c, root, request)) return std::nullopt;
  // Without a window manager the native window is left to be made when the window is first shown.
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t extents = InternAtom(c, "_NET_FRAME_EXTENTS");
  if (auto known = Extents(c, id, extents)) return known;

  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id;
  message.type = request;
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c);
  // The manager answers at once by setting the property; Qt's own reader thread takes the events meanwhile.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    if (auto answer = Extents(c, id, extents)) return answer;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace kestrel
