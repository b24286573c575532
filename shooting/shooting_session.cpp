#include "shooting/shooting_session.h"

#include "platform/core/errors.h"
#include "platform/core/screen_capture.h"
#include "platform/core/shot_trace.h"
#include "png/png_object.h"
#include "shot/jpeg_image.h"
#include "shot/shot_path.h"

namespace kestrel {
namespace {

// The name messages give a key.
const char* KeyName(int id) { return id == kShotHotKeyId ? "ScreenShot" : "Show/Hide"; }

}  // namespace

ShootingSession::ShootingSession(ShootingWindow& window, ShootingDesktop desktop, ShotPipeline::Post post,
                                 PostAfter postAfter, Notices* notices, ShotWriting writing)
    : window_(window),
      desktop_(std::move(desktop)),
      postAfter_(std::move(postAfter)),
      reporter_(notices),
      exitWait_(writing.exitWait),
      png_(std::make_unique<TPNGObject>()),
      jpeg_(std::make_unique<TJPEGImage>()) {
  jpeg_->JpegQuality = 75;
  HotKeyEvents events([this](int id) { HotKey(id); });
  events.rebound = [this](const HotKeyRebinding& rebinding) { HotKeyRebound(rebinding); };
  events.lost = [this](const HotKeyLoss& loss) { HotKeyLost(loss); };
  // A desktop that asks the user before it binds the keys: the user hears what it waits for.
  events.waiting = [this](bool waiting) {
    if (waiting) reporter_.Tell(desktop_.hotKeyQuestion());
  };
  hotKeys_ = desktop_.openHotKeys(events);
  // Captures and writers end on threads of their own; their ends are handled here, between events.
  pipeline_ = std::make_unique<ShotPipeline>(
      std::move(post), [this](const ShotPipeline::Ended& ended) { ShotEnded(ended); }, ShotWriters::DefaultThreads(),
      writing.bounds, std::move(writing.write));
}

ShootingSession::~ShootingSession() {
  opening_.reset();
  UnregisterHotKeys();
  hotKeys_.reset();
  FinishShots(exitWait_);
  capture_.reset();
  pipeline_.reset();
}

void ShootingSession::SwitchOn(const std::vector<HotKeyRequest>& keys, const std::string& saveTo) {
  if (phase_ != Phase::Off) return;
  phase_ = Phase::Checking;
  saveTo_ = saveTo;
  keys_ = keys;
  if (capture_) return AskForKeys(false);
  std::unique_ptr<CaptureOpening> opening =
      desktop_.beginOpenCapture([this](std::unique_ptr<ScreenCapture> capture, const std::string& whyNot) {
        CaptureOpened(std::move(capture), whyNot);
      });
  // The desktop answers later (its portal may be starting): the switch waits ON with the settings as
  // asked, and a click on it gives the opening up.
  if (phase_ != Phase::Checking || !opening) return;
  opening_ = std::move(opening);
  window_.Switched(ShootingWindow::Switch::Asking);
}

void ShootingSession::CaptureOpened(std::unique_ptr<ScreenCapture> capture, const std::string& whyNot) {
  // Answered later, the window shows the switch waiting already.
  const bool shown = opening_ != nullptr;
  opening_.reset();
  if (phase_ != Phase::Checking) return;
  // Keys without a screen to copy would only write failed shots: a desktop that offers kestrel no
  // capture is said once, here, in its own words.
  if (!capture) {
    reporter_.Line(whyNot);
    window_.ShowBox(whyNot);
    Off();
    return;
  }
  capture_ = std::move(capture);
  // A desktop that asks the user first (GNOME's screenshot question) keeps kestrel's captures waiting:
  // the user hears why, once each time it asks.
  capture_->SetWaitingHandler([this](bool waiting) {
    if (waiting) reporter_.Tell(desktop_.screenshotQuestion());
  });
  AskForKeys(shown);
}

void ShootingSession::AskForKeys(bool shown) {
  if (!shown) window_.Switched(ShootingWindow::Switch::Asking);
  // Both are asked for in one go (a portal binds a program's keys together); one at a time, each key is
  // attempted, the second also when the first failed.
  phase_ = Phase::Asking;
  registration_ = hotKeys_->Begin(keys_, [this](const HotKeyRegistration& answer) { HotKeysRegistered(answer); });
}

void ShootingSession::SwitchOff() {
  // The desktop may be asking the user whether to bind the keys, for as long as the user lets it: the
  // request is given up.
  if (phase_ == Phase::Leaving) return;
  opening_.reset();
  if (phase_ == Phase::Asking) hotKeys_->Cancel(registration_);
  UnregisterHotKeys();
  Off();
}

void ShootingSession::Off() {
  phase_ = Phase::Off;
  // The next ON takes the settings anew: nothing shoots with these any more.
  shotSettings_.reset();
  // What ON kept for quick shots goes back; the shots in flight are still written.
  pipeline_->Release();
  if (capture_) capture_->ReleaseBuffers();
  window_.Switched(ShootingWindow::Switch::Off);
}

void ShootingSession::HotKeysRegistered(const HotKeyRegistration& answer) {
  if (phase_ != Phase::Asking) return;
  shotHotKeyRegistered_ = answer.Taken(kShotHotKeyId);
  showHideHotKeyRegistered_ = answer.Taken(kShowHideHotKeyId);
  if (shotHotKeyRegistered_ && showHideHotKeyRegistered_) {
    shotFormat_ = ChooseShotFormat(saveTo_);
    // The Quality settings change only while OFF: every shot until OFF is written with these.
    shotSettings_ = std::make_shared<const ShotSettings>(ShotSettings::From(shotFormat_, *png_, *jpeg_));
    PrepareShots();
    // A desktop that keeps keys to itself: how to bind them there, said once for the same keys.
    if (const std::string& advice = answer.advice; !advice.empty() && reporter_.FirstAdvice(advice)) {
      phase_ = Phase::Advising;
      window_.ShowBox(advice);
      // Something else ended ON while the box was up (Exit): that stands.
      if (phase_ != Phase::Advising) return;
    }
    phase_ = Phase::On;
    window_.Switched(ShootingWindow::Switch::On);
    return;
  }
  // Until the box is closed the switch shows ON, but nothing shoots: the keys are given up before it.
  phase_ = Phase::Refusing;
  ReportRefusedKeys(answer);
  UnregisterHotKeys();
  window_.Switched(ShootingWindow::Switch::Refused);
  window_.ShowBox("Unable to register HotKeys");
  if (phase_ == Phase::Refusing) Off();
}

void ShootingSession::ReportRefusedKeys(const HotKeyRegistration& answer) {
  // The box itself only says that keys were refused: which and why is said where the user looks.
  for (const int id : {kShotHotKeyId, kShowHideHotKeyId}) {
    const std::string reason = answer.Refusal(id);
    if (reason.empty()) continue;
    reporter_.Tell(std::string("cannot register the ") + KeyName(id) + " hot key " + window_.KeyText(id) + ": " +
                   reason);
  }
}

void ShootingSession::HotKeyRebound(const HotKeyRebinding& rebinding) {
  if (rebinding.id != kShotHotKeyId && rebinding.id != kShowHideHotKeyId) return;
  // The field shows the key that really works.
  if (rebinding.key.virtualKey != 0) {
    window_.KeyRebound(rebinding);
    return;
  }
  // A key the field cannot hold: the user is told once which key works instead.
  if (!reporter_.FirstRebinding(rebinding.id, rebinding.text)) return;
  window_.ShowBox(std::string("The desktop bound the ") + KeyName(rebinding.id) + " hot key to \"" + rebinding.text +
                  "\" instead of " + window_.KeyText(rebinding.id) +
                  ". That key works; kestrel's field cannot show it.");
}

void ShootingSession::HotKeyLost(const HotKeyLoss& loss) {
  bool& held = loss.id == kShotHotKeyId ? shotHotKeyRegistered_ : showHideHotKeyRegistered_;
  if ((loss.id != kShotHotKeyId && loss.id != kShowHideHotKeyId) || !held) return;
  reporter_.Tell(std::string("the ") + KeyName(loss.id) + " hot key " + window_.KeyText(loss.id) +
                 " stopped working: " + loss.reason);
  // The desktop holds the lost key no more: only the other one is released. Never ON with a dead key.
  held = false;
  UnregisterHotKeys();
  Off();
}

void ShootingSession::UnregisterHotKeys() {
  if (!hotKeys_) return;
  if (shotHotKeyRegistered_) {
    hotKeys_->Release(kShotHotKeyId);
    shotHotKeyRegistered_ = false;
  }
  if (showHideHotKeyRegistered_) {
    hotKeys_->Release(kShowHideHotKeyId);
    showHideHotKeyRegistered_ = false;
  }
}

void ShootingSession::HotKey(int id) {
  if (id == kShotHotKeyId) {
    // A key, the portal's Activated or the bus before ON is whole (the desktop still asked, a box of ON's
    // up): no settings to write with yet, or the last ON's.
    if (phase_ == Phase::On) TakeShot();
  } else if (id == kShowHideHotKeyId) {
    window_.ShowHide();
  }
}

void ShootingSession::RunHotKeyAction(int id) {
  if (phase_ == Phase::On) HotKey(id);
}

std::string ShootingSession::AskShot() {
  std::string refusal;
  switch (phase_) {
    case Phase::On:
      TakeShot();
      return refusal;
    case Phase::Off:
      refusal = "no shot: kestrel is OFF; switch it ON (or start it with --on) to take shots";
      break;
    case Phase::Leaving:
      refusal = "no shot: kestrel is ending";
      break;
    case Phase::Checking:
    case Phase::Asking:
    case Phase::Refusing:
    case Phase::Advising:
      refusal = "no shot: kestrel is not ON yet (it waits for the desktop's answer or a box of ON's); "
                "ask again once it is ON";
      break;
  }
  reporter_.Tell(refusal);
  return refusal;
}

void ShootingSession::Leave(std::function<void()> done) {
  if (phase_ == Phase::Leaving) return;
  opening_.reset();
  if (phase_ == Phase::Asking) hotKeys_->Cancel(registration_);
  UnregisterHotKeys();
  phase_ = Phase::Leaving;
  leftDone_ = std::move(done);
  if (pipeline_->InFlight() == 0) {
    Left();
    return;
  }
  // The window goes at once; the shots' captures and files get the wait, on the event loop, so that a
  // capture answered there (a desktop's portal) still ends in a file.
  window_.Closing();
  std::weak_ptr<int> alive = alive_;
  postAfter_(exitWait_, [this, alive] {
    if (alive.lock()) Left();
  });
}

void ShootingSession::Left() {
  if (!leftDone_) return;
  FinishShots(std::chrono::milliseconds(0));
  const auto done = std::move(leftDone_);
  leftDone_ = nullptr;
  done();
}

void ShootingSession::TakeShot() {
  trace::Mark(trace::Step::kHandler);
  // The gate: with the box ticked, a shot whose file is not written yet, or the countdown after it,
  // holds further presses back.
  if (window_.DelayTicked() && (gateShot_ != 0 || window_.CountingDown())) return;
  // The stamp is the press's moment, and the capture begins at once: the file shows the screen then.
  // Dots in folder names are left alone (see StampPath).
  shotPath_ = StampPath(saveTo_, stamps_.Next());
  trace::Mark(trace::Step::kStamped);
  std::string refusal;
  std::uint64_t id = 0;
  if (const std::string why = FailureOf([&] { id = pipeline_->Shoot(*capture_, shotPath_, shotSettings_, &refusal); });
      !why.empty())
    refusal = why;
  if (id == 0) {
    reporter_.ShotFailed(shotPath_, refusal);
    return;
  }
  gateShot_ = id;
}

void ShootingSession::ShotEnded(const ShotPipeline::Ended& ended) {
  if (!ended.failure.empty()) reporter_.ShotFailed(ended.path, ended.failure);
  if (phase_ == Phase::Leaving && pipeline_->InFlight() == 0) {
    Left();
    return;
  }
  if (ended.id != gateShot_) return;
  gateShot_ = 0;
  // The delay counts from the end of the last shot, as the field says then. A delay of 0 or less means
  // no delay at all: no countdown starts, so the gate opens now.
  if (const int delay = window_.DelayMs(); delay > 0) window_.StartCountdown(delay);
}

void ShootingSession::FinishShots(std::chrono::milliseconds time) {
  if (!pipeline_ || pipeline_->InFlight() == 0) return;
  for (const std::string& path : pipeline_->Finish(time))
    reporter_.Line("cannot save " + path + ": kestrel was closed before the shot was written");
}

void ShootingSession::PrepareShots() {
  // The first shot after switching ON should be as quick as the ones after it: the capture's buffers,
  // the desktop's first write into them and the writers' buffers are had now, in the background, and
  // kept for every shot. Nothing is written.
  FailureOf([this] {
    pipeline_->Prepare(*capture_, shotSettings_, [this](const std::string& reason) {
      // Every shot would fail the same way: the user hears it now, not at the first key.
      reporter_.Tell("cannot capture the screen: " + reason);
    });
  });
}

}  // namespace kestrel
