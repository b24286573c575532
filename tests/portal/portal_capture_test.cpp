// PortalScreenCapture against the real screenshot portal (xdg-desktop-portal with its wlroots and GTK
// backends) inside a private headless sway session. The capture runs in a child process of the session's
// user (portal_client.h); every shot is compared with grim's picture of the same output and with the
// picture swaybg shows, and the portal's picture file must be gone after every shot that named one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/bitmap.h"
#include "platform/core/errors.h"
#include "platform/desktop/desktop.h"
#include "platform/portal/portal_screen_capture.h"
#include "platform/wayland/wlr_screencopy_capture.h"
#include "tests/portal/portal_client.h"
#include "tests/support/held_process.h"
#include "tests/support/portal_session.h"
#include "tests/support/sway_layouts.h"
#include "tests/support/sway_session.h"
#include "tests/support/test_pictures.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::ClientShot;
using test::PortalClient;
using test::PortalParts;
using test::PortalSession;
using test::RgbImage;
using test::FirstDifference;
using test::MakePicture;
using test::SwaySession;
using test::WritePng;

#define EXPECT_SAME_PICTURE(actual, expected) \
  EXPECT_TRUE((actual) == (expected)) << "first difference: " << FirstDifference((actual), (expected))

void ExpectRect(const ScreenRect& r, const ScreenRect& expected) {
  EXPECT_EQ(r.x, expected.x);
  EXPECT_EQ(r.y, expected.y);
  EXPECT_EQ(r.width, expected.width);
  EXPECT_EQ(r.height, expected.height);
}

bool PictureFileExists() {
  struct stat st {};
  return lstat(PortalSession::kPictureFile, &st) == 0;
}

// A sway session; each test starts the portal parts it needs.
class PortalTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!SwaySession::Installed() || !PortalSession::Installed())
      GTEST_SKIP() << "sway, grim, pipewire or the portal packages are not installed (tools/install-deps.sh test)";
    sway = std::make_unique<SwaySession>();
  }
  void TearDown() override {
    if (HasFailure() && sway) std::cerr << sway->Logs();
    portal.reset();
    sway.reset();
  }

  void StartPortal(const PortalParts& parts = {}) { portal = std::make_unique<PortalSession>(*sway, parts); }

  PortalCaptureOptions Options(int answerMilliseconds = 5000) const {
    PortalCaptureOptions options;
    options.busAddress = portal->BusAddress();
    options.waylandDisplay = sway->WaylandDisplay();
    options.answerMilliseconds = answerMilliseconds;
    return options;
  }

  // Shows the picture on one output and waits until grim sees it there.
  void Show(const RgbImage& picture, const std::string& output) {
    const std::string path = sway->FilesDir() + "/made-" + std::to_string(++pictures) + ".png";
    WritePng(path, picture);
    sway->ShowPicture(path, output);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (sway->GrimImage(output) != picture) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "swaybg did not show the picture on " << output << " within 15 s";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // A shot that must work: it holds what grim sees on the output, and leaves no picture file behind.
  ClientShot ExpectShotOf(PortalClient& client, const std::string& output) {
    ClientShot shot = client.Shot();
    EXPECT_EQ(shot.error, "");
    EXPECT_TRUE(shot.bgrx) << "the bitmap is not in the B,G,R,X layout";
    EXPECT_SAME_PICTURE(shot.image, sway->GrimImage(output));
    EXPECT_FALSE(PictureFileExists()) << "the portal's " << PortalSession::kPictureFile << " was left behind";
    return shot;
  }

  std::unique_ptr<SwaySession> sway;
  std::unique_ptr<PortalSession> portal;
  int pictures = 0;
};

TEST_F(PortalTest, ShotHoldsThePrimaryOutputAsGrimSeesItAndRemovesThePortalsFile) {
  StartPortal();
  const RgbImage picture = MakePicture(1920, 1080, 1);
  Show(picture, "HEADLESS-1");
  PortalClient client(*sway, Options());
  ASSERT_EQ(client.OpenFailure(), "");
  ExpectRect(client.PrimaryRect(), {0, 0, 1920, 1080});
  // The second shot reuses the bitmap and meets the portal's file name again.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("shot " + std::to_string(i + 1));
    EXPECT_SAME_PICTURE(ExpectShotOf(client, "HEADLESS-1").image, picture);
  }
}

// The portal's picture covers the whole layout: the capture must cut out the output at (0,0), else the
// first one, wherever the layout's corner is.
using LayoutCase = test::SwayLayoutCase;

