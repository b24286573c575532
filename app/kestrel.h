// TForm1, the main window: the ON/OFF switch, the two hot-key fields, the Save-to path, the delay between
// shots, and the Quality, About and Exit buttons. The shooting itself (the keys, the capture, the gate,
// the files) is its ShootingSession's: the window hands it the fields' values at ON and shows what it
// is told.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QPushButton>
#include <QWidget>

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
#include "shooting/shooting_session.h"

namespace kestrel {

class DesktopNotifications;
class TForm2;
class TForm3;

// Hot-key values of the two fields at start: Ctrl+Alt+"<" (the extra key of 102-key keyboards) and
// Ctrl+Alt+Shift+F12 (X servers keep Ctrl+Alt+F12 for switching to a text console).
constexpr std::uint16_t kDefaultShotHotKey = 0xC0E2;
constexpr std::uint16_t kDefaultShowHideHotKey = 0xE07B;

// Shift-state bits (platform/core/hot_key.h) to the registration modifiers MOD_SHIFT, MOD_CONTROL and MOD_ALT.
unsigned ShiftToHotKeyModifiers(std::uint8_t shiftState);

// The Save-to text at start: kestrel.jpg on the user's desktop, or in the home folder when there is no
// desktop folder.
QString DefaultSaveTo();

class TForm1 : public QWidget, private ShootingWindow {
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
  // kestrel --shot from another process: see ShootingSession::AskShot.
  std::string AskShot() { return session_->AskShot(); }

  // The dialogs exist only after the main window: start-up hands them over once made.
  void SetDialogs(TForm2* about, TForm3* quality);

  // The image objects whose settings the Quality dialog edits; each shot's writer copies them at switch-ON.
  TPNGObject& ShotPng() { return session_->Png(); }
  TJPEGImage& ShotJpeg() { return session_->Jpeg(); }
  // The last shot's path, stamped at its press.
  const std::string& ShotPath() const { return session_->ShotPath(); }
  // Shots pressed and not yet written or failed.
  std::size_t ShotsInFlight() const { return session_->ShotsInFlight(); }
  // Frames kept for later shots (while ON).
  std::size_t ShotFramesKept() const { return session_->ShotFramesKept(); }
  kestrel::ShotFormat ShotFormat() const { return session_->ShotFormat(); }
  bool ShotHotKeyRegistered() const { return session_->ShotHotKeyRegistered(); }
  bool ShowHideHotKeyRegistered() const { return session_->ShowHideHotKeyRegistered(); }
  // The switch is ON and the desktop has not answered yet (its capture opening, or the keys asked).
  bool RegisteringHotKeys() const { return session_->Asking(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  class DesktopNotices;

  void FormCreate(ShotWriting writing);
  void FormDestroy();
  // Hands the session the fields' keys and the Save-to path; it answers through Switched.
  void RegisterHotKeys();
  void UnregisterHotKeys();
  void SetSettingsEnabled(bool enabled);
  // Puts the window shown again where it was hidden, where the window manager would not (attempt: retries).
  void PlaceAgain(int attempt);
  // The Save-to text as a file-system path.
  std::string SaveToPath() const;
  THotKey* HotKeyField(int id) const;

  // What the session tells and asks the window.
  void Switched(Switch state) override;
  void ShowBox(const std::string& text) override;
  void KeyRebound(const HotKeyRebinding& rebinding) override;
  void ShowHide() override;
  void Closing() override;
  std::string KeyText(int id) const override;
  bool DelayTicked() const override;
  int DelayMs() const override;
  void StartCountdown(int ms) override;
  bool CountingDown() const override;

  std::unique_ptr<DesktopNotifications> notifications_;
  std::unique_ptr<DesktopNotices> notices_;
  std::unique_ptr<ShootingSession> session_;
  std::optional<QPoint> hiddenAt_;  // where the window's frame was when the hot key hid it
  TForm2* form2_ = nullptr;
  TForm3* form3_ = nullptr;
};

}  // namespace kestrel
