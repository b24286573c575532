// RemoteDesktop: keys pressed as a user presses them on a headless GNOME, through mutter's RemoteDesktop
// D-Bus API. One session for the object's life (mutter makes the session's keyboard at its first key,
// so Shift is tapped at the start), stopped at its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace kestrel::test {

// Linux input codes of the keys the tests press.
namespace evdev {
constexpr unsigned kCtrl = 29, kAlt = 56, kShift = 42, kLess = 86 /* the ISO key left of Z */, kF12 = 88, kJ = 36;
}  // namespace evdev

class RemoteDesktop {
 public:
  // Throws std::runtime_error when the session cannot be made.
  explicit RemoteDesktop(const std::string& busAddress);
  ~RemoteDesktop();
  RemoteDesktop(const RemoteDesktop&) = delete;
  RemoteDesktop& operator=(const RemoteDesktop&) = delete;

  // Presses the keys in order and lets them go in reverse.
  void Press(const std::vector<unsigned>& codes);
  // One keysym, down and up (0xff53 Right, 0xff0d Return).
  void Keysym(std::uint32_t keysym);
  // A left click at (x, y) of a screen of this size: the pointer is pushed into the bottom right corner
  // first (motion is relative; the top left corner would open the overview), then moved there.
  void ClickAt(int x, int y, int screenWidth, int screenHeight);

 private:
  void Call(const char* method, const char* signature, ...);
  GDBusConnection* bus_ = nullptr;
  std::string session_;
};

}  // namespace kestrel::test