class PortalLayout : public PortalTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(PortalLayout, ShotIsThePrimaryOutputCutFromTheWholeLayout) {
  const LayoutCase& c = GetParam();
  ASSERT_EQ(sway->SwayMsg("create_output"), 0);
  ASSERT_EQ(sway->SwayMsg("output HEADLESS-2 resolution 1280x720 position 1920 0"), 0);
  ASSERT_EQ(sway->SwayMsg(c.layout), 0);
  StartPortal();
  const RgbImage first = MakePicture(1920, 1080, 1), second = MakePicture(1280, 720, 2);
  Show(first, "HEADLESS-1");
  Show(second, "HEADLESS-2");

  PortalClient client(*sway, Options());
  ASSERT_EQ(client.OpenFailure(), "");
  ExpectRect(client.PrimaryRect(), c.primaryRect);
  const ClientShot shot = ExpectShotOf(client, c.primary);
  EXPECT_SAME_PICTURE(shot.image, std::string(c.primary) == "HEADLESS-1" ? first : second);
}

INSTANTIATE_TEST_SUITE_P(Sway, PortalLayout, testing::ValuesIn(test::kSwayLayouts),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(PortalTest, RefusedShotSaysWhyLeavesTheForeignFileAndTheNextShotWorks) {
  if (geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
  StartPortal();
  Show(MakePicture(1920, 1080, 3), "HEADLESS-1");
  PortalClient client(*sway, Options());
  ASSERT_EQ(client.OpenFailure(), "");

  // Another user's picture where the wlroots backend writes its own: the session's user cannot replace it.
  { std::ofstream(PortalSession::kPictureFile) << "not the portal's"; }
  ASSERT_EQ(chmod(PortalSession::kPictureFile, 0644), 0);
  struct Remove {
    ~Remove() { unlink(PortalSession::kPictureFile); }
  } remove;
  const ClientShot refused = client.Shot();
  EXPECT_NE(refused.error.find("the desktop refused the screenshot (portal response 2)"), std::string::npos)
      << refused.error;
  std::ifstream foreign(PortalSession::kPictureFile);
  std::string text((std::istreambuf_iterator<char>(foreign)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "not the portal's") << "a file the portal did not name for the shot must stay as it was";

  ASSERT_EQ(unlink(PortalSession::kPictureFile), 0);
  ExpectShotOf(client, "HEADLESS-1");
}

TEST_F(PortalTest, UnansweredShotFailsAfterItsBoundAndTheNextShotWorks) {
  StartPortal();
  Show(MakePicture(1920, 1080, 4), "HEADLESS-1");
  PortalClient client(*sway, Options(1500));
  ASSERT_EQ(client.OpenFailure(), "");
  ExpectShotOf(client, "HEADLESS-1");

  // A backend that hangs: the frontend waits for it, and so would kestrel's window without a bound.
  test::HeldProcess backend(portal->WlrBackendPid());
  ASSERT_TRUE(backend.Held());
  const ClientShot unanswered = client.Shot();
  EXPECT_NE(unanswered.error.find("the desktop's screenshot portal did not answer within 2 s"), std::string::npos)
      << unanswered.error;
  ASSERT_TRUE(backend.Continue());

  // The late answer to the abandoned request is not taken for the next shot's.
  ExpectShotOf(client, "HEADLESS-1");
}

// The portal leaving the bus mid-shot (it crashed, or the session restarts it) ends the shot with that
// reason, not after the shot's bound; and the portal's answer is not waited for again.
TEST_F(PortalTest, ThePortalLeavingMidShotEndsTheShotWithTheReason) {
  StartPortal();
  Show(MakePicture(1920, 1080, 5), "HEADLESS-1");
  PortalClient client(*sway, Options(30000));
  ASSERT_EQ(client.OpenFailure(), "");
  // The backend hangs, so the frontend holds the shot's request when it goes.
  test::HeldProcess backend(portal->WlrBackendPid());
  ASSERT_TRUE(backend.Held());
  std::thread leave([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string nodes;
    // The request is there once the frontend lists a caller under its requests.
    while (std::chrono::steady_clock::now() < deadline &&
           (portal->BusSend("--dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop/request "
                            "org.freedesktop.DBus.Introspectable.Introspect",
                            &nodes) != 0 ||
            nodes.find("<node name=") == std::string::npos))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(portal->FrontendPid(), SIGTERM);
  });
  const ClientShot shot = client.Shot();
  leave.join();
  EXPECT_NE(shot.error.find("Screen capture: the desktop's screenshot portal stopped before it answered"),
            std::string::npos)
      << shot.error;
}

// Buses where nothing offers screenshots: Open says so instead of giving a capture that always fails.
struct MissingCase {
  const char* name;
  PortalParts parts;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

const MissingCase kMissing[] = {
    {"NothingOnTheBus", {false, false, false}},
    {"BackendsWithoutTheFrontend", {false, true, true}},
};

class PortalMissing : public PortalTest, public testing::WithParamInterface<MissingCase> {};

TEST_P(PortalMissing, OpenGivesNoCaptureAndSaysWhy) {
  StartPortal(GetParam().parts);
  PortalClient client(*sway, Options());
  EXPECT_NE(client.OpenFailure().find("the session bus offers no screenshot portal (org.freedesktop.portal.Screenshot)"),
            std::string::npos)
      << client.OpenFailure();
}

// The frontend offers Screenshot as soon as a backend implements Access, whether or not one takes
// screenshots: that shows only in the answer to a shot, which must then say why.
TEST_F(PortalTest, FrontendWithoutAScreenshotBackendRefusesEveryShot) {
  StartPortal({true, false, true});
  PortalClient client(*sway, Options());
  ASSERT_EQ(client.OpenFailure(), "");
  for (int i = 0; i < 2; ++i) {
    const ClientShot shot = client.Shot();
    EXPECT_NE(shot.error.find("the desktop refused the screenshot (portal response 2)"), std::string::npos)
        << shot.error;
  }
}

INSTANTIATE_TEST_SUITE_P(Sway, PortalMissing, testing::ValuesIn(kMissing),
                         [](const testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

// The desktop's choice, as kestrel's window makes it at switch-ON, in the environment the case sets.
std::string ChosenCapture() {
  std::string why;
  const std::unique_ptr<ScreenCapture> capture = test::OpenOnEventLoop(BeginOpenScreenCapture, &why);
  if (!capture) throw Exception(why);
  if (dynamic_cast<WlrScreencopyCapture*>(capture.get())) return "wlr-screencopy";
  if (!dynamic_cast<PortalScreenCapture*>(capture.get())) return "another capture";
  auto bitmap = std::make_unique<TBitmap>();
  if (const std::string failure = test::CaptureOnEventLoop(*capture, bitmap); !failure.empty()) throw Exception(failure);
  return "portal " + std::to_string(bitmap->Width()) + "x" + std::to_string(bitmap->Height());
}

struct ChoiceCase {
  const char* name;
  bool portal;                // whether the portal runs on the session bus
  bool waylandDisplay;        // whether WAYLAND_DISPLAY names the sway session
  const char* forced;         // KESTREL_CAPTURE, or nullptr
  std::vector<std::string> expected;  // the outcome starts with the first and holds every other
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

const ChoiceCase kChoices[] = {
    {"ForcedPortal", true, true, "portal", {"portal 1920x1080"}},
    {"ScreenCopiesFirst", true, true, nullptr, {"wlr-screencopy"}},
    // Without a display the whole picture is the shot; here it is the one output.
    {"PortalWhereNoScreenCopies", true, false, nullptr, {"portal 1920x1080"}},
    {"ForcedPortalMissing", false, true, "portal",
     {"exception: This desktop offers kestrel no way to capture the screen: the session bus offers no screenshot "
      "portal"}},
    {"NeitherWay", false, false, nullptr,
     {"exception: This desktop offers kestrel no way to capture the screen: ", "wlr-screencopy",
      "org.freedesktop.portal.Screenshot"}},
};

class DesktopChoice : public PortalTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(DesktopChoice, PortalIsChosenWhenForcedOrWhenTheCompositorHasNoScreenCopies) {
  const ChoiceCase& c = GetParam();
  StartPortal(c.portal ? PortalParts{} : PortalParts{false, false, false});
  std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + portal->BusAddress(), "XDG_SESSION_TYPE=wayland",
                                  c.waylandDisplay ? "WAYLAND_DISPLAY=" + sway->WaylandDisplay() : "WAYLAND_DISPLAY",
                                  c.forced ? std::string("KESTREL_CAPTURE=") + c.forced : "KESTREL_CAPTURE"};
  const std::string outcome = test::RunAsSessionUser(*sway, env, ChosenCapture);
  EXPECT_EQ(outcome.rfind(c.expected.front(), 0), 0u) << outcome;
  for (const std::string& part : c.expected) EXPECT_NE(outcome.find(part), std::string::npos) << outcome;
  EXPECT_FALSE(PictureFileExists());
}

INSTANTIATE_TEST_SUITE_P(Sway, DesktopChoice, testing::ValuesIn(kChoices),
                         [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel
