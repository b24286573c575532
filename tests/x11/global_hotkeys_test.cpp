// X11GlobalHotKeys beside Qt's xcb connection, under with-xvfb.sh. Keys are pressed through XTEST (xdotool; a
// bare number is a keycode: 94 is the "<" key of the stock keymap). A second xcb connection plays the
// other program that holds grabs of its own.
#include "platform/x11/x11_global_hotkeys.h"

#include <QApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/virtual_keys.h"
#include "platform/x11/x11_keyboard.h"
#include "tests/support/hotkeys_at_once.h"
#include "tests/support/x_connection.h"

namespace kestrel {
namespace {

using test::TakeAtOnce;

constexpr std::uint8_t kLessKeycode = 94;
constexpr unsigned kCtrlAlt = MOD_CONTROL | MOD_ALT;
constexpr std::uint16_t kCtrlAltMask = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

void Xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

// Runs Qt's event loop until done() holds or five seconds have passed.
bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

xcb_connection_t* QtConnection() {
  return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// Another X client on the same display.
class OtherClient {
 public:
  OtherClient() : x_(std::getenv("DISPLAY")) {}
  ~OtherClient() {
    xcb_ungrab_key(x_.get(), XCB_GRAB_ANY, x_.Root(), XCB_MOD_MASK_ANY);
    xcb_flush(x_.get());
  }
  // True when the server gave the grab (no other client holds a clashing one).
  bool Grab(std::uint8_t keycode, std::uint16_t modifiers) { return x_.TryGrabKey(modifiers, keycode); }
  void Ungrab(std::uint8_t keycode, std::uint16_t modifiers) { x_.UngrabKey(modifiers, keycode); }
  // Waits for a press of keycode to reach this client.
  bool ReceivesPress(std::uint8_t keycode) {
    return PumpUntil([&] {
      while (xcb_generic_event_t* e = xcb_poll_for_event(x_.get())) {
        const bool hit = (e->response_type & ~0x80) == XCB_KEY_PRESS &&
                         reinterpret_cast<xcb_key_press_event_t*>(e)->detail == keycode;
        std::free(e);
        if (hit) return true;
      }
      return false;
    });
  }

 private:
  test::XConnection x_;
};

class GlobalHotKeysTest : public testing::Test {
 protected:
  std::vector<int> fired;
  X11GlobalHotKeys keys{HotKeyEvents([this](int id) { fired.push_back(id); })};

  bool FiresAfter(const std::string& xdotoolKeys, std::size_t count) {
    Xdotool("key " + xdotoolKeys);
    return PumpUntil([&] { return fired.size() >= count; });
  }
};

TEST_F(GlobalHotKeysTest, PressesCallTheHandlerAndReleasesDoNot) {
  ASSERT_TRUE(TakeAtOnce(keys, 1, {kCtrlAlt, VK_OEM_102}));
  ASSERT_TRUE(TakeAtOnce(keys, 2, {kCtrlAlt | MOD_SHIFT, VK_F12}));
  ASSERT_TRUE(FiresAfter("ctrl+alt+94", 1));
  // The release of the first key comes before the second press: had it counted, 1 would show twice.
  ASSERT_TRUE(FiresAfter("ctrl+alt+shift+F12", 2));
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST_F(GlobalHotKeysTest, FiresWithNumLockAndCapsLockOn) {
  ASSERT_TRUE(TakeAtOnce(keys, 1, {kCtrlAlt, VK_OEM_102}));
  Xdotool("key Num_Lock");
  EXPECT_TRUE(FiresAfter("ctrl+alt+94", 1));
  Xdotool("key Caps_Lock");
  EXPECT_TRUE(FiresAfter("ctrl+alt+94", 2));
  Xdotool("key Num_Lock");
  EXPECT_TRUE(FiresAfter("ctrl+alt+94", 3));
  Xdotool("key Caps_Lock");
}

TEST_F(GlobalHotKeysTest, HoldingTheKeyRepeatsIt) {
  ASSERT_TRUE(TakeAtOnce(keys, 1, {kCtrlAlt, VK_OEM_102}));
  Xdotool("keydown ctrl+alt+94");
  const bool repeated = PumpUntil([&] { return fired.size() >= 3; });
  Xdotool("keyup ctrl+alt+94");
  EXPECT_TRUE(repeated) << "presses seen: " << fired.size();
  // A last key marks the end: every repeat sent before the release has been handled once it shows.
  ASSERT_TRUE(TakeAtOnce(keys, 2, {kCtrlAlt | MOD_SHIFT, VK_F12}));
  Xdotool("key ctrl+alt+shift+F12");
  ASSERT_TRUE(PumpUntil([&] { return fired.back() == 2; }));
}

TEST_F(GlobalHotKeysTest, RefusesWhatCannotBeRegistered) {
  ASSERT_TRUE(TakeAtOnce(keys, 1, {kCtrlAlt, VK_OEM_102}));
  EXPECT_FALSE(TakeAtOnce(keys, 2, {kCtrlAlt, VK_OEM_102})) << "same combination";
  EXPECT_FALSE(TakeAtOnce(keys, 1, {kCtrlAlt, 'Q'})) << "id in use";
  EXPECT_FALSE(TakeAtOnce(keys, 3, {kCtrlAlt, 0xFF})) << "no such virtual key";
  EXPECT_FALSE(TakeAtOnce(keys, 4, {kCtrlAlt, 0x87})) << "F24: no key on this keyboard";
  EXPECT_FALSE(keys.Release(2));
  // The refusals left the first registration alone.
  EXPECT_TRUE(FiresAfter("ctrl+alt+94", 1));
  // The same key with other modifiers is another combination.
  EXPECT_TRUE(TakeAtOnce(keys, 5, {MOD_CONTROL | MOD_SHIFT, VK_OEM_102}));
  EXPECT_TRUE(FiresAfter("ctrl+shift+94", 2));
  EXPECT_EQ(fired, (std::vector<int>{1, 5}));
}

TEST_F(GlobalHotKeysTest, AGrabOfAnotherClientIsRefusedAndNothingStaysGrabbed) {
  OtherClient other;
  // The other program holds only the NumLock variant: the plain ones are grabbed first, then released.
  ASSERT_TRUE(other.Grab(kLessKeycode, kCtrlAltMask | XCB_MOD_MASK_2));
  EXPECT_FALSE(TakeAtOnce(keys, 1, {kCtrlAlt, VK_OEM_102}));
  other.Ungrab(kLessKeycode, kCtrlAltMask | XCB_MOD_MASK_2);
  // A grab with any modifiers clashes with every grab of the key that another client has.
  EXPECT_TRUE(other.Grab(kLessKeycode, XCB_MOD_MASK_ANY));
  other.Ungrab(kLessKeycode, XCB_MOD_MASK_ANY);
  // Refused, the id is free again.
  EXPECT_TRUE(TakeAtOnce(keys, 1, {kCtrlAlt, VK_OEM_102}));
  EXPECT_FALSE(other.Grab(kLessKeycode, kCtrlAltMask));
}

TEST_F(GlobalHotKeysTest, UnregisteredAndDestroyedKeysAreReleased) {
  OtherClient other;
  ASSERT_TRUE(TakeAtOnce(keys, 1, {kCtrlAlt, VK_OEM_102}));
  ASSERT_TRUE(FiresAfter("ctrl+alt+94", 1));
  EXPECT_TRUE(keys.Release(1));
  ASSERT_TRUE(other.Grab(kLessKeycode, kCtrlAltMask));
  Xdotool("key ctrl+alt+94");
  EXPECT_TRUE(other.ReceivesPress(kLessKeycode));
  EXPECT_EQ(fired.size(), 1u);
  other.Ungrab(kLessKeycode, kCtrlAltMask);

  {
    X11GlobalHotKeys shortLived(HotKeyEvents([](int) {}));
    ASSERT_TRUE(TakeAtOnce(shortLived, 7, {kCtrlAlt | MOD_SHIFT, VK_F12}));
    EXPECT_FALSE(other.Grab(96, XCB_MOD_MASK_ANY));
  }
  EXPECT_TRUE(other.Grab(96, XCB_MOD_MASK_ANY));
}

// Keycodes of the stock keymap: under a German layout Y and Z trade keys, and minus moves to the key
// of the US slash.
constexpr std::uint8_t kUsYKeycode = 29, kUsZKeycode = 52, kUsMinusKeycode = 20, kUsSlashKeycode = 61;
constexpr unsigned kVkMinus = 0xBD;

// The display's keyboard layout changed as setxkbmap changes it, and put back after each test.
class KeyboardMappingTest : public GlobalHotKeysTest {
 protected:
  void TearDown() override { SetLayout("us"); }
  static void SetLayout(const std::string& layout) {
    ASSERT_EQ(std::system(("setxkbmap " + layout).c_str()), 0) << layout;
  }
  // Waits until kestrel holds Ctrl+Alt on keycode (another client's grab of it is refused).
  static bool WaitGrabbed(OtherClient& other, std::uint8_t keycode) {
    return PumpUntil([&] {
      if (!other.Grab(keycode, kCtrlAltMask)) return true;
      other.Ungrab(keycode, kCtrlAltMask);
      return false;
    });
  }
};

// Grabs are by keycode and the keys by their symbols: on a German layout the keys follow their letters.
// Two keys on Y and Z show that they move together, not one into the other's old grab; a third on minus,
// whose new key was free, shows when the keys have moved.
TEST_F(KeyboardMappingTest, KeysFollowTheirSymbolsToANewLayout) {
  ASSERT_TRUE(TakeAtOnce(keys, 1, {kCtrlAlt, 'Y'}));
  ASSERT_TRUE(TakeAtOnce(keys, 2, {kCtrlAlt, 'Z'}));
  ASSERT_TRUE(TakeAtOnce(keys, 3, {kCtrlAlt, kVkMinus}));
  ASSERT_TRUE(FiresAfter("ctrl+alt+" + std::to_string(kUsYKeycode), 1));
  OtherClient other;
  ASSERT_NO_FATAL_FAILURE(SetLayout("de"));
  ASSERT_TRUE(WaitGrabbed(other, kUsSlashKeycode)) << "minus did not follow its symbol";
  ASSERT_TRUE(FiresAfter("ctrl+alt+" + std::to_string(kUsZKeycode), 2));
  ASSERT_TRUE(FiresAfter("ctrl+alt+" + std::to_string(kUsYKeycode), 3));
  EXPECT_EQ(fired, (std::vector<int>{1, 1, 2}));
  EXPECT_TRUE(other.Grab(kUsMinusKeycode, kCtrlAltMask)) << "the old grab of minus stayed";
  other.Ungrab(kUsMinusKeycode, kCtrlAltMask);

  // Back to the first layout, back to the first places.
  ASSERT_NO_FATAL_FAILURE(SetLayout("us"));
  ASSERT_TRUE(WaitGrabbed(other, kUsMinusKeycode));
  ASSERT_TRUE(FiresAfter("ctrl+alt+" + std::to_string(kUsYKeycode), 4));
  EXPECT_EQ(fired.back(), 1);
}

struct LostCase {
  const char* layout;
  bool otherHoldsNewPlace;  // another client grabs the keycode the key moves to, before the change
  const char* reason;
};

class KeyLostToAMapping : public KeyboardMappingTest, public testing::WithParamInterface<LostCase> {};

// A key that cannot follow is lost, with why, and is let go: no grab of kestrel's is left anywhere.
TEST_P(KeyLostToAMapping, IsLostWithWhy) {
  const LostCase& c = GetParam();
  std::vector<HotKeyLoss> losses;
  HotKeyEvents events([this](int id) { fired.push_back(id); });
  events.lost = [&](const HotKeyLoss& loss) { losses.push_back(loss); };
  X11GlobalHotKeys lossy(events);
  ASSERT_TRUE(TakeAtOnce(lossy, 1, {kCtrlAlt, 'Y'}));
  OtherClient other;
  if (c.otherHoldsNewPlace) {
    ASSERT_TRUE(other.Grab(kUsZKeycode, kCtrlAltMask));
  }
  ASSERT_NO_FATAL_FAILURE(SetLayout(c.layout));
  ASSERT_TRUE(PumpUntil([&] { return !losses.empty(); })) << "no loss told";
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].id, 1);
  EXPECT_EQ(losses[0].reason, std::string("the keyboard mapping changed, and ") + c.reason);
  EXPECT_FALSE(lossy.Release(1)) << "the lost key is still held";
  if (c.otherHoldsNewPlace) other.Ungrab(kUsZKeycode, kCtrlAltMask);
  for (const std::uint8_t keycode : {kUsYKeycode, kUsZKeycode})
    EXPECT_TRUE(other.Grab(keycode, XCB_MOD_MASK_ANY)) << "a grab stayed on keycode " << int{keycode};
  EXPECT_TRUE(fired.empty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyLostToAMapping,
                         testing::Values(LostCase{"ru", false, "the keyboard has no such key"},
                                         LostCase{"de", true, "another program holds it"}),
                         [](const auto& info) { return std::string(info.param.layout); });

TEST(VirtualKeysOnTheKeyboard, KeycodesAndVirtualKeys) {
  xcb_connection_t* c = QtConnection();
  struct Case {
    std::uint8_t keycode;
    unsigned vk;
  };
  const Case cases[] = {
      {94, VK_OEM_102}, {38, 'A'}, {10, '1'},  {96, VK_F12}, {59, 0xBC},  // comma, not its shifted "<"
      {79, 0x67},       // keypad 7: Num 7 whatever NumLock says
      {91, 0x6E},       // keypad decimal
      {63, 0x6A},       // keypad multiply
      {64, 0x12},       // Alt_L
      {0, 0},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(VirtualKeyForKeycode(c, k.keycode), k.vk) << "keycode " << int{k.keycode};
    if (k.vk != 0 && k.vk != 0x12) {
      // Some keys have twins (the stock keymap has a second keypad decimal key).
      const std::vector<std::uint8_t> keycodes = KeycodesForVirtualKey(c, k.vk);
      EXPECT_NE(std::find(keycodes.begin(), keycodes.end(), k.keycode), keycodes.end()) << "vk 0x" << std::hex << k.vk;
    }
  }
  EXPECT_TRUE(KeycodesForVirtualKey(c, 0x87).empty());  // F24
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
