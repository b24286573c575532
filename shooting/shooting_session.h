// ShootingSession: what happens between the switch's ON and OFF, without the window. It holds the global
// hot keys and the screen capture of the desktop kestrel runs on, the image objects whose settings every
// shot's writer copies at ON, the delay gate, the shots' stamps and the pipeline from press to file, and
// at the end waits for the shots in flight. It tells the window what the user should see (the switch,
// a box, a key the desktop bound elsewhere, show/hide) and asks it for what only the window knows (the
// delay fields, the keys' words, the gate's countdown). Everything runs on the thread that made it; the
// capture's and the writers' ends come back through the post it is handed. No Qt.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/global_hotkeys.h"
#include "platform/core/screen_capture.h"
#include "shot/shot_pipeline.h"
#include "shot/shot_settings.h"
#include "shooting/reporter.h"
#include "shooting/shot_stamps.h"

namespace kestrel {

class TJPEGImage;
class TPNGObject;

// Hot-key ids.
constexpr int kShotHotKeyId = 1;
constexpr int kShowHideHotKeyId = 2;

// How the shots are written: tests hold writes back or make them fail, shorten Exit's wait for the shots
// in flight and narrow their memory.
struct ShotWriting {
  ShotWriters::WriteFunction write;  // nullptr: the Save-to format's writer
  std::chrono::milliseconds exitWait{10000};
  ShotBounds bounds;
};

// The desktop's hot keys and capture, opened when first needed.
struct ShootingDesktop {
  std::function<std::unique_ptr<GlobalHotKeys>(const HotKeyEvents& events)> openHotKeys;
  // Begins opening the capture, answering at once or later (BeginOpenScreenCapture's contract).
  std::function<std::unique_ptr<CaptureOpening>(CaptureOpened opened)> beginOpenCapture;
  // What the user hears while the desktop asks about the keys, and about screenshots.
  std::function<std::string()> hotKeyQuestion;
  std::function<std::string()> screenshotQuestion;
};

// The window the session serves.
class ShootingWindow {
 public:
  enum class Switch { Off, Asking, Refused, On };

  virtual ~ShootingWindow() = default;
  // The switch is OFF (the settings editable again), ON and waiting for the desktop's answer (the settings
  // stay as asked), still ON while the refusal is said (the settings editable again), or ON with the keys
  // held.
  virtual void Switched(Switch state) = 0;
  // A message box; returns once the user closed it.
  virtual void ShowBox(const std::string& text) = 0;
  // The desktop bound key id to another combination, one a hot-key field can hold: the field follows.
  virtual void KeyRebound(const HotKeyRebinding& rebinding) = 0;
  // The show/hide key.
  virtual void ShowHide() = 0;
  // kestrel is ending and waits for the shots in flight: the window goes at once.
  virtual void Closing() = 0;
  // The key's field as it reads now ("Ctrl + Alt + <").
  virtual std::string KeyText(int id) const = 0;
  // The delay fields: whether the box is ticked, and the milliseconds it says.
  virtual bool DelayTicked() const = 0;
  virtual int DelayMs() const = 0;
  // The gate's countdown (the window's timer): started after a shot's file, the gate shut meanwhile.
  virtual void StartCountdown(int ms) = 0;
  virtual bool CountingDown() const = 0;
};

class ShootingSession {
 public:
  // Runs task on the session's thread once time has passed; a task still waiting when the session is gone
  // does nothing.
  using PostAfter = std::function<void(std::chrono::milliseconds time, std::function<void()> task)>;

  ShootingSession(ShootingWindow& window, ShootingDesktop desktop, ShotPipeline::Post post, PostAfter postAfter,
                  Notices* notices, ShotWriting writing = ShotWriting());
  // Releases the keys and waits for the shots in flight (at most the exit wait), naming those not written.
  ~ShootingSession();
  ShootingSession(const ShootingSession&) = delete;
  ShootingSession& operator=(const ShootingSession&) = delete;

  // The switch pressed ON: keys are the fields' (ids kShotHotKeyId and kShowHideHotKeyId), saveTo the
  // Save-to path. The window hears the outcome through Switched, at once or once the desktop answered.
  void SwitchOn(const std::vector<HotKeyRequest>& keys, const std::string& saveTo);
  // The switch pressed OFF, or pressed again while the desktop was asked: the capture being opened and
  // the keys are given up.
  void SwitchOff();
  // Gives up the keys held, without telling the window.
  void UnregisterHotKeys();

