// The shooting session without a display: a desktop whose keys and captures the tests answer, a window
// that records what it is told (its boxes can run code while they are up, as a modal box lets the event
// loop run), posted tasks run as the window's event loop would run them, and timers the tests fire.
#include "shooting/shooting_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/bitmap.h"
#include "platform/core/screen_capture.h"
#include "tests/support/captured_stderr.h"
#include "tests/support/file_bytes.h"
#include "tests/support/owner_loop.h"
#include "tests/support/temp_dir.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using Switch = ShootingWindow::Switch;

class FakeHotKeys : public GlobalHotKeys {
 public:
  std::set<int> refused;  // ids the desktop refuses
  std::string advice;
  bool answerLater = false;  // the desktop asks the user first
  std::set<int> held;
  HotKeyEvents events;
  int begun = 0;  // registrations asked for

  Registration Begin(const std::vector<HotKeyRequest>& requests, Done done) override {
    ++begun;
    requests_ = requests;
    if (!answerLater) done(Register());
    else pending_ = std::move(done);
    return ++registrations_;
  }
  void Cancel(Registration) override { pending_ = nullptr; }
  bool Release(int id) override { return held.erase(id) > 0; }
  bool Asked() const { return pending_ != nullptr; }
  void Answer() { std::exchange(pending_, nullptr)(Register()); }

 private:
  HotKeyRegistration Register() {
    HotKeyRegistration answer;
    for (const HotKeyRequest& r : requests_) {
      const bool taken = !refused.count(r.id);
      if (taken) held.insert(r.id);
      answer.keys.push_back({r.id, taken, taken ? "" : "another program holds it"});
    }
    answer.advice = advice;
    return answer;
  }

  Done pending_;
  std::vector<HotKeyRequest> requests_;
  Registration registrations_ = 0;
};

// A small screen; with hold, each capture waits until the test answers it (a desktop's portal), and a
// cancelled one ends at once.
class FakeCapture : public ScreenCapture {
 public:
  bool hold = false;

  ScreenRect PrimaryRect() override { return {0, 0, 8, 6}; }
  void CaptureInto(TBitmap& bitmap) override {
    bitmap.Allocate(8, 6, PixelFormat::Bgrx32());
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) reinterpret_cast<std::uint32_t*>(bitmap.Row(y))[x] = 0x204080u + x;
    bitmap.Changed();
  }
  void BeginCapture(std::unique_ptr<TBitmap> frame, CaptureDone done,
                    std::shared_ptr<CaptureCancellable> cancellable) override {
    if (!hold) return ScreenCapture::BeginCapture(std::move(frame), std::move(done), std::move(cancellable));
    auto waiting = std::make_shared<Waiting>(Waiting{std::move(frame), std::move(done)});
    waiting_.push_back(waiting);
    if (cancellable)
      cancellable->OnCancel([waiting] {
        if (waiting->done) std::exchange(waiting->done, nullptr)(std::move(waiting->frame), CaptureOutcome::Cancelled());
      });
  }
  void AnswerAll() {
    for (auto& w : std::exchange(waiting_, {})) {
      if (!w->done) continue;
      CaptureInto(*w->frame);
      std::exchange(w->done, nullptr)(std::move(w->frame), CaptureOutcome::Captured());
    }
  }

 private:
  struct Waiting {
    std::unique_ptr<TBitmap> frame;
    CaptureDone done;
  };
  std::deque<std::shared_ptr<Waiting>> waiting_;
};

class FakeWindow : public ShootingWindow {
 public:
  std::vector<Switch> switched;
  std::vector<std::string> boxes;
  std::function<void()> whileBox;  // runs while each box is up
  std::vector<HotKeyRebinding> rebound;
  bool ticked = true;
  int delay = 200;
  std::vector<int> countdowns;  // each one started, in ms
  bool counting = false;
  bool closing = false;

  void Switched(Switch state) override { switched.push_back(state); }
  void ShowBox(const std::string& text) override {
    boxes.push_back(text);
    if (whileBox) whileBox();
  }
  void KeyRebound(const HotKeyRebinding& rebinding) override { rebound.push_back(rebinding); }
  void ShowHide() override {}
  void Closing() override { closing = true; }
  std::string KeyText(int id) const override { return id == kShotHotKeyId ? "Ctrl + Alt + <" : "Ctrl + Alt + F12"; }
  bool DelayTicked() const override { return ticked; }
  int DelayMs() const override { return delay; }
  void StartCountdown(int ms) override {
    countdowns.push_back(ms);
    counting = true;
  }
  bool CountingDown() const override { return counting; }
  std::optional<Switch> Last() const { return switched.empty() ? std::nullopt : std::optional(switched.back()); }
};

