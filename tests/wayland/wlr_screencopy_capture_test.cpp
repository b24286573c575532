// WlrScreencopyCapture against private headless sway sessions. A picture the test draws is shown with
// swaybg; the bitmap must hold exactly that picture and exactly what grim (an independent screen-copy
// client, read back through PPM) sees at the same moment. Layout changes, resizes, kept buffers and a
// compositor that stops answering or dies are each checked on a live session.
#include "platform/wayland/wlr_screencopy_capture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/bitmap.h"
#include "platform/core/errors.h"
#include "tests/support/sway_layouts.h"
#include "tests/support/sway_session.h"
#include "tests/support/test_pictures.h"

namespace kestrel {
namespace {

using test::RgbImage;
using test::FirstDifference;
using test::MakePicture;
using test::SwaySession;
using test::WritePng;

// The bitmap's pixels read straight from its B,G,R,X rows.
RgbImage FromBitmap(const TBitmap& bitmap) {
  RgbImage out{{}, bitmap.Width(), bitmap.Height(), false, {}};
  if (!bitmap.Format().IsBgrx32()) {
    ADD_FAILURE() << "the capture is not in the B,G,R,X layout";
    return out;
  }
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* s = bitmap.Row(y);
    std::uint8_t* d = out.rgb.data() + static_cast<std::size_t>(y) * out.width * 3;
    for (int x = 0; x < out.width; ++x, s += 4, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  return out;
}

#define EXPECT_SAME_PICTURE(actual, expected) \
  EXPECT_TRUE((actual) == (expected)) << "first difference: " << FirstDifference((actual), (expected))

class SwayTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!SwaySession::Installed())
      GTEST_SKIP() << "sway, swaybg, grim or dbus-daemon is not installed (tools/install-deps.sh test installs them)";
    session = std::make_unique<SwaySession>();
  }

  // Shows the picture on one output and waits until the screen shows it.
  pid_t Show(const RgbImage& picture, const std::string& output) {
    const std::string path = session->FilesDir() + "/made-" + std::to_string(++pictures) + ".png";
    WritePng(path, picture);
    const pid_t pid = session->ShowPicture(path, output);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (session->GrimImage(output) != picture) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "swaybg did not show the picture on " << output << " within 15 s; "
                      << FirstDifference(session->GrimImage(output), picture) << "\n"
                      << session->Logs();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pid;
  }

  // Captures while grim sees the same screen before and after: what the capture saw, and what grim saw.
  std::pair<RgbImage, RgbImage> CaptureBesideGrim(WlrScreencopyCapture& capture, TBitmap& bitmap,
                                                  const std::string& output) {
    RgbImage before, after;
    for (int attempt = 0; attempt < 10; ++attempt) {
      before = session->GrimImage(output);
      capture.CaptureInto(bitmap);
      after = session->GrimImage(output);
      if (before == after) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(before == after) << "the screen kept changing";
    return {FromBitmap(bitmap), after};
  }

  std::unique_ptr<WlrScreencopyCapture> Open() {
    auto capture = WlrScreencopyCapture::Open(session->WaylandDisplay().c_str());
    EXPECT_NE(capture, nullptr) << "no screen copies on " << session->WaylandDisplay();
    return capture;
  }

  std::unique_ptr<SwaySession> session;
  int pictures = 0;
};

void ExpectRect(const ScreenRect& r, const ScreenRect& expected) {
  EXPECT_EQ(r.x, expected.x);
  EXPECT_EQ(r.y, expected.y);
  EXPECT_EQ(r.width, expected.width);
  EXPECT_EQ(r.height, expected.height);
}

TEST_F(SwayTest, CaptureHoldsThePictureShownAsGrimSeesIt) {
  const RgbImage picture = MakePicture(1920, 1080, 1);
  Show(picture, "HEADLESS-1");
  auto capture = Open();
  ASSERT_NE(capture, nullptr);
  ExpectRect(capture->PrimaryRect(), {0, 0, 1920, 1080});

  TBitmap bitmap;
  const auto [captured, grim] = CaptureBesideGrim(*capture, bitmap, "HEADLESS-1");
  EXPECT_EQ(bitmap.Format().depth, 24);
  EXPECT_GE(bitmap.Stride(), 1920u * 4);
  EXPECT_SAME_PICTURE(captured, grim);
  EXPECT_SAME_PICTURE(captured, picture);
}

using LayoutCase = test::SwayLayoutCase;

class SwayLayout : public SwayTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(SwayLayout, CaptureFollowsTheOutputAtTheOrigin) {
  const LayoutCase& c = GetParam();
  auto capture = Open();
  ASSERT_NE(capture, nullptr);
  TBitmap bitmap;
  capture->CaptureInto(bitmap);  // with HEADLESS-1 alone
  EXPECT_EQ(bitmap.Width(), 1920);

