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

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "dialogs/about_dialog.h"
#include "dialogs/kestrel_icon.h"
#include "dialogs/quality_dialog.h"
#include "platform/core/bitmap.h"
#include "platform/core/global_hotkeys.h"
#include "platform/core/screen_capture.h"
#include "platform/core/local_time.h"
#include "platform/core/errors.h"
#include "platform/desktop/desktop.h"
#include "platform/notifications/desktop_notifications.h"
#include "platform/session_bus/bus_actions.h"
#include "platform/widgets/message_box.h"
#include "png/png_object.h"
#include "shot/jpeg_image.h"
#include "shot/shot_path.h"
#include "shot/shot_writer.h"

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

  exitWait_ = writing.exitWait;
  FormCreate(std::move(writing.write));
}

TForm1::~TForm1() { FormDestroy(); }

void TForm1::FormCreate(ShotWriters::WriteFunction write) {
  shotPng_ = std::make_unique<TPNGObject>();
  shotJpeg_ = std::make_unique<TJPEGImage>();
  shotJpeg_->JpegQuality = 75;
  HotKeyEvents events([this](int id) { WMHotKey(id); });
  events.rebound = [this](const HotKeyRebinding& rebinding) { HotKeyRebound(rebinding); };
  events.lost = [this](const HotKeyLoss& loss) { HotKeyLost(loss); };
  // A desktop that asks the user before it binds the keys: the user hears what it waits for.
  events.waiting = [this](bool waiting) {
    if (!waiting) return;
    const std::string notice = HotKeyQuestionNotice();
    std::cerr << "kestrel: " << notice << std::endl;
    notices_->Tell(QString::fromStdString(notice));
  };
  hotKeys_ = OpenGlobalHotKeys(events);
  notices_ = std::make_unique<DesktopNotifications>(QStringLiteral("kestrel"), QLatin1String(kApplicationId));
  // Captures and writers end on threads of their own; their ends are handled here, between events.
  pipeline_ = std::make_unique<ShotPipeline>(
      [this](std::function<void()> task) { QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection); },
      [this](const ShotPipeline::Ended& ended) { ShotEnded(ended); }, ShotWriters::DefaultThreads(), ShotBounds(),
      std::move(write));
}

void TForm1::FormDestroy() {
  UnregisterHotKeys();
  hotKeys_.reset();
  FinishShots();
  capture_.reset();
  pipeline_.reset();
  notices_.reset();
  shotPng_.reset();
  shotJpeg_.reset();
}

void TForm1::SetDialogs(TForm2* about, TForm3* quality) {
  form2_ = about;
  form3_ = quality;
}

void TForm1::btnEXITClick() { QCoreApplication::quit(); }