// Tasks posted for later, fired when the test says.
struct Timers {
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> tasks;
  ShootingSession::PostAfter After() {
    return [this](std::chrono::milliseconds time, std::function<void()> task) { tasks.emplace_back(time, task); };
  }
  void FireAll() {
    for (auto& [time, task] : std::exchange(tasks, {})) task();
  }
};

struct Recorded : Notices {
  void Tell(const std::string& text) override { told.push_back(text); }
  void ShotFailed(const std::string& text) override { failed.push_back(text); }
  std::vector<std::string> told, failed;
};

struct Rig {
  explicit Rig(std::string captureProblem = {}) : problem(std::move(captureProblem)) {}

  // A capture the desktop opens later; given up, it counts.
  struct LaterOpening : CaptureOpening {
    explicit LaterOpening(Rig& r) : rig(r) {}
    ~LaterOpening() override {
      if (std::exchange(rig.pendingOpen, nullptr)) ++rig.openingsGivenUp;
    }
    Rig& rig;
  };

  ShootingDesktop Desktop() {
    return {[this](const HotKeyEvents& events) {
              auto made = std::make_unique<FakeHotKeys>();
              keys = made.get();
              keys->events = events;
              return made;
            },
            [this](CaptureOpened opened) -> std::unique_ptr<CaptureOpening> {
              ++openings;
              if (!openLater) {
                Open(std::move(opened));
                return nullptr;
              }
              pendingOpen = std::move(opened);
              return std::make_unique<LaterOpening>(*this);
            },
            [] { return std::string("The desktop asks whether kestrel may have its keys"); },
            [] { return std::string("The desktop asks whether kestrel may take screenshots"); }};
  }
  // The desktop's answer to the opening: the capture, or the problem.
  void Open(CaptureOpened opened) {
    if (!problem.empty()) return opened(nullptr, problem);
    auto made = std::make_unique<FakeCapture>();
    capture = made.get();
    capture->hold = holdCaptures;
    opened(std::move(made), {});
  }
  void OpenPending() { Open(std::exchange(pendingOpen, nullptr)); }
  void On(const std::string& name) {
    session.SwitchOn({{kShotHotKeyId, {MOD_CONTROL | MOD_ALT, 0xE2}, "shot", "a shot"},
                      {kShowHideHotKeyId, {MOD_CONTROL | MOD_ALT, 0x7B}, "show-hide", "show or hide"}},
                     dir.Path(name));
  }
  // Every way a shot is asked for: the key, the session bus, and the key's handler as a desktop calls it.
  void PressEveryWay() {
    session.HotKey(kShotHotKeyId);
    session.RunHotKeyAction(kShotHotKeyId);
    keys->events.pressed(kShotHotKeyId);
  }
  bool AllWritten() {
    return loop.RunUntil([&] { return session.ShotsInFlight() == 0; });
  }
  std::vector<std::string> Files() const { return dir.Names(); }

  std::string problem;
  bool holdCaptures = false;
  bool openLater = false;  // the capture opens when the test says (a portal slow to answer)
  CaptureOpened pendingOpen;
  int openings = 0, openingsGivenUp = 0;
  test::TempDir dir;
  test::OwnerLoop loop;
  Timers timers;
  Recorded notices;
  FakeWindow window;
  FakeHotKeys* keys = nullptr;
  FakeCapture* capture = nullptr;
  ShootingSession session{window, Desktop(), loop.Post(), timers.After(), &notices};
};

bool IsPng(const std::string& path) {
  const test::Bytes bytes = test::ReadAll(path);
  return bytes.size() > 4 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
}

// While ON is not whole, no way of asking takes a shot: while the capture's refusal is said, while the
// desktop asks the user, while the keys' refusal is said (also after an ON that wrote another format),
// and while the advice on binding the keys is up. Once ON is whole, a press takes one shot in the format
// of that ON; a refused ON leaves no key held and the next ON works.
struct BoxCase {
  const char* name;
  std::string captureProblem;
  std::set<int> refused;
  std::string advice;
  bool onBefore;  // an earlier ON wrote a BMP
  std::string box;
  std::vector<Switch> switched;  // from this ON on
};

