// WlrScreencopyCapture against the test's own compositor (fake_compositor.h), for what sway does not
// show: pixel formats other than XRGB8888, rows delivered bottom-up, protocol versions 1 and 2, and a
// compositor that refuses, stays silent, loses the output or offers no screen copies at all.
#include <gtest/gtest.h>

#include <wayland-client-protocol.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/bitmap.h"
#include "platform/core/errors.h"
#include "platform/wayland/wlr_screencopy_capture.h"
#include "tests/wayland/fake_compositor.h"

namespace kestrel {
namespace {

using test::FakeCompositor;
using test::FakeFrame;
using test::FakeOptions;

// One way of delivering the same picture; the expected pixels do not depend on the case.
struct FrameCase {
  const char* name;
  std::uint32_t version;
  std::uint32_t format;
  bool yInvert;
};

// gtest finds this by argument type and prints the name in place of the struct's bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// The 10-bit formats carry each 8-bit colour shifted left by two, so it must come back without
// loss. The inverted rows are tried with two channel orders, to cover flipping and reordering
// together. Versions 1 and 2 get no buffer_done event, so a capture that waited for it would fail
// there.
const FrameCase kFrames[] = {
    {"Xrgb8888", 3, WL_SHM_FORMAT_XRGB8888, false},
    {"Argb8888", 3, WL_SHM_FORMAT_ARGB8888, false},
    {"Xbgr8888", 3, WL_SHM_FORMAT_XBGR8888, false},
    {"Abgr8888", 3, WL_SHM_FORMAT_ABGR8888, false},
    {"Rgbx8888", 3, WL_SHM_FORMAT_RGBX8888, false},
    {"Bgrx8888", 3, WL_SHM_FORMAT_BGRX8888, false},
    {"Xrgb2101010", 3, WL_SHM_FORMAT_XRGB2101010, false},
    {"Xbgr2101010", 3, WL_SHM_FORMAT_XBGR2101010, false},
    {"YInverted", 3, WL_SHM_FORMAT_XRGB8888, true},
    {"YInvertedXbgr8888", 3, WL_SHM_FORMAT_XBGR8888, true},
    {"Version1", 1, WL_SHM_FORMAT_XRGB8888, false},
    {"Version2", 2, WL_SHM_FORMAT_XRGB8888, false},
};

class FakeFrames : public testing::TestWithParam<FrameCase> {};

// Every pixel, turned into 24-bit BGR by the bitmap's own conversion, is the colour the compositor meant,
// with the picture's top row first; two shots in a row give the same.
TEST_P(FakeFrames, ColoursAndRowOrderSurviveTheFormat) {
  const FrameCase& c = GetParam();
  FakeOptions options;
  options.screencopyVersion = c.version;
  options.frame.format = c.format;
  options.frame.yInvert = c.yInvert;
  // Declared before the capture, so it is destroyed after it and the client disconnects from a
  // running server.
  FakeCompositor compositor(options);
  auto capture = WlrScreencopyCapture::Open(compositor.Display().c_str());
  ASSERT_NE(capture, nullptr);
  const int w = options.frame.width, h = options.frame.height;
  const ScreenRect r = capture->PrimaryRect();
  EXPECT_EQ(r.width, w);
  EXPECT_EQ(r.height, h);

  TBitmap bitmap;
  // The second shot goes into a bitmap that already holds one, so reusing it must not disturb the
  // size, the colours or the row order.
  for (int shot = 0; shot < 2; ++shot) {
    capture->CaptureInto(bitmap);
    ASSERT_EQ(bitmap.Width(), w);
    ASSERT_EQ(bitmap.Height(), h);
    ASSERT_EQ(bitmap.BitsPerPixel(), 32);
    // DIB rows are padded to a multiple of four bytes: 61 pixels take 183 bytes, so the stride is
    // 184.
    const std::size_t stride = TBitmap::DibStride(w, 24);
    std::vector<std::uint8_t> dib(stride * static_cast<std::size_t>(h));
    bitmap.GetDIBits(24, dib.data(), nullptr);
    // Stops after five wrong pixels; a swapped channel would otherwise report nearly the whole
    // picture.
    int wrong = 0;
    for (int y = 0; y < h && wrong < 5; ++y) {
      for (int x = 0; x < w && wrong < 5; ++x) {
        std::uint8_t rgb[3];
        test::FakePixel(x, y, rgb);
        // The DIB is bottom-up, so the picture's row y sits at h - 1 - y. Pixel (10,2) of the
        // 61x37 picture starts at 34 * 184 + 30 = 6286 and reads 114, 13, 40: blue, green, red of
        // the colour (40, 13, 114).
        const std::uint8_t* bgr = dib.data() + static_cast<std::size_t>(h - 1 - y) * stride + static_cast<std::size_t>(x) * 3;
        if (bgr[2] != rgb[0] || bgr[1] != rgb[1] || bgr[0] != rgb[2]) {
          ++wrong;
          ADD_FAILURE() << "shot " << shot << ", pixel (" << x << "," << y << ")";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fake, FakeFrames, testing::ValuesIn(kFrames),
                         [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// A shot that must fail, and the words that tell its cause from the others.
struct RefusalCase {
  const char* name;
  FakeFrame::Answer answer;
  std::uint32_t format;
  const char* reason;  // part of the exception's message
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// In SixteenBitFormat the compositor is willing to copy; it is the capture that turns down the
// announced format, named by its four-character code RG16. NoAnswer lasts as long as the capture's
// own time limit.
const RefusalCase kRefusals[] = {
    {"Refused", FakeFrame::kRefuse, WL_SHM_FORMAT_XRGB8888, "refused to copy the output"},
    {"OutputRemoved", FakeFrame::kRemoveOutput, WL_SHM_FORMAT_XRGB8888, "is gone"},
    {"SixteenBitFormat", FakeFrame::kCopy, WL_SHM_FORMAT_RGB565, "unsupported pixel format RG16"},
    {"NoAnswer", FakeFrame::kSilent, WL_SHM_FORMAT_XRGB8888, "did not answer"},
};

class FakeRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(FakeRefusals, ShotFailsWithTheReason) {
  const RefusalCase& c = GetParam();
  FakeOptions options;
  options.frame.answer = c.answer;
  options.frame.format = c.format;
  FakeCompositor compositor(options);
  auto capture = WlrScreencopyCapture::Open(compositor.Display().c_str());
  // Open must succeed in all these cases, since the fake misbehaves only once a frame is
  // requested.
  ASSERT_NE(capture, nullptr);
  TBitmap bitmap;
  try {
    capture->CaptureInto(bitmap);
    FAIL() << "the shot succeeded";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
  }
  // A failed first shot must leave the bitmap empty, not sized or partly filled.
  EXPECT_TRUE(bitmap.Empty());
}

INSTANTIATE_TEST_SUITE_P(Fake, FakeRefusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(FakeOutputs, LastOutputGoneLeavesNothingToCapture) {
  FakeOptions options;
  options.frame.answer = FakeFrame::kRemoveOutput;
  FakeCompositor compositor(options);
  auto capture = WlrScreencopyCapture::Open(compositor.Display().c_str());
  ASSERT_NE(capture, nullptr);
  TBitmap bitmap;
  // This shot itself sets off the removal: the fake drops its one output when asked for a frame.
  EXPECT_THROW(capture->CaptureInto(bitmap), Exception);
  // With no output left, PrimaryRect reports an empty rectangle and does not throw.
  const ScreenRect r = capture->PrimaryRect();
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(r.height, 0);
  try {
    // The second shot fails for a different reason than the first: there is no output to ask for,
    // rather than one lost midway.
    capture->CaptureInto(bitmap);
    FAIL() << "a shot without an output succeeded";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("no output"), std::string::npos) << e.what();
  }
}

TEST(FakeOpen, CompositorWithoutScreenCopiesGivesNothing) {
  FakeOptions options;
  options.screencopy = false;
  FakeCompositor compositor(options);
  // A compositor that answers but lacks the manager is an expected situation, so the result is
  // nullptr and not an exception.
  EXPECT_EQ(WlrScreencopyCapture::Open(compositor.Display().c_str()), nullptr);
}

// A socket that takes the connection and never speaks: Open gives up instead of waiting for ever.
TEST(FakeOpen, SilentSocketRaisesInsteadOfHanging) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::string dir = testing::TempDir() + "kestrel-silent-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/wayland-silent";
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing ever calls accept. The kernel still completes the client's connect and holds it in the
  // backlog, so Open gets past connecting and waits for a reply.
  ASSERT_EQ(listen(fd, 4), 0);
  try {
    WlrScreencopyCapture::Open(path.c_str());
    ADD_FAILURE() << "Open succeeded on a silent socket";
  } catch (const Exception& e) {
    // The message matters: a connection failure would also raise or return early, but would not
    // show that the time limit works.
    EXPECT_NE(std::string(e.what()).find("did not answer"), std::string::npos) << e.what();
  }
  // Closed only after Open has given up; closing sooner would break the connection and test a lost
  // server instead of a silent one.
  close(fd);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrel
