// TForm1 on a private X server: its start-up state, switching ON and OFF, the output format choice, a
// failed registration, the browse dialog, the delay gate with writes held back, the bound on shots in
// flight, OFF and Exit while files are written, shots and their failures, and show/hide.
#include <QDir>
#include <QLineEdit>
#include <QFileDialog>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/kestrel.h"
#include "dialogs/about_dialog.h"
#include "platform/widgets/application.h"
#include "platform/x11/x11_global_hotkeys.h"
#include "platform/widgets/message_box.h"
#include "platform/core/virtual_keys.h"
#include "platform/x11/x11_keyboard.h"
#include "shot/jpeg_image.h"
#include "shot/shot_path.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/captured_stderr.h"
#include "tests/support/held_writes.h"

using namespace kestrel;
using kestrel::test::CapturedStderr;
using kestrel::test::HeldWrites;

Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

// Runs action on the modal dialog of type T as soon as it is open.
template <class T, class Action>
void WhenModal(Action action) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, action] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      poll->stop();
      poll->deleteLater();
      action(dialog);
    }
  });
  poll->start(10);
}

QStringList FilesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files); }

// Types a path into the dialog's file name field, as a user does. selectFile() leaves that field alone
// while it has the focus, and whether it has it yet when the action runs depends on the server's timing
// (with Qt 6.8 it mostly had: the field kept its empty text and accept() opened the folder instead).
void TypeFileName(QFileDialog* dialog, const QString& path) {
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  QVERIFY2(field, "the file dialog has no file name field");
  field->setText(path);
}

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    messages_.clear();
    captionsAtMessage_.clear();
    SetMessageBoxFunction([this](QWidget*, const QString& text) {
      messages_ << text;
      captionsAtMessage_ << (form_ ? form_->btnONOFF->text() : QString());
    });
    form_ = std::make_unique<TForm1>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() {
    held_.Release();
    form_.reset();
    SetMessageBoxFunction({});
  }

  void startState() {
    TForm1& f = *form_;
    QCOMPARE(f.windowTitle(), QStringLiteral("kestrel V1"));
    QCOMPARE(f.geometry(), QRect(192, 130, 169, 246));
    QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(f.btnONOFF->text(), QStringLiteral("OFF"));
    QVERIFY(!f.btnONOFF->isChecked());
    QCOMPARE(f.btnONOFF->geometry(), QRect(8, 8, 73, 57));
    QCOMPARE(f.htkSS->Value(), 0xC0E2);
    QCOMPARE(f.htkSHOWHIDE->Value(), 0xE07B);
    QVERIFY(f.edtSAVETO->text().endsWith(QStringLiteral("/kestrel.jpg")));
    QVERIFY(QFileInfo(QFileInfo(f.edtSAVETO->text()).absolutePath()).isDir());
    QVERIFY(f.cbxSSDELAY->isChecked());
    QCOMPARE(f.speSSDELAY->Value(), 200);
    QCOMPARE(f.speSSDELAY->MaxValue(), 99999);
    QVERIFY(!f.tmrSS->Enabled());
    QCOMPARE(f.tmrSS->Interval(), 200);
    QCOMPARE(f.ShotPath(), std::string());
    QVERIFY(f.btnABOUT->isDefault());
    QCOMPARE(int(f.ShotJpeg().JpegQuality), 75);
    for (QWidget* w : SettingControls()) QVERIFY(w->isEnabled());

    // Tab order of the controls that take the focus; the switch takes none.
    const QList<QWidget*> order{f.btnEXIT, f.htkSS, f.htkSHOWHIDE, f.btnABOUT, f.edtSAVETO, f.btnSAVETO,
                                f.btnQUALITY, f.cbxSSDELAY};
    for (int i = 1; i < order.size(); ++i) {
      QWidget* next = order[i - 1]->nextInFocusChain();
      while (!(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
      QCOMPARE(next, order[i]);
    }
    QCOMPARE(f.btnONOFF->focusPolicy(), Qt::NoFocus);
  }

  // ON grabs both keys, disables the five settings and reads the format from the Save-to text.
  void switchOnChoosesFormat_data() {
    QTest::addColumn<QString>("saveTo");
    QTest::addColumn<int>("format");
    QTest::newRow("png") << "/tmp/shot.png" << int(ShotFormat::kPng);
    QTest::newRow("PNG in capitals") << "/tmp/SHOT.PNG" << int(ShotFormat::kPng);
    QTest::newRow("bmp") << "/tmp/a.BmP" << int(ShotFormat::kBmp);
    QTest::newRow("jpg") << "/tmp/a.jpg" << int(ShotFormat::kJpeg);
    QTest::newRow("jpeg") << "/tmp/a.JPEG" << int(ShotFormat::kJpeg);
    QTest::newRow("gif") << "/tmp/a.gif" << int(ShotFormat::kJpeg);
    QTest::newRow("no dot") << "/tmp/shot" << int(ShotFormat::kJpeg);
    QTest::newRow("dot only in a folder") << "/tmp/shots.png/pic" << int(ShotFormat::kJpeg);
    QTest::newRow("several dots") << "/tmp/pic.final.bmp" << int(ShotFormat::kBmp);
  }
  void switchOnChoosesFormat() {
    QFETCH(QString, saveTo);
    QFETCH(int, format);
    TForm1& f = *form_;
    f.edtSAVETO->setText(saveTo);
    QTest::mouseClick(f.btnONOFF, Qt::LeftButton);
    QVERIFY(messages_.isEmpty());
    QVERIFY(f.btnONOFF->isChecked());
    QCOMPARE(f.btnONOFF->text(), QStringLiteral("ON"));
    QVERIFY(f.ShotHotKeyRegistered() && f.ShowHideHotKeyRegistered());
    QCOMPARE(int(f.ShotFormat()), format);
    for (QWidget* w : SettingControls()) QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(f.cbxSSDELAY->isEnabled() && f.speSSDELAY->isEnabled() && f.btnABOUT->isEnabled());

    QTest::mouseClick(f.btnONOFF, Qt::LeftButton);
    QVERIFY(!f.btnONOFF->isChecked());
    QCOMPARE(f.btnONOFF->text(), QStringLiteral("OFF"));
    QVERIFY(!f.ShotHotKeyRegistered() && !f.ShowHideHotKeyRegistered());
    for (QWidget* w : SettingControls()) QVERIFY(w->isEnabled());
  }

  // The second registration fails: the first is released, the message is shown with "ON" on the
  // switch, and the tool ends OFF with its settings usable.
  void sameCombinationCannotRegister() {
    TForm1& f = *form_;
    f.htkSS->SetValue(f.htkSHOWHIDE->Value());
    QTest::mouseClick(f.btnONOFF, Qt::LeftButton);
    QCOMPARE(messages_, QStringList{QStringLiteral("Unable to register HotKeys")});
    QCOMPARE(captionsAtMessage_, QStringList{QStringLiteral("ON")});
    QVERIFY(!f.btnONOFF->isChecked());
    QCOMPARE(f.btnONOFF->text(), QStringLiteral("OFF"));
    QVERIFY(!f.ShotHotKeyRegistered() && !f.ShowHideHotKeyRegistered());
    for (QWidget* w : SettingControls()) QVERIFY(w->isEnabled());

    // Nothing of the first key stayed grabbed: it registers again at once.
    f.htkSS->SetValue(0xC0E2);
    QTest::mouseClick(f.btnONOFF, Qt::LeftButton);
    QCOMPARE(messages_.size(), 1);
    QVERIFY(f.btnONOFF->isChecked());
  }

  // Key presses in a hot-key field are read by their keycode on the X server.
  void hotKeyFieldReadsKeycodes_data() {
    QTest::addColumn<unsigned>("vk");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::newRow("Ctrl+Alt+Shift+F12") << VK_F12 << (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)
                                        << "Shift + Ctrl + Alt + F12";
    QTest::newRow("the 102nd key alone") << VK_OEM_102 << Qt::KeyboardModifiers() << "Ctrl + Alt + <";
    QTest::newRow("Shift+A reads A") << 0x41u << Qt::KeyboardModifiers(Qt::ShiftModifier) << "Ctrl + Alt + A";
  }
  void hotKeyFieldReadsKeycodes() {
    QFETCH(unsigned, vk);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, text);
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    QVERIFY(x11);
    const auto keycodes = KeycodesForVirtualKey(x11->connection(), vk);
    QVERIFY(!keycodes.empty());
    // Qt's key and text are what Shift makes of the key; the field must not go by them.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Greater, modifiers, keycodes.front(), 0, 0, QStringLiteral(">"));
    QCoreApplication::sendEvent(form_->htkSS, &press);
    QCOMPARE(form_->htkSS->text(), text);
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier,
                    KeycodesForVirtualKey(x11->connection(), 0x08).front(), 0, 0);
    QCoreApplication::sendEvent(form_->htkSS, &erase);
    QCOMPARE(form_->htkSS->Value(), 0);
    QCOMPARE(form_->htkSS->text(), QStringLiteral("None"));
  }

  // A hot-key value's modifier bits reach the registration as the same modifiers.
  void registrationModifiers_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<unsigned>("modifiers");
    QTest::newRow("none") << 0x007B << 0u;
    QTest::newRow("Shift") << 0x207B << MOD_SHIFT;
    QTest::newRow("Ctrl") << 0x407B << MOD_CONTROL;
    QTest::newRow("Alt") << 0x807B << MOD_ALT;
    QTest::newRow("Ctrl+Alt+Shift") << 0xE07B << (MOD_SHIFT | MOD_CONTROL | MOD_ALT);
  }
  void registrationModifiers() {
    QFETCH(int, value);
    QFETCH(unsigned, modifiers);
    QCOMPARE(ShiftToHotKeyModifiers(HotKey::FromValue(static_cast<std::uint16_t>(value)).ShiftState()), modifiers);
  }

  // A confirmed browse says the path, then puts it in the field and moves the current folder there; it
  // leaves nothing in the user's settings (the test runs with a settings folder of its own).
  void browse() {
    const QString qtSettings = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/QtProject.conf");
    QVERIFY(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"));
    QFile::remove(qtSettings);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString chosen = dir.filePath(QStringLiteral("pic.png"));
    const QString before = QDir::currentPath();
    // Read in the dialog, checked once it is closed: a failed check inside would leave it open.
    bool noOverwriteQuestion = false;
    QString suffix, filter;
    WhenModal<QFileDialog>([&](QFileDialog* d) {
      noOverwriteQuestion = d->testOption(QFileDialog::DontConfirmOverwrite);
      suffix = d->defaultSuffix();
      filter = d->selectedNameFilter();
      TypeFileName(d, chosen);
      QMetaObject::invokeMethod(d, "accept");
      // Whatever went wrong above, the dialog does not stay to hang the test.
      if (d->isVisible()) d->reject();
    });
    form_->btnSAVETOClick();
    QVERIFY(noOverwriteQuestion);
    QCOMPARE(suffix, QStringLiteral("jpeg"));
    QCOMPARE(filter, QStringLiteral("PNG Image (*.png)"));
    QCOMPARE(messages_, QStringList{QStringLiteral("FileName: ") + chosen});
    QCOMPARE(form_->edtSAVETO->text(), chosen);
    QCOMPARE(QDir::currentPath(), QFileInfo(chosen).absolutePath());
    QDir::setCurrent(before);
    QVERIFY2(!QFileInfo::exists(qtSettings), "the file dialog stored its settings");

    const QString text = form_->edtSAVETO->text();
    WhenModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
    form_->btnSAVETOClick();
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(form_->edtSAVETO->text(), text);
  }

  // A file in a folder that is not there is refused with a message, the dialog stays open, and the
  // field keeps its text until a file in a real folder is chosen.
  void browseRefusesAMissingFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString before = form_->edtSAVETO->text();
    const QString missing = dir.filePath(QStringLiteral("missing/x.png"));
    const QString chosen = dir.filePath(QStringLiteral("x.png"));
    bool stayedOpen = false;
    WhenModal<QFileDialog>([&](QFileDialog* d) {
      TypeFileName(d, missing);
      QMetaObject::invokeMethod(d, "accept");
      stayedOpen = d->isVisible();
      TypeFileName(d, chosen);
      QMetaObject::invokeMethod(d, "accept");
      // Whatever went wrong above, the dialog does not stay to hang the test.
      if (d->isVisible()) d->reject();
    });
    form_->btnSAVETOClick();
    QVERIFY(stayedOpen);
    QCOMPARE(messages_.size(), 2);
    // The folder as the dialog reads the typed name (it may put its own folder in front).
    QVERIFY2(messages_[0].endsWith(QStringLiteral("/missing\nThis folder does not exist. Choose a folder that does.")),
             qPrintable(messages_[0]));
    QCOMPARE(messages_[1], QStringLiteral("FileName: ") + chosen);
    QCOMPARE(form_->edtSAVETO->text(), chosen);
    QDir::setCurrent(QFileInfo(before).absolutePath());
  }

  // A shot writes the screen as a BMP named with the stamp of its press; the delay countdown starts
  // once the file is written.
  void shotWritesStampedFile() {
    QTemporaryDir dir;
    SwitchOnSavingTo(dir.filePath(QStringLiteral("shot.bmp")));
    form_->WMHotKey(kShotHotKeyId);
    QTRY_COMPARE(form_->ShotsInFlight(), std::size_t{0});
    QVERIFY(form_->tmrSS->Enabled());
    QCOMPARE(form_->tmrSS->Interval(), 200);
    const QStringList files = FilesIn(dir.path());
    QCOMPARE(files.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^shot - \\d{8}-\\d{9}\\.bmp$")).match(files[0]).hasMatch(),
             qPrintable(files[0]));
    QCOMPARE(QString::fromStdString(form_->ShotPath()), dir.filePath(files[0]));
    // The tests' own BMP reader refuses anything but a whole, well-formed BMP.
    const test::BmpImage bmp = test::DecodeBmp(test::ReadAll(dir.filePath(files[0]).toStdString()));
    QCOMPARE(QString::fromStdString(bmp.problem), QString());
    QVERIFY(!bmp.topDown);  // a positive height: rows bottom-up
    const QSize screen = QGuiApplication::primaryScreen()->size();
    QCOMPARE(bmp.width, screen.width());
    QCOMPARE(bmp.height, screen.height());
    QTRY_VERIFY(!form_->tmrSS->Enabled());  // the countdown's end opens the gate again
  }

  // The gate, with the first shots' writes held back. A ticked box closes it at the press; it opens the
  // delay (as the field says when the file is written) after the write, so presses meanwhile are
  // ignored. A cleared box lets every press through at once. A delay of 0 or less starts no countdown.
  void delayGate_data() {
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("delayAtWrite");  // what the field says while the files are written
    QTest::addColumn<int>("shots");         // of 3 presses during the writes
    QTest::addColumn<bool>("timerOn");      // once the files are written
    QTest::addColumn<bool>("nextPasses");   // a press after that
    QTest::newRow("ticked, countdown running") << true << 99999 << 99999 << 1 << true << false;
    QTest::newRow("cleared, countdown running") << false << 99999 << 99999 << 3 << true << true;
    QTest::newRow("ticked, delay 0") << true << 0 << 0 << 1 << false << true;
    QTest::newRow("ticked, negative delay") << true << -1 << -1 << 1 << false << true;
    QTest::newRow("cleared, delay 0") << false << 0 << 0 << 3 << false << true;
    QTest::newRow("ticked, delay cleared during the write") << true << 99999 << 0 << 1 << false << true;
    QTest::newRow("ticked, delay set during the write") << true << 0 << 99999 << 1 << true << false;
  }
  void delayGate() {
    QFETCH(bool, ticked);
    QFETCH(int, delay);
    QFETCH(int, delayAtWrite);
    QFETCH(int, shots);
    QFETCH(bool, timerOn);
    QFETCH(bool, nextPasses);
    QTemporaryDir dir;
    RemakeWithHeldWrites();
    SwitchOnSavingTo(dir.filePath(QStringLiteral("shot.bmp")));
    form_->cbxSSDELAY->setChecked(ticked);
    TypeDelay(delay);
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
      form_->WMHotKey(kShotHotKeyId);
      paths << QString::fromStdString(form_->ShotPath());
      QTest::qWait(3);  // stamps differ by at least a millisecond
    }
    paths.removeDuplicates();
    QCOMPARE(paths.size(), shots);
    QCOMPARE(form_->ShotsInFlight(), std::size_t(shots));
    QVERIFY(!form_->tmrSS->Enabled());  // no countdown before a file is written
    TypeDelay(delayAtWrite);
    held_.Release();
    QTRY_COMPARE(form_->ShotsInFlight(), std::size_t{0});
    QCOMPARE(FilesIn(dir.path()).size(), shots);
    QCOMPARE(form_->tmrSS->Enabled(), timerOn);
    const std::string last = form_->ShotPath();
    form_->WMHotKey(kShotHotKeyId);
    QCOMPARE(form_->ShotPath() != last, nextPasses);
    QTRY_COMPARE(form_->ShotsInFlight(), std::size_t{0});
  }

  // Shots in flight are bounded by their frames' memory (here narrowed to eight frames and a half of
  // the screen): presses beyond it fail at once, each named with the bound's reason; the eight are
  // written. Their frames are kept for the next burst while ON, and given back at OFF.
  void shotsInFlightAreBounded() {
    QTemporaryDir dir;
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const std::size_t frame = std::size_t(screen.width()) * std::size_t(screen.height()) * 4;
    RemakeWithHeldWrites(std::chrono::milliseconds(10000), ShotBounds{frame * 17 / 2});
    SwitchOnSavingTo(dir.filePath(QStringLiteral("shot.bmp")));
    form_->cbxSSDELAY->setChecked(false);
    QTRY_COMPARE(form_->ShotFramesKept(), std::size_t{1});  // the frame that readied the writers
    CapturedStderr err;
    QStringList refused;
    for (int i = 0; i < 10; ++i) {
      form_->WMHotKey(kShotHotKeyId);
      if (i >= 8) refused << QString::fromStdString(form_->ShotPath());
    }
    QCOMPARE(form_->ShotsInFlight(), std::size_t{8});
    QStringList expected;
    for (const QString& path : refused)
      expected << QStringLiteral("kestrel: cannot save ") + path + QStringLiteral(": 8 shots are still being written");
    QCOMPARE(QString::fromStdString(err.Text()).split('\n', Qt::SkipEmptyParts), expected);
    QVERIFY(messages_.isEmpty());
    held_.Release();
    QTRY_COMPARE(form_->ShotsInFlight(), std::size_t{0});
    QCOMPARE(FilesIn(dir.path()).size(), 8);
    for (const QString& path : refused) QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(form_->ShotFramesKept(), std::size_t{8});
    // With the writes done, the next press is a shot again.
    form_->WMHotKey(kShotHotKeyId);
    QCOMPARE(form_->ShotsInFlight(), std::size_t{1});
    QTRY_COMPARE(form_->ShotsInFlight(), std::size_t{0});
    QTest::mouseClick(form_->btnONOFF, Qt::LeftButton);
    QVERIFY(!form_->btnONOFF->isChecked());
    QCOMPARE(form_->ShotFramesKept(), std::size_t{0});
  }

  // OFF while files are written: they are still written and nothing is reported.
  void offLetsShotsInFlightFinish() {
    QTemporaryDir dir;
    RemakeWithHeldWrites();
    SwitchOnSavingTo(dir.filePath(QStringLiteral("shot.bmp")));
    form_->cbxSSDELAY->setChecked(false);
    CapturedStderr err;
    form_->WMHotKey(kShotHotKeyId);
    QTest::qWait(3);
    form_->WMHotKey(kShotHotKeyId);
    QTest::mouseClick(form_->btnONOFF, Qt::LeftButton);
    QVERIFY(!form_->btnONOFF->isChecked());
    QCOMPARE(form_->ShotsInFlight(), std::size_t{2});
    held_.Release();
    QTRY_COMPARE(form_->ShotsInFlight(), std::size_t{0});
    QCOMPARE(FilesIn(dir.path()).size(), 2);
    QCOMPARE(QString::fromStdString(err.Text()), QString());
  }

  // Exit with files still being written waits for them, up to its bound; a shot not written by then is
  // named on stderr.
  void exitWaitsForShotsInFlight_data() {
    QTest::addColumn<int>("releaseAfterMs");  // -1: not within Exit's wait
    QTest::addColumn<bool>("written");
    QTest::newRow("written within the wait") << 100 << true;
    QTest::newRow("not written within the wait") << -1 << false;
  }
  void exitWaitsForShotsInFlight() {
    QFETCH(int, releaseAfterMs);
    QFETCH(bool, written);
    QTemporaryDir dir;
    RemakeWithHeldWrites(std::chrono::milliseconds(written ? 10000 : 300));
    const int started = held_.Started();
    SwitchOnSavingTo(dir.filePath(QStringLiteral("shot.bmp")));
    form_->cbxSSDELAY->setChecked(false);
    form_->WMHotKey(kShotHotKeyId);
    QTest::qWait(3);
    form_->WMHotKey(kShotHotKeyId);
    const QStringList paths{QString::fromStdString(form_->ShotPath())};
    QTRY_VERIFY(held_.Started() > started);
    std::thread releaser;
    if (releaseAfterMs >= 0)
      releaser = std::thread([this, releaseAfterMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(releaseAfterMs));
        held_.Release();
      });
    std::string text;
    {
      CapturedStderr err;
      form_.reset();  // what Exit, the close box and quitting come to once the event loop ends
      text = err.Text();
    }
    if (releaser.joinable()) releaser.join();
    if (written) {
      QCOMPARE(QString::fromStdString(text), QString());
      QCOMPARE(FilesIn(dir.path()).size(), 2);
    } else {
      QCOMPARE(QString::fromStdString(text).count(QStringLiteral(": kestrel was closed before the shot was written\n")),
               2);
      QVERIFY2(QString::fromStdString(text).contains(QStringLiteral("kestrel: cannot save ") + paths[0]),
               text.c_str());
    }
    held_.Release();
  }

  // A shot that cannot be saved says so on stderr, shows no box, and still starts the countdown.
  void failedShotReportsOnStderr() {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing"));
    SwitchOnSavingTo(missing + QStringLiteral("/shot.bmp"));
    CapturedStderr err;
    form_->WMHotKey(kShotHotKeyId);
    QTRY_COMPARE(form_->ShotsInFlight(), std::size_t{0});
    const QString expected = QStringLiteral("kestrel: cannot save ") + QString::fromStdString(form_->ShotPath()) + ": ";
    const QString text = QString::fromStdString(err.Text());
    QVERIFY2(text.startsWith(expected) && text.count('\n') == 1, qPrintable(text));
    QVERIFY(QString::fromStdString(form_->ShotPath()).startsWith(missing + QStringLiteral("/shot - ")));
    QVERIFY(messages_.isEmpty());
    QVERIFY(!QFileInfo::exists(missing));
    QVERIFY(form_->tmrSS->Enabled());
  }

  void otherIdsDoNothing() {
    form_->WMHotKey(0);
    form_->WMHotKey(3);
    QVERIFY(form_->isVisible());
    QVERIFY(form_->ShotPath().empty());
    QVERIFY(!form_->tmrSS->Enabled());
  }

  // Show/hide toggles the main window; with the About box open it closes the box as well.
  void showHide() {
    TForm2 about(form_.get(), [](const QString&) {});
    form_->SetDialogs(&about, nullptr);
    form_->WMHotKey(kShowHideHotKeyId);
    QVERIFY(!form_->isVisible());
    form_->WMHotKey(kShowHideHotKeyId);
    QVERIFY(form_->isVisible());

    WhenModal<TForm2>([&](TForm2*) { form_->WMHotKey(kShowHideHotKeyId); });
    about.ShowModal();  // returns once the hot key has closed it
    QVERIFY(!about.isVisible());
    QVERIFY(!form_->isVisible());
    form_->WMHotKey(kShowHideHotKeyId);
    QVERIFY(form_->isVisible());
    QVERIFY(!about.isVisible());
    form_->SetDialogs(nullptr, nullptr);

    // Minimised, the window is out of sight: one press shows it again, restored; the next hides it.
    form_->showMinimized();
    QVERIFY(form_->isMinimized());
    form_->WMHotKey(kShowHideHotKeyId);
    QVERIFY(form_->isVisible());
    QVERIFY(!form_->isMinimized());
    form_->WMHotKey(kShowHideHotKeyId);
    QVERIFY(!form_->isVisible());
    form_->WMHotKey(kShowHideHotKeyId);
    QVERIFY(form_->isVisible());
  }

  // Enter that no control takes presses the default button, About.
  void enterPressesAbout() {
    TForm2 about(form_.get(), [](const QString&) {});
    form_->SetDialogs(&about, nullptr);
    bool opened = false;
    WhenModal<TForm2>([&](TForm2* d) {
      opened = true;
      d->SetModalResult(-1);
    });
    form_->edtSAVETO->setFocus();
    QTest::keyClick(form_->edtSAVETO, Qt::Key_Return);
    QVERIFY(opened);
    form_->SetDialogs(nullptr, nullptr);
  }

 private:
  QList<QWidget*> SettingControls() const {
    return {form_->htkSS, form_->htkSHOWHIDE, form_->edtSAVETO, form_->btnSAVETO, form_->btnQUALITY};
  }
  // A new main window whose writes wait for held_.Release().
  void RemakeWithHeldWrites(std::chrono::milliseconds exitWait = std::chrono::milliseconds(10000),
                            ShotBounds bounds = ShotBounds()) {
    form_.reset();
    held_.Hold();
    form_ = std::make_unique<TForm1>(nullptr, ShotWriting{held_.Function(), exitWait, bounds});
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  // What the user types, unclamped until the field loses the focus.
  void TypeDelay(int delay) { form_->speSSDELAY->findChild<QLineEdit*>()->setText(QString::number(delay)); }
  void SwitchOnSavingTo(const QString& saveTo) {
    form_->edtSAVETO->setText(saveTo);
    QTest::mouseClick(form_->btnONOFF, Qt::LeftButton);
    QVERIFY(form_->btnONOFF->isChecked());
  }

  HeldWrites held_;  // outlives every window, and the writers a window left behind
  std::unique_ptr<TForm1> form_;
  QStringList messages_;
  QStringList captionsAtMessage_;
};

int main(int argc, char** argv) {
  Application app(argc, argv);
  Form1Test test;
  return QTest::qExec(&test, argc, argv);
}

#include "form1_test.moc"
