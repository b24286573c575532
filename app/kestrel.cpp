#include "app/kestrel.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QTimer>

#include <vector>

#include "dialogs/about_dialog.h"
#include "dialogs/kestrel_icon.h"
#include "dialogs/quality_dialog.h"
#include "platform/core/global_hotkeys.h"
#include "platform/desktop/desktop.h"
#include "platform/notifications/desktop_notifications.h"
#include "platform/session_bus/bus_actions.h"
#include "platform/widgets/message_box.h"

namespace kestrel {
namespace {

template <class Control>
Control* Place(Control* control, int left, int top, int width, int height) {
  control->setGeometry(left, top, width, height);
  return control;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, int left, int top, int width, int height) {
  auto* button = Place(new QPushButton(caption, parent), left, top, width, height);
  // Enter presses the focused button, as it does the default button when the focus is elsewhere.
  button->setAutoDefault(true);
  return button;
}

QLabel* MakeStaticText(QWidget* parent, const QString& caption, int left, int top, int width, int height) {
  return Place(new QLabel(caption, parent), left, top, width, height);
}

}  // namespace

unsigned ShiftToHotKeyModifiers(std::uint8_t shiftState) { return HotKey::FromShiftState(shiftState, 0).modifiers; }

QString DefaultSaveTo() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  return folder + QStringLiteral("/kestrel.jpg");
}

TForm1::TForm1(QWidget* parent, ShotWriting writing)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("kestrel V1"));
  setWindowIcon(KestrelIcon());
  // The layout is fixed in pixels, so is the font: the same small font as the dialogs'.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(10);
  setFont(font);
  setFixedSize(169, 246);
  move(192, 130);

  btnEXIT = MakeButton(this, QStringLiteral("E&xit"), 88, 8, 75, 25);
  btnONOFF = Place(new TSpeedButton(QStringLiteral("OFF"), this), 8, 8, 73, 57);
  lblSS = MakeStaticText(this, QStringLiteral("HotKey for ScreenShot:"), 8, 72, 116, 17);
  htkSS = Place(new THotKey(this), 8, 88, 153, 19);
  htkSS->SetValue(kDefaultShotHotKey);
  lblSHOWHIDE = MakeStaticText(this, QStringLiteral("Show/Hide-HotKey:"), 8, 112, 99, 17);
  htkSHOWHIDE = Place(new THotKey(this), 8, 128, 153, 19);
  htkSHOWHIDE->SetValue(kDefaultShowHideHotKey);
  btnABOUT = MakeButton(this, QStringLiteral("&About"), 88, 40, 75, 25);
  btnABOUT->setDefault(true);
  lblSAVETO = MakeStaticText(this, QStringLiteral("Save to:"), 8, 152, 44, 17);
  const QString saveTo = DefaultSaveTo();
  edtSAVETO = Place(new QLineEdit(saveTo, this), 8, 168, 153, 21);
  btnSAVETO = MakeButton(this, QStringLiteral("..."), 136, 151, 25, 17);
  btnQUALITY = MakeButton(this, QStringLiteral("&Quality"), 88, 151, 41, 17);
  tmrSS = new TTimer(this);
  tmrSS->SetInterval(200);
  cbxSSDELAY = Place(new QCheckBox(QStringLiteral("Delay between ScreenShots:"), this), 8, 192, 161, 17);
  cbxSSDELAY->setChecked(true);
  // The caption only fits its 161 pixels with the box close to it.
  cbxSSDELAY->setStyleSheet(QStringLiteral("QCheckBox { spacing: 2px; }"));
  speSSDELAY = Place(new TSpinEdit(this), 8, 216, 65, 22);
  speSSDELAY->SetRange(0, 99999);
  speSSDELAY->SetValue(200);
  lblSSDELAY = MakeStaticText(this, QStringLiteral("ms"), 80, 219, 17, 17);

  sd1.DefaultExt = QStringLiteral("jpeg");
  sd1.Filter = QStringLiteral("PNG Image (*.png);;JPEG Image (*.jpeg *.jpg);;Bitmap (*.bmp);;all files (*)");
  sd1.InitialDir = QFileInfo(saveTo).absolutePath();

  QWidget* tabOrder[] = {btnEXIT, htkSS, htkSHOWHIDE, btnABOUT, edtSAVETO, btnSAVETO, btnQUALITY, cbxSSDELAY,
                         speSSDELAY};
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

  connect(btnEXIT, &QPushButton::clicked, this, &TForm1::btnEXITClick);
  connect(btnONOFF, &QPushButton::clicked, this, &TForm1::btnONOFFClick);
  connect(btnSAVETO, &QPushButton::clicked, this, &TForm1::btnSAVETOClick);
  connect(btnQUALITY, &QPushButton::clicked, this, &TForm1::btnQUALITYClick);
  connect(btnABOUT, &QPushButton::clicked, this, &TForm1::btnABOUTClick);
  tmrSS->OnTimer = [this] { tmrSSTimer(); };

  FormCreate(std::move(writing));
}