TEST(ShootingSession, NothingShootsWhileABoxOfOnIsUp) {
  const BoxCase cases[] = {
      {"capture refused", "kestrel cannot copy this screen", {}, "", false, "kestrel cannot copy this screen",
       {Switch::Off}},
      {"keys refused", "", {kShotHotKeyId}, "", false, "Unable to register HotKeys",
       {Switch::Asking, Switch::Refused, Switch::Off}},
      {"keys refused after a BMP ON", "", {kShowHideHotKeyId}, "", true, "Unable to register HotKeys",
       {Switch::Asking, Switch::Refused, Switch::Off}},
      {"advice", "", {}, "Bind the keys in sway", false, "Bind the keys in sway", {Switch::Asking, Switch::On}},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::CapturedStderr err;
    Rig rig(c.onBefore ? "" : c.captureProblem);
    if (c.onBefore) {
      rig.On("shot.bmp");
      rig.window.ticked = false;
      rig.session.HotKey(kShotHotKeyId);
      ASSERT_TRUE(rig.AllWritten());
      ASSERT_EQ(rig.Files().size(), 1u);
      rig.session.SwitchOff();
    }
    const std::vector<std::string> filesBefore = rig.Files();
    const std::string pathBefore = rig.session.ShotPath();
    rig.keys->refused = c.refused;
    rig.keys->advice = c.advice;
    std::optional<Switch> atBox;
    rig.window.whileBox = [&] {
      atBox = rig.window.Last();
      rig.PressEveryWay();
      EXPECT_EQ(rig.session.ShotsInFlight(), 0u);
      EXPECT_EQ(rig.session.ShotPath(), pathBefore);
    };
    const std::size_t switchedBefore = rig.window.switched.size();
    rig.On("shot.png");
    rig.loop.RunUntil([] { return false; }, 50ms);  // anything a press set going would end meanwhile
    EXPECT_EQ(rig.Files(), filesBefore);
    EXPECT_EQ(rig.window.boxes, std::vector<std::string>{c.box});
    EXPECT_EQ(std::vector<Switch>(rig.window.switched.begin() + switchedBefore, rig.window.switched.end()),
              c.switched);
    if (!c.refused.empty()) {
      EXPECT_EQ(atBox, Switch::Refused) << "the settings are not usable while the refusal is said";
    }
    rig.window.whileBox = nullptr;

    if (c.switched.back() == Switch::Off) {
      if (!c.refused.empty()) {
        EXPECT_TRUE(rig.keys->held.empty());
      }
      rig.problem.clear();
      if (rig.keys) rig.keys->refused.clear();
      rig.On("shot.png");
      ASSERT_EQ(rig.window.Last(), Switch::On);
    }
    rig.window.ticked = false;
    rig.session.HotKey(kShotHotKeyId);
    ASSERT_TRUE(rig.AllWritten());
    const std::vector<std::string> files = rig.Files();
    ASSERT_EQ(files.size(), filesBefore.size() + 1);
    EXPECT_TRUE(IsPng(rig.session.ShotPath())) << "the shot is not in the format of its own ON";
  }
}

// While the desktop asks the user for the keys, nothing shoots; giving up the request leaves nothing
// held, and its answer coming after all is not taken.
TEST(ShootingSession, NothingShootsWhileTheDesktopAsks) {
  Rig rig;
  rig.keys->answerLater = true;
  rig.On("shot.png");
  ASSERT_EQ(rig.window.Last(), Switch::Asking);
  ASSERT_TRUE(rig.session.Asking());
  rig.PressEveryWay();
  EXPECT_EQ(rig.session.ShotsInFlight(), 0u);
  EXPECT_TRUE(rig.session.ShotPath().empty());
  rig.keys->Answer();
  EXPECT_EQ(rig.window.Last(), Switch::On);
  rig.window.ticked = false;
  rig.session.RunHotKeyAction(kShotHotKeyId);
  ASSERT_TRUE(rig.AllWritten());
  EXPECT_EQ(rig.Files().size(), 1u);

  rig.session.SwitchOff();
  rig.On("again.png");
  ASSERT_TRUE(rig.keys->Asked());
  rig.session.SwitchOff();  // the switch pressed again while the desktop asks
  EXPECT_FALSE(rig.keys->Asked());
  EXPECT_EQ(rig.window.Last(), Switch::Off);
  EXPECT_TRUE(rig.keys->held.empty());
  rig.PressEveryWay();
  EXPECT_EQ(rig.session.ShotsInFlight(), 0u);
}

