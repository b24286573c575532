// XConnection: a test's own xcb connection to the X server. It paints known content on the root window,
// reads the screen back independently of kestrel, finds top-level windows and holds key grabs.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::test {

using Rgb = std::array<std::uint8_t, 3>;

// Screen pixels as the server stores them: 0x00RRGGBB at depth 24, 5-6-5 words at depth 16.
struct ScreenImage {
  int width = 0, height = 0, depth = 0;
  std::vector<std::uint32_t> pixels;  // top row first

  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // 8 bits a channel; narrower channels widen by repeating their top bits.
  Rgb RgbAt(int x, int y) const;
  friend bool operator==(const ScreenImage& a, const ScreenImage& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
  }
  friend bool operator!=(const ScreenImage& a, const ScreenImage& b) { return !(a == b); }
};

struct TopLevel {
  xcb_window_t id = 0;
  std::string name;
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
  bool overrideRedirect = false;  // placed by its program itself: popups, notifications
};

// True when inner's centre is outer's, to the half pixel that an integer division may drop either way.
bool CentredOn(const TopLevel& inner, const TopLevel& outer);

class XConnection {
 public:
  // Raises std::runtime_error when the server cannot be reached or sends images other than LSBFirst.
  explicit XConnection(const std::string& display);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  xcb_connection_t* get() const { return c_; }
  int ScreenNumber() const { return screenNumber_; }
  xcb_screen_t* Screen() const { return screen_; }
  xcb_window_t Root() const { return screen_->root; }
  int Width() const { return screen_->width_in_pixels; }
  int Height() const { return screen_->height_in_pixels; }
  int Depth() const { return screen_->root_depth; }

  // Makes pattern(x, y) the root window's background, so it stays on screen wherever no window covers it.
  void PaintRootBackground(const std::function<Rgb(int x, int y)>& pattern);
  // Fills a rectangle of the root window with a raw pixel value and waits until the server has done it.
  void Fill(int x, int y, int width, int height, std::uint32_t pixel);

  // A rectangle of the root window as GetImage delivers it: ZPixmap, scanline-padded rows.
  struct Image {
    int width = 0, height = 0, depth = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> data;
    const std::uint8_t* Row(int y) const { return data.data() + static_cast<std::size_t>(y) * stride; }
  };
  // Raises std::runtime_error when the server refuses or the rows are not as its pixmap format says.
  Image GetImage(int x, int y, int width, int height);
  // The same rectangle as pixel values.
  ScreenImage Capture(int x, int y, int width, int height);
  ScreenImage CaptureScreen() { return Capture(0, 0, Width(), Height()); }

  // The root window's children, in stacking order, with their names and root positions.
  std::vector<TopLevel> TopLevels();

  // The outer frame that holds a client window: the root's child it lies in (the window itself when no
  // window manager has framed it), its root position and size with its border. Nothing when it is gone.
  std::optional<TopLevel> FrameOf(xcb_window_t client);
  // The client window of that name among those the window manager manages (_NET_CLIENT_LIST); 0 when
  // there is none.
  xcb_window_t ClientNamed(const std::string& name);
  // The window manager's check window, once a manager runs (_NET_SUPPORTING_WM_CHECK); 0 before.
  xcb_window_t WindowManagerCheck();
  // Moves the pointer to a place on the root window, as the user's mouse would.
  void MovePointer(int x, int y);

  xcb_keycode_t Keycode(xcb_keysym_t keysym);
  // The modifier bit (xcb_mod_mask_t) that a key with this keysym sets; 0 when it sets none.
  std::uint16_t ModifierOf(xcb_keysym_t keysym);
  // The modifier and lock bits the server holds now.
  std::uint16_t ModifierState();
  // A passive grab of key + modifiers on the root window; false when another client holds it.
  bool TryGrabKey(std::uint16_t modifiers, xcb_keycode_t key);
  void UngrabKey(std::uint16_t modifiers, xcb_keycode_t key);

 private:
  std::string Property(xcb_window_t window, xcb_atom_t property);
  xcb_atom_t Atom(const char* name);
  void Sync();

  xcb_connection_t* c_ = nullptr;
  int screenNumber_ = 0;
  xcb_screen_t* screen_ = nullptr;
};

}  // namespace kestrel::test