void TForm1::closeEvent(QCloseEvent* event) {
  // The close box ends the program; hiding by hot key does not come here.
  event->accept();
  QCoreApplication::quit();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // About is the window's default button: Enter that no control took presses it.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && btnABOUT->isEnabled()) {
    btnABOUT->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TForm1::btnONOFFClick() {
  // The desktop may be asking the user whether to bind the keys, for as long as the user lets it: a click
  // meanwhile gives up the request and the switch goes back OFF.
  if (registering_) {
    registering_ = false;
    hotKeys_->Cancel(registration_);
    ShowOff();
    return;
  }
  if (btnONOFF->isChecked()) {
    btnONOFF->setText(QStringLiteral("ON"));
    // Keys without a screen to copy would only write failed shots: a desktop that offers kestrel no
    // capture is said once, here, in its own words.
    if (const std::string why = FailureOf([this] { Capture(); }); !why.empty()) {
      std::cerr << "kestrel: " << why << std::endl;
      ShowMessage(QString::fromLocal8Bit(why.c_str()), this);
      btnONOFF->setChecked(false);
      btnONOFF->setText(QStringLiteral("OFF"));
      return;
    }
    // The keys and where shots go stay as asked while the desktop answers.
    SetSettingsEnabled(false);
    RegisterHotKeys();
  } else {
    btnONOFF->setText(QStringLiteral("OFF"));
    UnregisterHotKeys();
    SetSettingsEnabled(true);
  }
}

void TForm1::HotKeysRegistered(const HotKeyRegistration& answer) {
  registering_ = false;
  shotHotKeyRegistered_ = answer.Taken(kShotHotKeyId);
  showHideHotKeyRegistered_ = answer.Taken(kShowHideHotKeyId);
  if (shotHotKeyRegistered_ && showHideHotKeyRegistered_) {
    shotFormat_ = ChooseShotFormat(SaveToPath());
    // The Quality settings change only while OFF: every shot until OFF is written with these.
    shotSettings_ = std::make_shared<const ShotSettings>(ShotSettings::From(shotFormat_, *shotPng_, *shotJpeg_));
    PrepareShots();
    // A desktop that keeps keys to itself: how to bind them there, said once for the same keys.
    if (!answer.advice.empty() && answer.advice != adviceShown_) {
      adviceShown_ = answer.advice;
      ShowMessage(QString::fromStdString(answer.advice), this);
    }
    return;
  }
  ReportRefusedKeys(answer);
  UnregisterHotKeys();
  ShowMessage(QStringLiteral("Unable to register HotKeys"), this);
  ShowOff();
}

void TForm1::ShowOff() {
  btnONOFF->setChecked(false);
  btnONOFF->setText(QStringLiteral("OFF"));
  SetSettingsEnabled(true);
}

void TForm1::SetSettingsEnabled(bool enabled) {
  for (QWidget* control : {static_cast<QWidget*>(htkSS), static_cast<QWidget*>(htkSHOWHIDE),
                           static_cast<QWidget*>(edtSAVETO), static_cast<QWidget*>(btnSAVETO),
                           static_cast<QWidget*>(btnQUALITY)})
    control->setEnabled(enabled);
}

void TForm1::RegisterHotKeys() {
  // Both are asked for in one go (a portal binds a program's keys together); one at a time, each key is
  // attempted, the second also when the first failed.
  registering_ = true;
  registration_ = hotKeys_->Begin(
      {{kShotHotKeyId, HotKey::FromValue(htkSS->Value()), kShotAction, "Take a screenshot of the whole screen"},
       {kShowHideHotKeyId, HotKey::FromValue(htkSHOWHIDE->Value()), kShowHideAction, "Show or hide kestrel's window"}},
      [this](const HotKeyRegistration& answer) { HotKeysRegistered(answer); });
}

std::array<TForm1::HotKeyField, 2> TForm1::HotKeyFields() const {
  return {{{kShotHotKeyId, htkSS, "ScreenShot", shotHotKeyRegistered_},
           {kShowHideHotKeyId, htkSHOWHIDE, "Show/Hide", showHideHotKeyRegistered_}}};
}

void TForm1::ReportRefusedKeys(const HotKeyRegistration& answer) {
  for (const HotKeyField& key : HotKeyFields()) {
    const std::string reason = answer.Refusal(key.id);
    if (reason.empty()) continue;
    const QString text = QStringLiteral("the %1 hot key %2: %3")
                             .arg(QLatin1String(key.name), key.field->text(), QString::fromStdString(reason));
    std::cerr << "kestrel: cannot register " << text.toLocal8Bit().constData() << std::endl;
    notices_->Tell(QStringLiteral("Cannot register ") + text);
  }
}

void TForm1::HotKeyRebound(const HotKeyRebinding& rebinding) {
  const auto keys = HotKeyFields();
  const auto bound = std::find_if(keys.begin(), keys.end(), [&](const HotKeyField& k) { return k.id == rebinding.id; });
  if (bound == keys.end()) return;
  THotKey* field = bound->field;
  // The field shows the key that really works.
  if (rebinding.key.virtualKey != 0) {
    field->SetValue(rebinding.key.Value());
    return;
  }
  // A key the field cannot hold: the user is told once which key works instead.
  const QString key = QString::number(rebinding.id) + QLatin1Char(' ') + QString::fromStdString(rebinding.text);
  if (rebindingsTold_.contains(key)) return;
  rebindingsTold_ << key;
  ShowMessage(QStringLiteral("The desktop bound the %1 hot key to \"%2\" instead of %3. That key works; kestrel's "
                             "field cannot show it.")
                  .arg(QLatin1String(bound->name), QString::fromStdString(rebinding.text), field->text()),
              this);
}

void TForm1::HotKeyLost(const HotKeyLoss& loss) {
  const auto keys = HotKeyFields();
  const auto lost = std::find_if(keys.begin(), keys.end(), [&](const HotKeyField& k) { return k.id == loss.id; });
  if (lost == keys.end() || !lost->registered) return;
  const QString text = QStringLiteral("The %1 hot key %2 stopped working: %3")
                           .arg(QLatin1String(lost->name), lost->field->text(), QString::fromStdString(loss.reason));
  std::cerr << "kestrel: " << text.toLocal8Bit().constData() << std::endl;
  notices_->Tell(text);
  // Never ON with a dead key.
  UnregisterHotKeys();
  ShowOff();
}

void TForm1::UnregisterHotKeys() {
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

void TForm1::WMHotKey(int id) {
  if (id == kShotHotKeyId) {
    TakeShot();
  } else if (id == kShowHideHotKeyId) {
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
}

void TForm1::PlaceAgain(int attempt) {
  // sway maps the window a moment after show(): asked again until it shows it (a second at most).
  if (!hiddenAt_ || attempt > 40 || !isVisible()) return;
  if (!PlaceShownWindow(windowTitle().toStdString(), hiddenAt_->x(), hiddenAt_->y()))
    QTimer::singleShot(25, this, [this, attempt] { PlaceAgain(attempt + 1); });
}

void TForm1::RunHotKeyAction(int id) {
  if (btnONOFF->isChecked() && !registering_) WMHotKey(id);
}

void TForm1::TakeShot() {
  // The gate: with the box ticked, a shot whose file is not written yet, or the countdown after it,
  // holds further presses back.
  if (cbxSSDELAY->isChecked() && (gateShot_ != 0 || tmrSS->Enabled())) return;
  // The stamp is the press's moment, and the capture begins at once: the file shows the screen then.
  // Dots in folder names are left alone (see StampPath).
  shotPath_ = StampPath(SaveToPath(), NewStamp());
  std::string refusal;
  std::uint64_t id = 0;
  if (const std::string why = FailureOf([&] { id = pipeline_->Shoot(Capture(), shotPath_, shotSettings_, &refusal); });
      !why.empty())
    refusal = why;
  if (id == 0) {
    ReportFailedShot(shotPath_, refusal);
    return;
  }
  gateShot_ = id;
}

void TForm1::ShotEnded(const ShotPipeline::Ended& ended) {
  // The capture made at switch-ON failed: every shot would, so the user hears it now, not at the first key.
  if (ended.id == 0) {
    std::cerr << "kestrel: cannot capture the screen: " << ended.failure << std::endl;
    notices_->Tell(QStringLiteral("Cannot capture the screen: ") + QString::fromLocal8Bit(ended.failure.c_str()));
    return;
  }
  if (!ended.failure.empty()) ReportFailedShot(ended.path, ended.failure);
  if (ended.id != gateShot_) return;
  gateShot_ = 0;
  // The delay counts from the end of the last shot, as the field says then. A delay of 0 or less means
  // no delay at all: no countdown starts, so the gate opens now.
  const int delay = speSSDELAY->Value();
  if (delay > 0) {
    tmrSS->SetInterval(delay);
    tmrSS->SetEnabled(true);
  }
}

std::string TForm1::NewStamp() {
  std::string stamp = FormatStamp(GetLocalTime());
  while (stamp == lastStamp_) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    stamp = FormatStamp(GetLocalTime());
  }
  lastStamp_ = stamp;
  return stamp;
}

void TForm1::FinishShots() {
  if (!pipeline_ || pipeline_->InFlight() == 0) return;
  // The window goes at once; only the files are waited for.
  hide();
  for (const std::string& path : pipeline_->Finish(exitWait_))
    std::cerr << "kestrel: cannot save " << path << ": kestrel was closed before the shot was written" << std::endl;
}

void TForm1::ReportFailedShot(const std::string& path, const std::string& reason) {
  std::cerr << "kestrel: cannot save " << path << ": " << reason << std::endl;
  notices_->ShotFailed(QStringLiteral("Cannot save %1: %2")
                           .arg(QFile::decodeName(path.c_str()), QString::fromLocal8Bit(reason.c_str())));
}

std::string TForm1::SaveToPath() const {
  // File names are bytes in the locale's encoding, whatever the field shows.
  return QFile::encodeName(edtSAVETO->text()).toStdString();
}

void TForm1::PrepareShots() {
  // The first shot after switching ON should be as quick as the ones after it: the capture's buffers,
  // the desktop's first write into them and the writers' buffers are had now, in the background, and
  // kept for every shot. Nothing is written; a failed capture is said at once (ShotEnded).
  FailureOf([this] { pipeline_->Prepare(Capture(), shotSettings_); });
}

ScreenCapture& TForm1::Capture() {
  if (capture_) return *capture_;
  capture_ = OpenScreenCapture();
  // A desktop that asks the user first (GNOME's screenshot question) keeps kestrel's captures waiting:
  // the user hears why, once each time it asks.
  capture_->SetWaitingHandler([this](bool waiting) {
    if (!waiting) return;
    const std::string notice = ScreenshotQuestionNotice();
    std::cerr << "kestrel: " << notice << std::endl;
    notices_->Tell(QString::fromStdString(notice));
  });
  return *capture_;
}

}  // namespace kestrel
