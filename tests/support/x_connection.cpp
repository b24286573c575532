/*
 * Talks to an X server over one xcb connection, to set up a known screen, read it back and ask
 * about windows, keys and modifiers. Painting converts 8-bit colours to the server's pixel layout,
 * and capturing goes the other way, from raw rows to masked pixel values to RGB. Requests that
 * change the screen, the pointer or release a grab end in a round trip, so their effect is in
 * place when the method returns. Window lookups treat a failed reply as a window that has vanished
 * and return nothing, while a failed image read throws. Pixel bytes are copied directly into
 * integers, which needs a little-endian host as well as an LSBFirst server.
 */
#include "tests/support/x_connection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/x11/xcb_reply.h"

namespace kestrel::test {
namespace {

// The reference points into the connection's setup data, so it must not outlive the connection.
const xcb_format_t& PixmapFormat(xcb_connection_t* c, int depth) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) return *it.data;
  throw std::runtime_error("no pixmap format for depth " + std::to_string(depth));
}

// Storage size, which can exceed the depth: a depth 24 pixel commonly takes 32 bits.
int BitsPerPixel(xcb_connection_t* c, int depth) { return PixmapFormat(c, depth).bits_per_pixel; }

// The bytes of one ZPixmap row of width pixels at depth.
std::size_t Stride(xcb_connection_t* c, int depth, int width) {
  const xcb_format_t& f = PixmapFormat(c, depth);
  const std::size_t bits = static_cast<std::size_t>(width) * f.bits_per_pixel;
  // Rounds the row up to whole scanline_pad units. Five 16-bit pixels are 80 bits; with a pad of
  // 32 that makes 3 units, 96 bits, 12 bytes.
  return (bits + f.scanline_pad - 1) / f.scanline_pad * f.scanline_pad / 8;
}

// Packs 5-6-5 at depth 16 and 8-8-8 otherwise. At depth 16 the low bits are lost: (255, 128, 0)
// becomes 0xfc00, which RgbAt reads back as (255, 130, 0).
std::uint32_t NativePixel(int depth, const Rgb& rgb) {
  if (depth == 16) return ((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3);
  return (std::uint32_t{rgb[0]} << 16) | (std::uint32_t{rgb[1]} << 8) | rgb[2];
}

}  // namespace

Rgb ScreenImage::RgbAt(int x, int y) const {
  const std::uint32_t p = At(x, y);
  if (depth == 16) {
    // Repeating the top bits makes full scale stay full scale: a 5-bit 31 becomes 248 | 7 = 255,
    // where a plain shift would stop at 248.
    const unsigned r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
    return {static_cast<std::uint8_t>((r << 3) | (r >> 2)), static_cast<std::uint8_t>((g << 2) | (g >> 4)),
            static_cast<std::uint8_t>((b << 3) | (b >> 2))};
  }
  return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)};
}

// Compares doubled centres so that odd sizes need no fractions. An inner window at 10 with width
// 101 gives 121, an outer one at 0 with width 120 gives 120; the difference of 1 passes, while 3
// would not.
bool CentredOn(const TopLevel& inner, const TopLevel& outer) {
  // Twice the centres, in whole pixels.
  return std::abs((2 * inner.x + inner.width) - (2 * outer.x + outer.width)) <= 2 &&
         std::abs((2 * inner.y + inner.height) - (2 * outer.y + outer.height)) <= 2;
}

XConnection::XConnection(const std::string& display) {
  c_ = xcb_connect(display.c_str(), &screenNumber_);
  // xcb_connect returns an object even when it fails, and the destructor does not run after a
  // throwing constructor, so both error paths disconnect here.
  if (xcb_connection_has_error(c_)) {
    xcb_disconnect(c_);
    throw std::runtime_error("cannot connect to " + display);
  }
  const xcb_setup_t* setup = xcb_get_setup(c_);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    xcb_disconnect(c_);
    throw std::runtime_error("the tests read LSBFirst images only");
  }
  auto it = xcb_setup_roots_iterator(setup);
  // xcb_connect took the screen number from the display name, so ":1.1" steps once to the second
  // root. screen_ points into the setup data and is valid until the disconnect.
  for (int i = 0; i < screenNumber_; ++i) xcb_screen_next(&it);
  screen_ = it.data;
}

XConnection::~XConnection() { xcb_disconnect(c_); }

// The server handles one client's requests in order, so the reply to this cheap query shows that
// the earlier ones have been processed. It does not report their errors.
void XConnection::Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

