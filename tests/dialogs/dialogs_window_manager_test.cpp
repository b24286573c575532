// The About and Quality dialogs on a real X server whose window manager frames them (openbox on a private
// Xvfb): where the frame lands at the very first opening, where About's controls sit, and the link's look
// after the dialog closes with the pointer on it. The offscreen platform has no frames and no pointer, so
// none of this shows in the other dialog tests.
#include <QApplication>
#include <QTest>

#include <memory>
#include <optional>

#include "dialogs/about_dialog.h"
#include "dialogs/quality_dialog.h"
#include "png/png_object.h"
#include "shot/jpeg_image.h"
#include "tests/support/child_process.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_connection.h"
#include "tests/support/xvfb_server.h"

using kestrel::TForm2;
using kestrel::TForm3;
using kestrel::test::TopLevel;
using kestrel::test::XConnection;

namespace {

constexpr int kUiWait = 15000;  // ms; the tests share two busy cores

// The window's frame once the manager has framed, placed and shown it and it has stayed put; nothing
// when that does not happen in time.
std::optional<TopLevel> WaitFramed(XConnection& x, QWidget& window) {
  std::optional<TopLevel> last;
  const bool settled = QTest::qWaitFor(
      [&] {
        std::optional<TopLevel> now = x.FrameOf(static_cast<xcb_window_t>(window.winId()));
        const bool settled = now && now->viewable && now->id != window.winId() && last &&
                             last->x == now->x && last->y == now->y && last->width == now->width &&
                             last->height == now->height;
        last = now;
        if (!settled) QTest::qWait(50);
        return settled;
      },
      kUiWait);
  return settled ? last : std::nullopt;
}

}  // namespace

class DialogsUnderWindowManagerTest : public QObject {
  Q_OBJECT
 public:
  explicit DialogsUnderWindowManagerTest(XConnection& x) : x_(x) {}

 private slots:
  void init() { x_.MovePointer(2, 2); }  // on the bare root window, off every dialog

  // At its first opening the frame is centred (About on the screen, Quality over its main window), though
  // Qt learns the frame's size only after that opening. Centres may differ by the half pixel truncated.
  void firstOpeningCentresTheFrame_data() {
    QTest::addColumn<bool>("about");
    QTest::newRow("About on the screen") << true;
    QTest::newRow("Quality over the main window") << false;
  }
  void firstOpeningCentresTheFrame() {
    QFETCH(bool, about);
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("owner"));
    owner.setFixedSize(169, 246);
    owner.move(150, 90);
    kestrel::TJPEGImage jpeg;
    kestrel::TPNGObject png;
    std::unique_ptr<QWidget> dialog;
    TopLevel area{0, "screen", true, 0, 0, x_.Width(), x_.Height()};
    if (about) {
      dialog = std::make_unique<TForm2>();
    } else {
      owner.show();
      const std::optional<TopLevel> ownerFrame = WaitFramed(x_, owner);
      QVERIFY(ownerFrame);
      area = *ownerFrame;
      dialog = std::make_unique<TForm3>(jpeg, png, &owner);
    }
    dialog->show();
    const std::optional<TopLevel> frame = WaitFramed(x_, *dialog);
    QVERIFY2(frame, "the window manager did not frame and show the dialog");
    QVERIFY2(frame->height > dialog->height(), "no frame around the dialog: nothing to centre by");
    QVERIFY2(kestrel::test::CentredOn(*frame, area),
             qPrintable(QStringLiteral("frame at %1,%2 size %3x%4, area at %5,%6 size %7x%8")
                            .arg(frame->x).arg(frame->y).arg(frame->width).arg(frame->height)
                            .arg(area.x).arg(area.y).arg(area.width).arg(area.height)));
  }

  // The width About's controls are centred across is the outer one, frame included, as the window
  // manager really draws it: each control sits right of the client's centre by one side of the frame.
  void aboutControlsCentredByOuterWidth() {
    TForm2 form;
    form.show();
    const std::optional<TopLevel> frame = WaitFramed(x_, form);
    QVERIFY(frame);
    QVERIFY2(frame->width > form.width(), "the window manager draws no side borders here");
    for (QWidget* control : {static_cast<QWidget*>(form.StaticText1), static_cast<QWidget*>(form.StaticText2),
                             static_cast<QWidget*>(form.StaticText3), static_cast<QWidget*>(form.Label1),
                             static_cast<QWidget*>(form.Button1)})
      QCOMPARE(control->x(), (frame->width - control->width()) / 2);
  }

  // Closed with the pointer resting on the link, whatever closes it, About shows the link plain again:
  // right away, and at the next opening with the pointer elsewhere.
  void linkPlainAfterClosingUnderThePointer_data() {
    QTest::addColumn<bool>("byKey");
    QTest::newRow("OK pressed with Return") << true;
    QTest::newRow("closed from outside, as the show/hide key does") << false;
  }
  void linkPlainAfterClosingUnderThePointer() {
    QFETCH(bool, byKey);
    TForm2 form;
    form.show();
    QVERIFY(WaitFramed(x_, form));
    QVERIFY(QTest::qWaitForWindowActive(&form, kUiWait));
    QTRY_VERIFY_WITH_TIMEOUT(form.Button1->hasFocus(), kUiWait);
    const QPoint onLink = form.Label1->mapToGlobal(form.Label1->rect().center());
    x_.MovePointer(onLink.x(), onLink.y());
    QTRY_VERIFY_WITH_TIMEOUT(form.Label1->font().underline(), kUiWait);

    if (byKey) {
      kestrel::test::SpawnOptions options;
      QCOMPARE(kestrel::test::RunCommand({"xdotool", "key", "Return"}, options, kestrel::test::Ms(20000)), 0);
    } else {
      form.SetModalResult(-1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), kUiWait);
    QTest::qWait(200);  // whatever the server sends about the pointer on the closed window arrives
    QVERIFY(!form.Label1->font().underline());
    QVERIFY(form.Label1->font().bold());

    x_.MovePointer(2, 2);
    form.show();
    QVERIFY(WaitFramed(x_, form));
    QTest::qWait(200);
    QVERIFY(!form.Label1->font().underline());
  }

 private:
  XConnection& x_;
};

// The server and the manager run for the whole binary; Qt connects to them as kestrel does on a desktop.
int main(int argc, char** argv) {
  kestrel::test::XvfbServer server("645x483x24");
  server.Export();
  kestrel::test::WindowManager manager(server.Display());
  XConnection x(server.Display());
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int status = 0;
  {
    QApplication app(argc, argv);
    DialogsUnderWindowManagerTest test(x);
    status = QTest::qExec(&test, argc, argv);
  }
  return status;
}

#include "dialogs_window_manager_test.moc"