  ASSERT_EQ(session->SwayMsg("create_output"), 0);
  ASSERT_EQ(session->SwayMsg("output HEADLESS-2 resolution 1280x720 position 1920 0"), 0);
  ASSERT_EQ(session->SwayMsg(c.layout), 0);
  Show(MakePicture(1920, 1080, 1), "HEADLESS-1");
  Show(MakePicture(1280, 720, 2), "HEADLESS-2");

  ExpectRect(capture->PrimaryRect(), c.primaryRect);
  const auto [captured, grim] = CaptureBesideGrim(*capture, bitmap, c.primary);
  EXPECT_EQ(bitmap.Width(), c.primaryRect.width);
  EXPECT_EQ(bitmap.Height(), c.primaryRect.height);
  EXPECT_SAME_PICTURE(captured, grim);

  // A capture opened on the changed layout agrees.
  auto fresh = Open();
  ASSERT_NE(fresh, nullptr);
  ExpectRect(fresh->PrimaryRect(), c.primaryRect);
}

INSTANTIATE_TEST_SUITE_P(Sway, SwayLayout, testing::ValuesIn(test::kSwayLayouts),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// A turned or mirrored output: the shot is the output as the user sees it, as grim -o gives it, on an
// output beside another one (so a turn that moves the layout shows too).
struct TransformCase {
  const char* name;
  const char* transform;  // sway's word for it
  ScreenRect primaryRect;
};

void PrintTo(const TransformCase& c, std::ostream* os) { *os << c.name; }

const TransformCase kTransforms[] = {
    {"Turned90", "90", {0, 0, 720, 1280}},
    {"Turned180", "180", {0, 0, 1280, 720}},
    {"Turned270", "270", {0, 0, 720, 1280}},
    {"Flipped", "flipped", {0, 0, 1280, 720}},
    {"Flipped90", "flipped-90", {0, 0, 720, 1280}},
    {"Flipped180", "flipped-180", {0, 0, 1280, 720}},
    {"Flipped270", "flipped-270", {0, 0, 720, 1280}},
};

class SwayTransform : public SwayTest, public testing::WithParamInterface<TransformCase> {};

TEST_P(SwayTransform, ShotIsTheOutputUprightAsGrimSeesIt) {
  const TransformCase& c = GetParam();
  ASSERT_EQ(session->SwayMsg("output HEADLESS-1 resolution 1280x720 position 0 0 transform " + std::string(c.transform)),
            0);
  ASSERT_EQ(session->SwayMsg("create_output"), 0);
  ASSERT_EQ(session->SwayMsg("output HEADLESS-2 resolution 640x480 position 1280 0"), 0);
  const int width = c.primaryRect.width, height = c.primaryRect.height;
  const pid_t turned = Show(MakePicture(width, height, 8), "HEADLESS-1");
  Show(MakePicture(640, 480, 9), "HEADLESS-2");
  auto capture = Open();
  ASSERT_NE(capture, nullptr);
  ExpectRect(capture->PrimaryRect(), c.primaryRect);
  TBitmap bitmap;
  const auto [captured, grim] = CaptureBesideGrim(*capture, bitmap, "HEADLESS-1");
  EXPECT_EQ(bitmap.Width(), width);
  EXPECT_EQ(bitmap.Height(), height);
  EXPECT_SAME_PICTURE(captured, grim);

  // Back to normal: the kept buffer serves the upright output again.
  ASSERT_EQ(session->SwayMsg("output HEADLESS-1 transform normal"), 0);
  session->StopPicture(turned);
  Show(MakePicture(1280, 720, 10), "HEADLESS-1");
  const auto [normal, grimNormal] = CaptureBesideGrim(*capture, bitmap, "HEADLESS-1");
  EXPECT_EQ(bitmap.Width(), 1280);
  EXPECT_SAME_PICTURE(normal, grimNormal);
}

INSTANTIATE_TEST_SUITE_P(Sway, SwayTransform, testing::ValuesIn(kTransforms),
                         [](const testing::TestParamInfo<TransformCase>& info) { return std::string(info.param.name); });

TEST_F(SwayTest, NextShotHasTheNewSizeOfAResizedOutput) {
  pid_t shown = Show(MakePicture(1920, 1080, 3), "HEADLESS-1");
  auto capture = Open();
  ASSERT_NE(capture, nullptr);
  TBitmap bitmap;
  capture->CaptureInto(bitmap);
  EXPECT_EQ(bitmap.Width(), 1920);

  for (const auto& [mode, width, height] : {std::tuple{"1280x720", 1280, 720}, std::tuple{"1920x1080", 1920, 1080}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(session->SwayMsg(std::string("output HEADLESS-1 resolution ") + mode), 0);
    const RgbImage picture = MakePicture(width, height, 4);
    session->StopPicture(shown);
    shown = Show(picture, "HEADLESS-1");
    ExpectRect(capture->PrimaryRect(), {0, 0, width, height});
    const auto [captured, grim] = CaptureBesideGrim(*capture, bitmap, "HEADLESS-1");
    EXPECT_EQ(bitmap.Width(), width);
    EXPECT_EQ(bitmap.Height(), height);
    EXPECT_SAME_PICTURE(captured, grim);
    EXPECT_SAME_PICTURE(captured, picture);
  }
}

TEST_F(SwayTest, BufferIsKeptButNeverRewrittenUnderAnotherBitmap) {
  const RgbImage first = MakePicture(1920, 1080, 5), second = MakePicture(1920, 1080, 6),
                 third = MakePicture(1920, 1080, 7);
  const pid_t firstShown = Show(first, "HEADLESS-1");
  auto capture = Open();
  ASSERT_NE(capture, nullptr);

  // Shots of one size into one bitmap land in the same memory.
  TBitmap a, b;
  capture->CaptureInto(a);
  const std::uint8_t* storage = a.Row(0);
  capture->CaptureInto(a);
  EXPECT_EQ(a.Row(0), storage);
  EXPECT_SAME_PICTURE(FromBitmap(a), first);

  // A shot into another bitmap leaves the first one's pixels alone.
  session->StopPicture(firstShown);
  const pid_t secondShown = Show(second, "HEADLESS-1");
  capture->CaptureInto(b);
  EXPECT_NE(b.Row(0), a.Row(0));
  EXPECT_SAME_PICTURE(FromBitmap(a), first);
  EXPECT_SAME_PICTURE(FromBitmap(b), second);

  // And the other way round.
  session->StopPicture(secondShown);
  Show(third, "HEADLESS-1");
  capture->CaptureInto(a);
  EXPECT_SAME_PICTURE(FromBitmap(a), third);
  EXPECT_SAME_PICTURE(FromBitmap(b), second);

  // The bitmaps outlive the capture and its connection.
  capture.reset();
  EXPECT_SAME_PICTURE(FromBitmap(a), third);
  EXPECT_SAME_PICTURE(FromBitmap(b), second);
}

// A compositor that stops answering or goes away: the shot fails with a reason, within a bounded time,
// and the capture object stays safe to use and to destroy.
struct FaultCase {
  const char* name;
  std::function<void(SwaySession&)> fault;
  std::function<void(SwaySession&)> repair;  // before the session ends
  const char* reason;                        // part of the exception's message
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase kFaults[] = {
    {"CompositorKilled", [](SwaySession& s) { s.KillSway(); }, [](SwaySession&) {}, "lost the connection"},
    {"CompositorStopped", [](SwaySession& s) { ASSERT_EQ(kill(s.SwayPid(), SIGSTOP), 0); },
     [](SwaySession& s) { kill(s.SwayPid(), SIGCONT); }, "did not answer"},
};

class SwayFault : public SwayTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(SwayFault, ShotFailsWithAReason) {
  const FaultCase& c = GetParam();
  auto capture = Open();
  ASSERT_NE(capture, nullptr);
  TBitmap bitmap;
  capture->CaptureInto(bitmap);
  const std::uint8_t* before = bitmap.Row(0);

  c.fault(*session);
  try {
    capture->CaptureInto(bitmap);
    ADD_FAILURE() << "the shot succeeded";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
  }
  EXPECT_THROW(capture->PrimaryRect(), Exception);
  // The earlier shot's pixels are still there to be read.
  EXPECT_EQ(bitmap.Row(0), before);
  EXPECT_EQ(bitmap.Row(bitmap.Height() - 1)[3], 0xFF);
  c.repair(*session);
}

INSTANTIATE_TEST_SUITE_P(Sway, SwayFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Where there is nothing to capture from, Open says so with nullptr instead of failing.
TEST(WlrScreencopyOpen, NoDisplayGivesNothing) {
  const char* saved = std::getenv("WAYLAND_DISPLAY");
  const std::string savedValue = saved ? saved : "";
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(WlrScreencopyCapture::Open(), nullptr);
  if (saved) setenv("WAYLAND_DISPLAY", savedValue.c_str(), 1);

  EXPECT_EQ(WlrScreencopyCapture::Open("/nonexistent/kestrel-wayland-0"), nullptr);
  EXPECT_EQ(WlrScreencopyCapture::Open("kestrel-no-such-display"), nullptr);
}

}  // namespace
}  // namespace kestrel
