// TForm1, the main window: the ON/OFF switch, the two hot-key fields, the Save-to path, the delay between
// shots, and the Quality, About and Exit buttons. It owns the image objects that every shot uses, holds
// the global hot keys while ON and carries out what they stand for (WMHotKey).
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QPushButton>
#include <QSet>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/widgets/hotkey_edit.h"
#include "platform/widgets/save_dialog.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/spin_edit.h"
#include "platform/widgets/timer.h"
#include "shot/shot_pipeline.h"
#include "shot/shot_settings.h"

namespace kestrel {

class DesktopNotifications;
class GlobalHotKeys;
struct HotKeyLoss;
struct HotKeyRebinding;
struct HotKeyRegistration;
class ScreenCapture;
class TForm2;
class TForm3;
class TJPEGImage;
class TPNGObject;

// Hot-key ids.
constexpr int kShotHotKeyId = 1;
constexpr int kShowHideHotKeyId = 2;

// Hot-key values of the two fields at start: Ctrl+Alt+"<" (the extra key of 102-key keyboards) and
// Ctrl+Alt+Shift+F12 (X servers keep Ctrl+Alt+F12 for switching to a text console).
constexpr std::uint16_t kDefaultShotHotKey = 0xC0E2;
constexpr std::uint16_t kDefaultShowHideHotKey = 0xE07B;

// Shift-state bits (platform/core/hot_key.h) to the registration modifiers MOD_SHIFT, MOD_CONTROL and MOD_ALT.
unsigned ShiftToHotKeyModifiers(std::uint8_t shiftState);

// The Save-to text at start: kestrel.jpg on the user's desktop, or in the home folder when there is no
// desktop folder.
QString DefaultSaveTo();

// How the main window's shots are written: tests hold writes back or make them fail, and shorten Exit's
// wait for the shots in flight.
struct ShotWriting {
  ShotWriters::WriteFunction write;  // nullptr: the Save-to format's writer
  std::chrono::milliseconds exitWait{10000};
};

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr, ShotWriting writing = ShotWriting());
  ~TForm1() override;

  QPushButton* btnEXIT;
  TSpeedButton* btnONOFF;
  QLabel* lblSS;
  THotKey* htkSS;
  QLabel* lblSHOWHIDE;
  THotKey* htkSHOWHIDE;
  QPushButton* btnABOUT;
  QLabel* lblSAVETO;
  QLineEdit* edtSAVETO;
  QPushButton* btnSAVETO;
  TSaveDialog sd1;
  QPushButton* btnQUALITY;
  TTimer* tmrSS;
  QCheckBox* cbxSSDELAY;
  TSpinEdit* speSSDELAY;
  QLabel* lblSSDELAY;

  void btnEXITClick();
  void btnONOFFClick();
  void btnSAVETOClick();
  void btnQUALITYClick();
  void btnABOUTClick();
  void tmrSSTimer();
  // Carries out hot key id: 1 takes a screenshot, 2 hides or shows the window; others do nothing.
  void WMHotKey(int id);
  // Hot key id called by other means than its keys (the session bus): the same, and only while ON,
  // when the keys themselves are held.
  void RunHotKeyAction(int id);

  // The dialogs exist only after the main window: start-up hands them over once made.
  void SetDialogs(TForm2* about, TForm3* quality);

  // The image objects whose settings the Quality dialog edits; each shot's writer copies them at switch-ON.
  TPNGObject& ShotPng() { return *shotPng_; }
  TJPEGImage& ShotJpeg() { return *shotJpeg_; }
  // The last shot's path, stamped at its press.
  const std::string& ShotPath() const { return shotPath_; }
  // Shots pressed and not yet written or failed.
  std::size_t ShotsInFlight() const { return pipeline_ ? pipeline_->InFlight() : 0; }
  std::uint8_t ShotFormat() const { return shotFormat_; }
  bool ShotHotKeyRegistered() const { return shotHotKeyRegistered_; }
  bool ShowHideHotKeyRegistered() const { return showHideHotKeyRegistered_; }
  // The switch is ON and the desktop has not answered for the keys yet.
  bool RegisteringHotKeys() const { return registering_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate(ShotWriters::WriteFunction write);
  void FormDestroy();
  // Asks the desktop for both keys; HotKeysRegistered gets its answer, at once or once the user answered.
  void RegisterHotKeys();
  // The rest of switching ON with the keys had, or back OFF with why not.
  void HotKeysRegistered(const HotKeyRegistration& answer);
  void UnregisterHotKeys();
  // The desktop bound a key to another combination than its field's.
  void HotKeyRebound(const HotKeyRebinding& rebinding);
  // A key stopped working while ON: the user hears which and why, and the switch goes OFF.
  void HotKeyLost(const HotKeyLoss& loss);
  // The switch back at OFF, the settings editable again.
  void ShowOff();
  // A hot key's id, its field, the name messages give it and whether it is registered now.
  struct HotKeyField {
    int id;
    THotKey* field;
    const char* name;
    bool registered;
  };
  std::array<HotKeyField, 2> HotKeyFields() const;
  // Says which keys could not be had and why, where the user looks (the box itself only says that).
  void ReportRefusedKeys(const HotKeyRegistration& answer);
  // A shot that was not saved: stderr and a desktop notification, never a box that stops the shooting.
  void ReportFailedShot(const std::string& path, const std::string& reason);
  void SetSettingsEnabled(bool enabled);
  // Puts the window shown again where it was hidden, where the window manager would not (attempt: retries).
  void PlaceAgain(int attempt);
  // The Save-to text as a file-system path.
  std::string SaveToPath() const;
  void PrepareShots();
  // The gate, then the capture at once; the file is written on a writer thread (ShotPipeline).
  void TakeShot();
  // A shot's file is written or failed: the failure is reported, and the gate's countdown starts.
  void ShotEnded(const ShotPipeline::Ended& ended);
  // The stamp of a shot pressed now, never the last shot's (two presses in one millisecond).
  std::string NewStamp();
  // Exit: the shots in flight get a bounded time to be written; those that are not are named.
  void FinishShots();
  ScreenCapture& Capture();

  std::unique_ptr<TPNGObject> shotPng_;
  std::unique_ptr<TJPEGImage> shotJpeg_;
  std::unique_ptr<GlobalHotKeys> hotKeys_;
  std::unique_ptr<ScreenCapture> capture_;
  std::unique_ptr<DesktopNotifications> notices_;
  std::unique_ptr<ShotPipeline> pipeline_;
  std::chrono::milliseconds exitWait_;
  std::shared_ptr<const ShotSettings> shotSettings_;  // taken at switch-ON
  std::uint64_t gateShot_ = 0;  // the last shot pressed, until its file is written
  std::string lastStamp_;
  std::string shotPath_;
  std::uint8_t shotFormat_ = 0;
  bool shotHotKeyRegistered_ = false;
  bool showHideHotKeyRegistered_ = false;
  bool registering_ = false;    // waiting for the desktop to bind the keys
  std::uint64_t registration_ = 0;  // the keys asked of the desktop last
  std::string adviceShown_;    // the last advice on binding keys the user was given
  QSet<QString> rebindingsTold_;  // keys the desktop bound elsewhere that the user was told of
  std::optional<QPoint> hiddenAt_;  // where the window's frame was when the hot key hid it
  TForm2* form2_ = nullptr;
  TForm3* form3_ = nullptr;
};

}  // namespace kestrel