// A capture the desktop opens only later (its portal starting, or slow to answer): the switch waits ON
// with the settings as asked and nothing shoots; the keys are asked for once it is open. Refused, the
// box says why and the switch goes OFF; the switch pressed again, or Exit, gives the opening up, and the
// next ON opens it anew.
struct OpeningCase {
  const char* name;
  enum { Opened, Refused, SwitchedOff, Exited } end;
  std::vector<Switch> switched;
  std::vector<std::string> boxes;
  std::string err;
};

TEST(ShootingSession, OnWaitsForACaptureTheDesktopOpensLater) {
  const std::string refusal = "This desktop offers kestrel no way to capture the screen: no portal.";
  const OpeningCase cases[] = {
      {"opened", OpeningCase::Opened, {Switch::Asking, Switch::On}, {}, ""},
      {"refused", OpeningCase::Refused, {Switch::Asking, Switch::Off}, {refusal}, "kestrel: " + refusal + "\n"},
      {"switched off", OpeningCase::SwitchedOff, {Switch::Asking, Switch::Off}, {}, ""},
      {"exited", OpeningCase::Exited, {Switch::Asking}, {}, ""},
  };
  for (const OpeningCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::CapturedStderr err;
    Rig rig;
    rig.openLater = true;
    rig.window.ticked = false;
    rig.On("shot.png");
    ASSERT_EQ(rig.window.switched, std::vector<Switch>{Switch::Asking}) << "the settings are held while it opens";
    EXPECT_TRUE(rig.session.Asking());
    rig.PressEveryWay();
    EXPECT_EQ(rig.session.ShotsInFlight(), 0u);
    EXPECT_TRUE(rig.session.ShotPath().empty());
    EXPECT_EQ(rig.keys->begun, 0) << "the keys were asked for before the capture was open";

    int left = 0;
    switch (c.end) {
      case OpeningCase::Opened:
        rig.OpenPending();
        break;
      case OpeningCase::Refused:
        rig.problem = refusal;
        rig.OpenPending();
        break;
      case OpeningCase::SwitchedOff:
        rig.session.SwitchOff();
        break;
      case OpeningCase::Exited:
        rig.session.Leave([&] { ++left; });
        EXPECT_EQ(left, 1);
        break;
    }
    EXPECT_EQ(rig.window.switched, c.switched);
    EXPECT_EQ(rig.window.boxes, c.boxes);
    EXPECT_EQ(err.Text(), c.err);
    const bool givenUp = c.end == OpeningCase::SwitchedOff || c.end == OpeningCase::Exited;
    EXPECT_EQ(rig.openingsGivenUp, givenUp ? 1 : 0);
    EXPECT_FALSE(rig.session.Asking());
    EXPECT_EQ(rig.keys->begun, c.end == OpeningCase::Opened ? 1 : 0);
    if (c.end == OpeningCase::Exited) continue;

    if (c.end == OpeningCase::Opened) {
      rig.session.HotKey(kShotHotKeyId);
    } else {
      // The next ON asks the desktop again, and works once it opens.
      rig.problem.clear();
      rig.On("shot.png");
      EXPECT_EQ(rig.openings, 2);
      rig.OpenPending();
      ASSERT_EQ(rig.window.Last(), Switch::On);
      rig.session.HotKey(kShotHotKeyId);
    }
    ASSERT_TRUE(rig.AllWritten());
    EXPECT_EQ(rig.Files().size(), 1u);
    // Open once, the capture serves every later ON without asking again.
    rig.session.SwitchOff();
    rig.On("shot.png");
    EXPECT_EQ(rig.window.Last(), Switch::On);
    EXPECT_EQ(rig.openings, c.end == OpeningCase::Opened ? 1 : 2);
  }
}

// The delay gate: with the box ticked, a press is ignored until the last shot's file is written and the
// countdown of the delay (as the field says at that moment) has ended; 0 starts no countdown. With the
// box cleared every press is a shot.
struct GateCase {
  const char* name;
  bool ticked;
  int delayAtEnd;
  enum { BeforeWritten, DuringCountdown, AfterCountdown } secondPress;
  bool secondTaken;
  std::vector<int> countdowns;
};

