// TForm2, the About dialog: the controls' places, the link's look under the pointer, what a click on it
// opens, and how the dialog closes.
#include <QTest>
#include <QTimer>

#include "dialogs/about_dialog.h"

using kestrel::TForm2;

namespace {

struct Fixture {
  QStringList opened;
  TForm2 form{nullptr, [this](const QString& address) { opened << address; }};

  bool Open() {
    form.show();
    form.activateWindow();
    return QTest::qWaitForWindowActive(&form);
  }
  QList<QWidget*> Controls() const {
    return {form.StaticText1, form.StaticText2, form.StaticText3, form.Label1, form.Button1};
  }
};

}  // namespace

class AboutDialogTest : public QObject {
  Q_OBJECT
 private slots:
  void texts() {
    Fixture f;
    QCOMPARE(f.form.windowTitle(), QStringLiteral("About"));
    QCOMPARE(f.form.StaticText1->text(), QStringLiteral("Ridgeway"));
    QCOMPARE(f.form.StaticText2->text(), QStringLiteral("ScreenShot Application"));
    QCOMPARE(f.form.StaticText3->text(), QStringLiteral("by Quill"));
    QCOMPARE(f.form.Label1->text(), QStringLiteral(KESTREL_PROJECT_WEB_ADDRESS));
    QCOMPARE(f.form.Button1->text(), QStringLiteral("OK"));
  }

  // Each control's left edge is half of what the outer width leaves beside it; the top edges keep their
  // places, and later openings do not move anything.
  void controlsCentredOnceAtCreation() {
    Fixture f;
    const int outer = f.form.frameGeometry().width();
    QCOMPARE(outer, 177);  // nothing has framed the window yet
    const QList<int> tops{8, 24, 48, 80, 112};
    QList<QPoint> places;
    for (int i = 0; i < f.Controls().size(); ++i) {
      QWidget* c = f.Controls()[i];
      QVERIFY(c->width() > 0);
      QCOMPARE(c->x(), (outer - c->width()) / 2);
      QCOMPARE(c->y(), tops[i]);
      places << c->pos();
    }
    QCOMPARE(f.form.Button1->x(), 51);
    for (int opening = 0; opening < 2; ++opening) {
      QVERIFY(f.Open());
      f.form.SetModalResult(-1);
      for (int i = 0; i < f.Controls().size(); ++i) QCOMPARE(f.Controls()[i]->pos(), places[i]);
    }
  }

  void linkUnderlinedOnlyUnderThePointer() {
    Fixture f;
    QVERIFY(f.Open());
    QLabel* link = f.form.Label1;
    const auto look = [link] {
      return std::make_tuple(link->font().bold(), link->font().underline(),
                             link->palette().color(QPalette::WindowText));
    };
    const QColor blue(0, 0, 255);
    QCOMPARE(look(), std::make_tuple(true, false, blue));
    QTest::mouseMove(link, link->rect().center());
    QTRY_COMPARE(look(), std::make_tuple(true, true, blue));
    QTest::mouseMove(&f.form, QPoint(2, 2));
    QTRY_COMPARE(look(), std::make_tuple(true, false, blue));
  }

  void clickOnTheLinkOpensTheAddressAndStaysOpen() {
    Fixture f;
    QVERIFY(f.Open());
    QTest::mouseClick(f.form.Label1, Qt::LeftButton);
    QCOMPARE(f.opened, QStringList{QStringLiteral(KESTREL_PROJECT_WEB_ADDRESS)});
    QCOMPARE(QString::fromUtf8(kestrel::ProjectWebAddress), QStringLiteral(KESTREL_PROJECT_WEB_ADDRESS));
    QVERIFY(f.form.isVisible());
    QTest::mouseClick(f.form.StaticText2, Qt::LeftButton);
    QCOMPARE(f.opened.size(), 1);
  }

  void okEndsTheModalLoop() {
    Fixture f;
    QTimer::singleShot(0, &f.form, [&f] { QTest::mouseClick(f.form.Button1, Qt::LeftButton); });
    QCOMPARE(f.form.ShowModal(), -1);
    QVERIFY(!f.form.isVisible());
  }

  void modalResultFromOutsideEndsTheModalLoop() {
    Fixture f;
    QTimer::singleShot(0, &f.form, [&f] {
      f.form.SetModalResult(0);  // no result yet: stays open
      QVERIFY(f.form.isVisible());
      f.form.SetModalResult(-1);
    });
    QCOMPARE(f.form.ShowModal(), -1);
    QVERIFY(!f.form.isVisible());
  }

  // The pictures live in a resource of a static library, which the linker drops unless it is named.
  void windowIconHasBothPictures() {
    Fixture f;
    const QIcon icon = f.form.windowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    QVERIFY(sizes.contains(QSize(16, 16)));
    QVERIFY(sizes.contains(QSize(32, 32)));
    QCOMPARE(icon.pixmap(QSize(32, 32)).toImage().pixelColor(16, 0), QColor(Qt::black));  // the lens's rim
  }

  void escDoesNotClose() {
    Fixture f;
    QVERIFY(f.Open());
    QTest::keyClick(&f.form, Qt::Key_Escape);
    QTest::qWait(50);
    QVERIFY(f.form.isVisible());
  }
};

QTEST_MAIN(AboutDialogTest)
#include "about_dialog_test.moc"
