// FakeCompositor: a Wayland server of the test's own, on a thread, offering wl_shm, one wl_output and
// (unless told otherwise) a screen-copy manager whose frames the test describes: format, size, rows
// bottom-up, refusal, silence. It shows the capture paths that sway never takes (other pixel formats,
// y-inverted rows, older protocol versions, a refused copy, an output that goes away).
#pragma once

#include <cstdint>
#include <string>
#include <thread>

struct wl_display;
struct wl_global;
struct wl_resource;

namespace kestrel::test {

struct FakeFrame {
  std::uint32_t format = 1;  // WL_SHM_FORMAT_XRGB8888
  int width = 61, height = 37;
  bool yInvert = false;
  enum Answer { kCopy, kRefuse, kSilent, kRemoveOutput } answer = kCopy;
};

struct FakeOptions {
  bool screencopy = true;
  std::uint32_t screencopyVersion = 3;
  FakeFrame frame;
};

// The colour the fake compositor puts at (x, y) of the picture (top row 0): R, G, B.
inline void FakePixel(int x, int y, std::uint8_t rgb[3]) {
  rgb[0] = static_cast<std::uint8_t>(x * 4);
  rgb[1] = static_cast<std::uint8_t>(y * 6 + 1);
  rgb[2] = static_cast<std::uint8_t>((x * 3 + y * 5) ^ 0x5A);
}

class FakeCompositor {
 public:
  explicit FakeCompositor(const FakeOptions& options);
  ~FakeCompositor();
  FakeCompositor(const FakeCompositor&) = delete;
  FakeCompositor& operator=(const FakeCompositor&) = delete;

  // The socket's absolute path, for wl_display_connect.
  const std::string& Display() const { return path_; }

  // Called on the server's thread.
  void Capture(wl_resource* manager, std::uint32_t id, wl_resource* output);
  void Copy(wl_resource* frame, wl_resource* buffer);

 private:
  FakeOptions options_;
  std::string dir_, path_;
  wl_display* display_ = nullptr;
  wl_global* output_ = nullptr;
  std::thread thread_;
};

}  // namespace kestrel::test