  // A key of the session's: 1 shoots (only once ON is whole: the keys held and no box of ON's up), 2 shows
  // or hides the window, others do nothing.
  void HotKey(int id);
  // The same from elsewhere than the keys (the session bus), only once ON is whole.
  void RunHotKeyAction(int id);
  // A shot a program asked for (kestrel --shot): taken as the key would take it once ON is whole; before,
  // the user hears why not (a line and a notice: the asker's own stderr may go nowhere), and the words are
  // returned for the asker.
  std::string AskShot();
  // Exit: the keys are given up, and the shots in flight, their captures too, get the exit wait to be
  // written before done runs; those that are not are named.
  void Leave(std::function<void()> done);

  TPNGObject& Png() { return *png_; }
  TJPEGImage& Jpeg() { return *jpeg_; }
  const std::string& ShotPath() const { return shotPath_; }
  std::size_t ShotsInFlight() const { return pipeline_->InFlight(); }
  // Frames kept for later shots (while ON).
  std::size_t ShotFramesKept() const { return pipeline_->KeptFrames(); }
  kestrel::ShotFormat ShotFormat() const { return shotFormat_; }
  bool ShotHotKeyRegistered() const { return shotHotKeyRegistered_; }
  bool ShowHideHotKeyRegistered() const { return showHideHotKeyRegistered_; }
  // ON and waiting for the desktop: for its capture to open, or for its answer on the keys.
  bool Asking() const { return phase_ == Phase::Checking || phase_ == Phase::Asking; }

 private:
  // The desktop's capture is open, or there is none (why not says why).
  void CaptureOpened(std::unique_ptr<ScreenCapture> capture, const std::string& whyNot);
  // Asks the desktop for the ON's keys; shown: the window shows the switch waiting already.
  void AskForKeys(bool shown);
  void HotKeysRegistered(const HotKeyRegistration& answer);
  void ReportRefusedKeys(const HotKeyRegistration& answer);
  void HotKeyRebound(const HotKeyRebinding& rebinding);
  // A key stopped working while ON: the user hears which and why, and the switch goes OFF.
  void HotKeyLost(const HotKeyLoss& loss);
  void PrepareShots();
  void TakeShot();
  void ShotEnded(const ShotPipeline::Ended& ended);
  void FinishShots(std::chrono::milliseconds time);
  // The shots of Leave are written, or its wait is over.
  void Left();
  void Off();

  // From the switch's ON to OFF: opening the capture (a box may say it cannot), asking the desktop for
  // the keys, saying it refused them, giving advice on them, and ON with the keys held; then leaving.
  enum class Phase { Off, Checking, Asking, Refusing, Advising, On, Leaving };

  ShootingWindow& window_;
  ShootingDesktop desktop_;
  PostAfter postAfter_;
  Reporter reporter_;
  std::chrono::milliseconds exitWait_;
  std::unique_ptr<TPNGObject> png_;
  std::unique_ptr<TJPEGImage> jpeg_;
  std::unique_ptr<GlobalHotKeys> hotKeys_;
  std::unique_ptr<ScreenCapture> capture_;
  std::unique_ptr<CaptureOpening> opening_;  // while the capture is being opened
  std::unique_ptr<ShotPipeline> pipeline_;
  std::shared_ptr<const ShotSettings> shotSettings_;  // taken at switch-ON
  ShotStamps stamps_;
  std::string saveTo_;
  std::vector<HotKeyRequest> keys_;  // the ON's, asked for once the capture is open
  std::uint64_t gateShot_ = 0;  // the last shot pressed, until its file is written
  std::string shotPath_;
  kestrel::ShotFormat shotFormat_ = kestrel::ShotFormat::kJpeg;
  Phase phase_ = Phase::Off;
  GlobalHotKeys::Registration registration_ = 0;  // the keys asked of the desktop last
  std::function<void()> leftDone_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for the tasks posted after a time
  bool shotHotKeyRegistered_ = false;
  bool showHideHotKeyRegistered_ = false;
};

}  // namespace kestrel