TForm1::~TForm1() { FormDestroy(); }

// The session's notices as the desktop's notifications.
class TForm1::DesktopNotices : public Notices {
 public:
  explicit DesktopNotices(DesktopNotifications& notifications) : notifications_(notifications) {}
  void Tell(const std::string& text) override { notifications_.Tell(QString::fromStdString(text)); }
  void ShotFailed(const std::string& text) override { notifications_.ShotFailed(QString::fromStdString(text)); }

 private:
  DesktopNotifications& notifications_;
};

void TForm1::FormCreate(ShotWriting writing) {
  notifications_ =
      std::make_unique<DesktopNotifications>(QStringLiteral("kestrel"), QLatin1String(kApplicationId));
  notices_ = std::make_unique<DesktopNotices>(*notifications_);
  ShootingDesktop desktop{[](const HotKeyEvents& events) { return OpenGlobalHotKeys(events); },
                          [](CaptureOpened opened) { return BeginOpenScreenCapture(std::move(opened)); }, [] { return HotKeyQuestionNotice(); },
                          [] { return ScreenshotQuestionNotice(); }};
  // Captures and writers end on threads of their own; their ends are handled on the GUI thread.
  ShootingWindow& window = *this;
  session_ = std::make_unique<ShootingSession>(
      window, std::move(desktop),
      [this](std::function<void()> task) { QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection); },
      [this](std::chrono::milliseconds time, std::function<void()> task) {
        QTimer::singleShot(time, this, std::move(task));
      },
      notices_.get(), std::move(writing));
}

void TForm1::FormDestroy() {
  UnregisterHotKeys();
  // The window goes at once; only the files are waited for.
  if (session_->ShotsInFlight() > 0) hide();
  session_.reset();
  notices_.reset();
  notifications_.reset();
}

void TForm1::SetDialogs(TForm2* about, TForm3* quality) {
  form2_ = about;
  form3_ = quality;
}

void TForm1::btnEXITClick() {
  session_->Leave([] { QCoreApplication::quit(); });
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The close box ends the program; hiding by hot key does not come here.
  event->accept();
  btnEXITClick();
}

void TForm1::Closing() { hide(); }