// Draws the pattern into a pixmap strip by strip, then makes that pixmap the root's background.
// The server repaints exposed root areas from it without help from the test.
void XConnection::PaintRootBackground(const std::function<Rgb(int x, int y)>& pattern) {
  const int w = Width(), h = Height(), depth = Depth();
  const int bytesPerPixel = BitsPerPixel(c_, depth) / 8;
  const std::size_t stride = (static_cast<std::size_t>(w) * bytesPerPixel + 3) & ~std::size_t{3};
  const xcb_pixmap_t pixmap = xcb_generate_id(c_);
  xcb_create_pixmap(c_, depth, pixmap, screen_->root, w, h);
  const xcb_gcontext_t gc = xcb_generate_id(c_);
  xcb_create_gc(c_, gc, pixmap, 0, nullptr);
  // Strips well below the core request limit.
  const int rowsPerStrip = std::max(1, static_cast<int>(200000 / stride));
  std::vector<std::uint8_t> strip;
  for (int top = 0; top < h; top += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, h - top);
    strip.assign(stride * rows, 0);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint32_t p = NativePixel(depth, pattern(x, top + y));
        std::memcpy(&strip[y * stride + x * bytesPerPixel], &p, bytesPerPixel);  // little-endian host
      }
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, w, rows, 0, top, 0, depth,
                  static_cast<std::uint32_t>(strip.size()), strip.data());
  }
  xcb_change_window_attributes(c_, screen_->root, XCB_CW_BACK_PIXMAP, &pixmap);
  // Setting the background alone does not redraw the window; a zero width and height clear to its
  // far edges. The pixmap can be freed afterwards because the server keeps its contents while the
  // window uses them.
  xcb_clear_area(c_, 0, screen_->root, 0, 0, 0, 0);
  xcb_free_gc(c_, gc);
  xcb_free_pixmap(c_, pixmap);
  Sync();
}

void XConnection::Fill(int x, int y, int width, int height, std::uint32_t pixel) {
  const xcb_gcontext_t gc = xcb_generate_id(c_);
  xcb_create_gc(c_, gc, Root(), XCB_GC_FOREGROUND, &pixel);
  const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
  xcb_poly_fill_rectangle(c_, Root(), gc, 1, &r);
  xcb_free_gc(c_, gc);
  Sync();
}

// Coordinates and sizes are narrowed to the protocol's 16 bits, and the rectangle has to lie
// inside the screen or the server refuses it.
XConnection::Image XConnection::GetImage(int x, int y, int width, int height) {
  xcb_generic_error_t* error = nullptr;
  auto reply = OwnReply(xcb_get_image_reply(
      c_,
      xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                    ~0u),
      &error));
  std::free(error);
  if (!reply) throw std::runtime_error("GetImage of the root window failed");
  Image image;
  image.width = width;
  image.height = height;
  image.depth = reply->depth;
  image.stride = Stride(c_, reply->depth, width);
  const std::uint8_t* data = xcb_get_image_data(reply.get());
  image.data.assign(data, data + xcb_get_image_data_length(reply.get()));
  // Row and Capture index by stride, so a reply of another size is rejected before they can read
  // past the data.
  if (image.data.size() != image.stride * static_cast<std::size_t>(height))
    throw std::runtime_error("GetImage gave " + std::to_string(image.data.size()) + " bytes, not " +
                             std::to_string(height) + " rows of " + std::to_string(image.stride));
  return image;
}

ScreenImage XConnection::Capture(int x, int y, int width, int height) {
  const Image raw = GetImage(x, y, width, height);
  ScreenImage image;
  image.width = width;
  image.height = height;
  image.depth = raw.depth;
  const int bytesPerPixel = BitsPerPixel(c_, raw.depth) / 8;
  image.pixels.resize(static_cast<std::size_t>(width) * height);
  // Clears the bits above the depth, whose content is undefined, so that equal colours compare
  // equal: depth 24 gives 0x00ffffff. Depth 32 is apart because shifting a 32-bit value by 32 is
  // undefined.
  const std::uint32_t mask = raw.depth >= 32 ? ~0u : (1u << raw.depth) - 1u;
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col) {
      // Starts at zero because memcpy fills only the low bytes when a pixel is narrower than 4
      // bytes.
      std::uint32_t p = 0;
      std::memcpy(&p, raw.Row(row) + col * bytesPerPixel, bytesPerPixel);  // little-endian host
      image.pixels[static_cast<std::size_t>(row) * width + col] = p & mask;
    }
  return image;
}

xcb_atom_t XConnection::Atom(const char* name) { return InternAtom(c_, name); }

// Reads at most 1024 four-byte units, so text beyond 4096 bytes is cut off. A failed request, an
// unset property and one that is not made of bytes all give an empty string.
std::string XConnection::Property(xcb_window_t window, xcb_atom_t property) {
  auto reply = OwnReply(xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
  if (!reply || reply->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     xcb_get_property_value_length(reply.get()));
}

std::vector<TopLevel> XConnection::TopLevels() {
  std::vector<TopLevel> result;
  auto tree = OwnReply(xcb_query_tree_reply(c_, xcb_query_tree(c_, screen_->root), nullptr));
  if (!tree) return result;
  const xcb_atom_t netWmName = Atom("_NET_WM_NAME");
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    TopLevel top;
    top.id = children[i];
    auto attributes = OwnReply(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, top.id), nullptr));
    auto geometry = OwnReply(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, top.id), nullptr));
    if (!attributes || !geometry) continue;  // gone meanwhile
    top.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    top.overrideRedirect = attributes->override_redirect != 0;
    top.x = geometry->x;
    top.y = geometry->y;
    top.width = geometry->width;
    top.height = geometry->height;
    top.name = Property(top.id, netWmName);
    // Programs that set no UTF-8 _NET_WM_NAME may still have the older WM_NAME.
    if (top.name.empty()) top.name = Property(top.id, XCB_ATOM_WM_NAME);
    result.push_back(top);
  }
  return result;
}

