// Small xcb helpers for the X11 tests: a connection of the test's own, filled rectangles on the root
// window and an independent GetImage of it.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrel::test {

class XConnection {
 public:
  explicit XConnection(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), &screenNumber_);
    if (xcb_connection_has_error(conn_)) {
      xcb_disconnect(conn_);
      throw std::runtime_error("cannot connect to " + display);
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screenNumber_; ++i) xcb_screen_next(&it);
    screen_ = it.data;
  }
  ~XConnection() { xcb_disconnect(conn_); }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  xcb_connection_t* get() const { return conn_; }
  int ScreenNumber() const { return screenNumber_; }
  xcb_screen_t* Screen() const { return screen_; }
  xcb_window_t Root() const { return screen_->root; }

  // Fills a rectangle of the root window with a raw pixel value and waits until the server has done it.
  void Fill(int x, int y, int width, int height, std::uint32_t pixel) const {
    const xcb_gcontext_t gc = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc, Root(), XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                            static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(conn_, Root(), gc, 1, &r);
    xcb_free_gc(conn_, gc);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));  // round trip
  }

  // The root window's pixels as GetImage delivers them (ZPixmap, scanline-padded rows).
  struct Image {
    int width = 0, height = 0, depth = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> data;
    const std::uint8_t* Row(int y) const { return data.data() + static_cast<std::size_t>(y) * stride; }
  };
  Image GetImage(int x, int y, int width, int height) const {
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        conn_,
        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, Root(), static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    if (!reply) throw std::runtime_error("GetImage failed");
    Image image;
    image.width = width;
    image.height = height;
    image.depth = reply->depth;
    const std::uint8_t* data = xcb_get_image_data(reply);
    image.data.assign(data, data + xcb_get_image_data_length(reply));
    image.stride = image.data.size() / static_cast<std::size_t>(height);
    std::free(reply);
    return image;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  int screenNumber_ = 0;
  xcb_screen_t* screen_ = nullptr;
};

}  // namespace kestrel::test