void TForm1::keyPressEvent(QKeyEvent* event) {
  // About is the window's default button: Enter that no control took presses it.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && btnABOUT->isEnabled()) {
    btnABOUT->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TForm1::btnONOFFClick() {
  // The desktop may be asking the user whether to bind the keys, for as long as the user lets it, or its
  // portal may be slow to open the capture: a click meanwhile gives it up and the switch goes back OFF.
  if (session_->Asking()) {
    session_->SwitchOff();
  } else if (btnONOFF->isChecked()) {
    btnONOFF->setText(QStringLiteral("ON"));
    RegisterHotKeys();
  } else {
    session_->SwitchOff();
  }
}

void TForm1::Switched(Switch state) {
  if (state == Switch::Asking) {
    // The keys and where shots go stay as asked while the desktop answers.
    SetSettingsEnabled(false);
  } else if (state == Switch::Refused) {
    // Told why while the switch still shows ON: the settings are there to be changed.
    SetSettingsEnabled(true);
  } else if (state == Switch::Off) {
    btnONOFF->setChecked(false);
    btnONOFF->setText(QStringLiteral("OFF"));
    SetSettingsEnabled(true);
  }
}

void TForm1::SetSettingsEnabled(bool enabled) {
  for (QWidget* control : {static_cast<QWidget*>(htkSS), static_cast<QWidget*>(htkSHOWHIDE),
                           static_cast<QWidget*>(edtSAVETO), static_cast<QWidget*>(btnSAVETO),
                           static_cast<QWidget*>(btnQUALITY)})
    control->setEnabled(enabled);
}

void TForm1::RegisterHotKeys() {
  session_->SwitchOn(
      {{kShotHotKeyId, HotKey::FromValue(htkSS->Value()), kShotAction, "Take a screenshot of the whole screen"},
       {kShowHideHotKeyId, HotKey::FromValue(htkSHOWHIDE->Value()), kShowHideAction, "Show or hide kestrel's window"}},
      SaveToPath());
}

void TForm1::UnregisterHotKeys() { session_->UnregisterHotKeys(); }

THotKey* TForm1::HotKeyField(int id) const { return id == kShotHotKeyId ? htkSS : htkSHOWHIDE; }

std::string TForm1::KeyText(int id) const { return HotKeyField(id)->text().toStdString(); }

void TForm1::KeyRebound(const HotKeyRebinding& rebinding) {
  HotKeyField(rebinding.id)->SetValue(rebinding.key.Value());
}

void TForm1::ShowBox(const std::string& text) { ShowMessage(QString::fromStdString(text), this); }

bool TForm1::DelayTicked() const { return cbxSSDELAY->isChecked(); }

int TForm1::DelayMs() const { return speSSDELAY->Value(); }

void TForm1::StartCountdown(int ms) {
  tmrSS->SetInterval(ms);
  tmrSS->SetEnabled(true);
}

bool TForm1::CountingDown() const { return tmrSS->Enabled(); }

void TForm1::btnSAVETOClick() {
  if (!sd1.Execute(this)) return;
  ShowMessage(QStringLiteral("FileName: ") + sd1.FileName, this);
  edtSAVETO->setText(sd1.FileName);
}

void TForm1::btnQUALITYClick() {
  if (form3_) form3_->ShowModal();
}

void TForm1::btnABOUTClick() {
  if (form2_) form2_->ShowModal();
}

void TForm1::tmrSSTimer() { tmrSS->SetEnabled(false); }

void TForm1::WMHotKey(int id) { session_->HotKey(id); }

void TForm1::RunHotKeyAction(int id) { session_->RunHotKeyAction(id); }

void TForm1::ShowHide() {
  // The About box would stay open over nothing: it closes once this handler returns.
  if (isVisible() && form2_ && form2_->isVisible()) form2_->SetModalResult(-1);
  if (isVisible() && isMinimized()) {
    // A minimised window is out of sight already: the key brings it back, in one press.
    showNormal();
    raise();
    activateWindow();
    return;
  }
  if (isVisible()) {
    hiddenAt_ = pos();
    hide();
  } else {
    // Some window managers (sway) place a window anew each time it is mapped: shown where it was hidden.
    show();
    if (hiddenAt_) move(*hiddenAt_);
    PlaceAgain(0);
  }
}

void TForm1::PlaceAgain(int attempt) {
  // sway maps the window a moment after show(): asked again until it shows it (a second at most).
  if (!hiddenAt_ || attempt > 40 || !isVisible()) return;
  if (!PlaceShownWindow(windowTitle().toStdString(), hiddenAt_->x(), hiddenAt_->y()))
    QTimer::singleShot(25, this, [this, attempt] { PlaceAgain(attempt + 1); });
}

std::string TForm1::SaveToPath() const {
  // File names are bytes in the locale's encoding, whatever the field shows.
  return QFile::encodeName(edtSAVETO->text()).toStdString();
}

}  // namespace kestrel
