// The shooting session's answer to keys the desktop takes back while ON, without a display: hot keys
// and a window of the test's own, an immediate capture of a small screen.
#include "shooting/shooting_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/bitmap.h"
#include "platform/core/screen_capture.h"
#include "tests/support/captured_stderr.h"
#include "tests/support/owner_loop.h"

namespace kestrel {
namespace {

// Hot keys that take every key at once and keep the session's events, for the test to raise.
class TestKeys final : public ImmediateHotKeys {
 public:
  TestKeys(const HotKeyEvents& e, std::vector<std::string>* log) : events(e), log_(log) {}
  bool Release(int id) override {
    log_->push_back("release " + std::to_string(id));
    return true;
  }
  HotKeyEvents events;

 private:
  HotKeyRegistration Register(const std::vector<HotKeyRequest>& keys) override {
    HotKeyRegistration answer;
    for (const HotKeyRequest& k : keys) answer.keys.push_back({k.id, true, ""});
    return answer;
  }
  std::vector<std::string>* log_;
};

class SmallScreen final : public ScreenCapture {
 public:
  ScreenRect PrimaryRect() override { return {0, 0, 8, 8}; }
  void CaptureInto(TBitmap& bitmap) override {
    bitmap.Allocate(8, 8, PixelFormat::Bgrx32());
    bitmap.Changed();
  }
};

class TestWindow final : public ShootingWindow {
 public:
  explicit TestWindow(std::vector<std::string>* log) : log_(log) {}
  void Switched(Switch state) override {
    log_->push_back(state == Switch::Off ? "OFF" : state == Switch::On ? "ON" : "asking");
  }
  void ShowBox(const std::string& text) override { log_->push_back("box: " + text); }
  void KeyRebound(const HotKeyRebinding&) override {}
  void ShowHide() override {}
  std::string KeyText(int id) const override { return id == kShotHotKeyId ? "Ctrl + Alt + <" : "Shift + Ctrl + Alt + F12"; }
  bool DelayTicked() const override { return false; }
  int DelayMs() const override { return 0; }
  void StartCountdown(int) override {}
  bool CountingDown() const override { return false; }

 private:
  std::vector<std::string>* log_;
};

class TestNotices final : public Notices {
 public:
  void Tell(const std::string& text) override { told.push_back(text); }
  void ShotFailed(const std::string& text) override { told.push_back(text); }
  std::vector<std::string> told;
};

class LostKeys : public testing::Test {
 protected:
  LostKeys() {
    ShootingDesktop desktop{[this](const HotKeyEvents& events) {
                              auto keys = std::make_unique<TestKeys>(events, &log);
                              this->keys = keys.get();
                              return keys;
                            },
                            [] { return std::make_unique<SmallScreen>(); }, [] { return std::string(); },
                            [] { return std::string(); }};
    session = std::make_unique<ShootingSession>(window, std::move(desktop), loop.Post(), &notices);
  }
  void SwitchOn() {
    session->SwitchOn({{kShotHotKeyId, {MOD_CONTROL | MOD_ALT, 0xE2}, "shot", "a shot"},
                       {kShowHideHotKeyId, {MOD_CONTROL | MOD_ALT | MOD_SHIFT, 0x7B}, "show-hide", "show"}},
                      "/nonexistent/kestrel.bmp");
  }

  std::vector<std::string> log;
  test::OwnerLoop loop;
  TestWindow window{&log};
  TestNotices notices;
  TestKeys* keys = nullptr;
  std::unique_ptr<ShootingSession> session;
};

// A key the desktop took back while ON: said once, naming the key and the desktop's reason, on stderr
// and in a notification; the other key is released too and the switch goes OFF, never ON with a dead key.
TEST_F(LostKeys, AKeyLostWhileOnIsToldAndTheSwitchGoesOff) {
  SwitchOn();
  ASSERT_EQ(log, (std::vector<std::string>{"asking", "ON"}));
  ASSERT_TRUE(session->On());
  log.clear();
  test::CapturedStderr err;
  keys->events.lost({kShowHideHotKeyId, "sway reloaded its configuration"});
  EXPECT_EQ(err.Text(),
            "kestrel: the Show/Hide hot key Shift + Ctrl + Alt + F12 stopped working: sway reloaded its configuration\n");
  EXPECT_EQ(notices.told, (std::vector<std::string>{
                              "The Show/Hide hot key Shift + Ctrl + Alt + F12 stopped working: sway reloaded its "
                              "configuration"}));
  EXPECT_EQ(log, (std::vector<std::string>{"release 1", "OFF"}));
  EXPECT_FALSE(session->On());
  EXPECT_FALSE(session->ShotHotKeyRegistered() || session->ShowHideHotKeyRegistered());

  // The other key's loss, told after OFF, is about a key no longer held: nothing more is said.
  keys->events.lost({kShotHotKeyId, "sway reloaded its configuration"});
  EXPECT_EQ(notices.told.size(), 1u);
  EXPECT_EQ(log, (std::vector<std::string>{"release 1", "OFF"}));
}

// Before ON, a loss is of nothing kestrel holds.
TEST_F(LostKeys, ALossBeforeOnSaysNothing) {
  test::CapturedStderr err;
  keys->events.lost({kShotHotKeyId, "gone"});
  EXPECT_EQ(err.Text(), "");
  EXPECT_TRUE(notices.told.empty());
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace kestrel