// Climbs from the client through its parents until the next parent is the root. A window destroyed
// on the way makes a query fail and ends the climb with nothing.
std::optional<TopLevel> XConnection::FrameOf(xcb_window_t client) {
  xcb_window_t window = client;
  for (;;) {
    auto tree = OwnReply(xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr));
    if (!tree) return std::nullopt;
    if (tree->parent == tree->root) break;
    window = tree->parent;
  }
  auto attributes = OwnReply(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr));
  auto geometry = OwnReply(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
  if (!attributes || !geometry) return std::nullopt;
  TopLevel frame;
  frame.id = window;
  frame.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  frame.x = geometry->x;
  frame.y = geometry->y;
  // X geometry leaves the border out of the size but places x and y at its outer corner, so only
  // the size needs both borders added: 300 wide with a border of 2 becomes 304.
  frame.width = geometry->width + 2 * geometry->border_width;
  frame.height = geometry->height + 2 * geometry->border_width;
  return frame;
}

xcb_window_t XConnection::ClientNamed(const std::string& name) {
  auto reply = OwnReply(xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, Root(), Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024), nullptr));
  // Window ids are 32-bit items; the value length below is in bytes, hence the division by 4. The
  // first match in list order wins.
  if (!reply || reply->format != 32) return 0;
  const auto* clients = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  const xcb_atom_t netWmName = Atom("_NET_WM_NAME");
  for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i) {
    std::string clientName = Property(clients[i], netWmName);
    if (clientName.empty()) clientName = Property(clients[i], XCB_ATOM_WM_NAME);
    if (clientName == name) return clients[i];
  }
  return 0;
}

xcb_window_t XConnection::WindowManagerCheck() {
  auto reply = OwnReply(xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, Root(), Atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1), nullptr));
  // Exactly one window id must be there before it is read; an unset property has format 0 and ends
  // here too.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) return 0;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

void XConnection::MovePointer(int x, int y) {
  // With no source window the move is unconditional, and the root as destination makes x and y
  // absolute.
  xcb_warp_pointer(c_, XCB_NONE, Root(), 0, 0, 0, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
  Sync();
}

xcb_keycode_t XConnection::Keycode(xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c_);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto map = OwnReply(xcb_get_keyboard_mapping_reply(
      c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
  if (!map) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  // The table has one row of keysyms for each keycode, starting at min_keycode; with a minimum of
  // 8, row 30 is keycode 38. Every column is searched, so a shifted symbol finds its key as well.
  for (int k = 0; k < count; ++k)
    for (int col = 0; col < map->keysyms_per_keycode; ++col)
      if (syms[k * map->keysyms_per_keycode + col] == keysym) return static_cast<xcb_keycode_t>(setup->min_keycode + k);
  return 0;
}

std::uint16_t XConnection::ModifierOf(xcb_keysym_t keysym) {
  const xcb_keycode_t key = Keycode(keysym);
  auto map = OwnReply(xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr));
  // Unused slots of the modifier map hold 0, so a keysym without a key must stop here or it would
  // match one of them.
  if (!map || key == 0) return 0;
  const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(map.get());
  // The rows stand in the order of the mask bits: Shift, Lock, Control, Mod1 to Mod5. A key found
  // in row 6 gives 1 << 6 = 64, which is Mod4.
  for (int mod = 0; mod < 8; ++mod)
    for (int i = 0; i < map->keycodes_per_modifier; ++i)
      if (keys[mod * map->keycodes_per_modifier + i] == key) return static_cast<std::uint16_t>(1u << mod);
  return 0;
}

std::uint16_t XConnection::ModifierState() {
  auto reply = OwnReply(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, screen_->root), nullptr));
  // The low byte holds modifiers and locks; the bits above it are pointer buttons.
  return reply ? static_cast<std::uint16_t>(reply->mask & 0xff) : 0;
}

bool XConnection::TryGrabKey(std::uint16_t modifiers, xcb_keycode_t key) {
  // The checked request waits for the server's verdict, so a refusal is known here instead of
  // arriving later as an event.
  xcb_generic_error_t* error = xcb_request_check(
      c_, xcb_grab_key_checked(c_, 1, screen_->root, modifiers, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  if (error == nullptr) return true;
  const int code = error->error_code;
  std::free(error);
  // Only an access error means that another client has the combination; others, such as a bad
  // keycode, are mistakes in the call and throw.
  if (code != XCB_ACCESS) throw std::runtime_error("GrabKey failed with error " + std::to_string(code));
  return false;
}

void XConnection::UngrabKey(std::uint16_t modifiers, xcb_keycode_t key) {
  xcb_ungrab_key(c_, key, screen_->root, modifiers);
  // Once this returns, another client can take the combination at once.
  Sync();
}

}  // namespace kestrel::test