TEST(ShootingSession, TheGateHoldsPressesUntilTheFileAndTheDelayAreOver) {
  const GateCase cases[] = {
      {"ticked, before the file", true, 200, GateCase::BeforeWritten, false, {200}},
      {"ticked, during the countdown", true, 350, GateCase::DuringCountdown, false, {350}},
      {"ticked, after the countdown", true, 200, GateCase::AfterCountdown, true, {200, 200}},
      {"ticked, no delay", true, 0, GateCase::DuringCountdown, true, {}},
      {"cleared, before the file", false, 200, GateCase::BeforeWritten, true, {200}},
      {"cleared, during the countdown", false, 200, GateCase::DuringCountdown, true, {200, 200}},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.holdCaptures = true;
    rig.On("shot.bmp");
    rig.capture->AnswerAll();  // the readying capture
    rig.window.ticked = c.ticked;
    rig.session.HotKey(kShotHotKeyId);
    const std::string first = rig.session.ShotPath();
    rig.window.delay = c.delayAtEnd;  // the field changed while the shot was on its way
    if (c.secondPress != GateCase::BeforeWritten) {
      rig.capture->AnswerAll();
      ASSERT_TRUE(rig.AllWritten());
      if (c.secondPress == GateCase::AfterCountdown) rig.window.counting = false;
    }
    rig.session.HotKey(kShotHotKeyId);
    EXPECT_EQ(rig.session.ShotPath() != first, c.secondTaken);
    rig.capture->AnswerAll();
    ASSERT_TRUE(rig.AllWritten());
    EXPECT_EQ(rig.Files().size(), c.secondTaken ? 2u : 1u);
    EXPECT_EQ(rig.window.countdowns, c.countdowns);
  }
}

// Two presses in one millisecond get different stamps: the second waits for the clock to move on.
TEST(ShotStamps, APressInTheSameMillisecondGetsTheNextOne) {
  std::deque<LocalTime> times{{2024, 3, 5, 14, 7, 9, 42}, {2024, 3, 5, 14, 7, 9, 42}, {2024, 3, 5, 14, 7, 9, 42},
                              {2024, 3, 5, 14, 7, 9, 43}, {2024, 3, 5, 14, 7, 9, 50}};
  ShotStamps stamps([&] {
    const LocalTime t = times.front();
    if (times.size() > 1) times.pop_front();
    return t;
  });
  EXPECT_EQ(stamps.Next(), "20240305-140709042");
  EXPECT_EQ(stamps.Next(), "20240305-140709043");
  EXPECT_EQ(stamps.Next(), "20240305-140709050");
}

// Exit gives the keys up at once and lets the shots in flight, their captures too, be written within
// its wait: a capture answered after Exit still ends in a file; one not answered by the wait's end is
// named. With nothing in flight Exit ends at once, the window left as it is.
struct ExitCase {
  const char* name;
  bool press;
  bool answerAfterExit;
  bool written;
};

TEST(ShootingSession, ExitLetsCapturesUnderWayFinishWithinItsWait) {
  const ExitCase cases[] = {
      {"nothing in flight", false, false, false},
      {"capture answered after Exit", true, true, true},
      {"capture not answered within the wait", true, false, false},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::CapturedStderr err;
    Rig rig;
    rig.holdCaptures = true;
    rig.On("shot.bmp");
    rig.capture->AnswerAll();  // the readying capture
    if (c.press) rig.session.HotKey(kShotHotKeyId);
    const std::string path = rig.session.ShotPath();
    int done = 0;
    rig.session.Leave([&] { ++done; });
    EXPECT_TRUE(rig.keys->held.empty()) << "Exit kept the keys";
    rig.PressEveryWay();
    EXPECT_EQ(rig.session.ShotPath(), path) << "a press after Exit was taken";
    EXPECT_EQ(rig.window.closing, c.press);
    EXPECT_EQ(done, c.press ? 0 : 1);
    if (c.answerAfterExit) {
      rig.capture->AnswerAll();
      ASSERT_TRUE(rig.loop.RunUntil([&] { return done > 0; }));
    }
    rig.timers.FireAll();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(rig.Files().size(), c.written ? 1u : 0u);
    EXPECT_EQ(err.Text(), c.press && !c.written
                              ? "kestrel: cannot save " + path + ": kestrel was closed before the shot was written\n"
                              : "");
  }
}

// What is said once: advice for the same keys, and a key the desktop bound to words a field cannot
// hold. A key it bound to one the field can hold goes to the window each time.
TEST(ShootingSession, AdviceAndRebindingsAreSaidOnce) {
  Rig rig;
  rig.keys->advice = "Bind the keys in sway";
  for (int i = 0; i < 2; ++i) {
    rig.On("shot.png");
    rig.session.SwitchOff();
  }
  rig.keys->advice = "Bind the keys in the desktop's settings";
  rig.On("shot.png");
  EXPECT_EQ(rig.window.boxes,
            (std::vector<std::string>{"Bind the keys in sway", "Bind the keys in the desktop's settings"}));

  rig.window.boxes.clear();
  for (int i = 0; i < 2; ++i) {
    rig.keys->events.rebound({kShotHotKeyId, {0, 0}, "Launch5"});
    rig.keys->events.rebound({kShotHotKeyId, {MOD_CONTROL | MOD_SHIFT, 'P'}, "Shift+Ctrl+P"});
  }
  EXPECT_EQ(rig.window.boxes, std::vector<std::string>{"The desktop bound the ScreenShot hot key to \"Launch5\" "
                                                       "instead of Ctrl + Alt + <. That key works; kestrel's field "
                                                       "cannot show it."});
  EXPECT_EQ(rig.window.rebound.size(), 2u);
}

// A refused key is named with its field's words and the desktop's reason, on stderr and in a notice;
// a shot that cannot be saved the same way, as a failed shot's notice.
TEST(ShootingSession, RefusalsAndFailedShotsAreToldWhereTheUserLooks) {
  test::CapturedStderr err;
  Rig rig;
  rig.keys->refused = {kShowHideHotKeyId};
  rig.On("shot.bmp");
  EXPECT_EQ(err.Text(), "kestrel: cannot register the Show/Hide hot key Ctrl + Alt + F12: another program holds it\n");
  EXPECT_EQ(rig.notices.told,
            std::vector<std::string>{"Cannot register the Show/Hide hot key Ctrl + Alt + F12: another program holds it"});

  rig.keys->refused.clear();
  rig.On("missing/shot.bmp");
  rig.session.HotKey(kShotHotKeyId);
  ASSERT_TRUE(rig.AllWritten());
  ASSERT_EQ(rig.notices.failed.size(), 1u);
  EXPECT_EQ(rig.notices.failed[0].rfind("Cannot save " + rig.session.ShotPath() + ": ", 0), 0u) << rig.notices.failed[0];
}

// A key the desktop took back while ON: said once, naming the key and the desktop's reason, on stderr and
// in a notice; the other key is released (the lost one the desktop holds no more), the switch goes OFF and
// nothing shoots, never ON with a dead key. A loss of a key not held says nothing.
TEST(ShootingSession, AKeyLostWhileOnIsToldAndTheSwitchGoesOff) {
  test::CapturedStderr err;
  Rig rig;
  rig.keys->events.lost({kShotHotKeyId, "before ON"});
  EXPECT_EQ(err.Text(), "");
  rig.On("shot.png");
  ASSERT_EQ(rig.window.Last(), Switch::On);
  rig.keys->events.lost({kShowHideHotKeyId, "sway reloaded its configuration"});
  EXPECT_EQ(err.Text(),
            "kestrel: the Show/Hide hot key Ctrl + Alt + F12 stopped working: sway reloaded its configuration\n");
  EXPECT_EQ(rig.notices.told,
            std::vector<std::string>{"The Show/Hide hot key Ctrl + Alt + F12 stopped working: sway reloaded its configuration"});
  EXPECT_EQ(rig.window.Last(), Switch::Off);
  EXPECT_EQ(rig.keys->held, std::set<int>{kShowHideHotKeyId}) << "the other key kept, or the lost one released";
  rig.window.ticked = false;
  rig.PressEveryWay();
  EXPECT_EQ(rig.session.ShotsInFlight(), 0u);
  EXPECT_TRUE(rig.session.ShotPath().empty());

  // The other key's loss, told after OFF, is about a key no longer held.
  rig.keys->events.lost({kShotHotKeyId, "sway reloaded its configuration"});
  EXPECT_EQ(rig.notices.told.size(), 1u);
  EXPECT_EQ(std::count(rig.window.switched.begin(), rig.window.switched.end(), Switch::Off), 1);
}

}  // namespace
}  // namespace kestrel
