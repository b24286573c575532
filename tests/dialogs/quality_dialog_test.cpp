// TForm3, the Quality Settings dialog: what OK, Cancel, the close box and the keyboard store in the
// image objects, and what the fields show at the next opening.
#include <QTest>
#include <QTimer>

#include "dialogs/quality_dialog.h"
#include "png/png_object.h"
#include "shot/jpeg_image.h"

using kestrel::TForm3;

namespace {

struct Fixture {
  kestrel::TJPEGImage jpeg;
  kestrel::TPNGObject png;
  TForm3 form{jpeg, png};

  bool Open() {
    form.show();
    form.activateWindow();
    return QTest::qWaitForWindowActive(&form);
  }
  // Replaces a field's text the way a user does: focus it, select everything, type.
  static void Type(kestrel::TSpinEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    if (text.isEmpty())
      QTest::keyClick(field, Qt::Key_Delete);
    else
      QTest::keyClicks(field, text);
  }
};

}  // namespace

class QualityDialogTest : public QObject {
  Q_OBJECT
 private slots:
  void fieldsStartAtTheObjectsValues() {
    Fixture f;
    QCOMPARE(f.form.speJPEGQ->text(), QStringLiteral("75"));
    QCOMPARE(f.form.spePNGC->text(), QStringLiteral("7"));
    QCOMPARE(int(f.jpeg.JpegQuality), 75);
    QCOMPARE(int(f.png.DeflateLevel), 7);
  }

  void okWithTheMouse_data() {
    QTest::addColumn<QString>("jpegText");
    QTest::addColumn<QString>("pngText");
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("level");
    QTest::newRow("above the range is clamped on leaving") << "150" << "9" << 100 << 9;
    QTest::newRow("zero") << "0" << "0" << 0 << 0;
    QTest::newRow("empty PNG field") << "30" << "" << 30 << 0;
    QTest::newRow("lone minus") << "30" << "-" << 30 << 0;
    QTest::newRow("lone plus") << "-" << "+" << 0 << 0;
  }
  void okWithTheMouse() {
    QFETCH(QString, jpegText);
    QFETCH(QString, pngText);
    QFETCH(int, quality);
    QFETCH(int, level);
    Fixture f;
    QVERIFY(f.Open());
    Fixture::Type(f.form.spePNGC, pngText);
    Fixture::Type(f.form.speJPEGQ, jpegText);
    QTest::mouseClick(f.form.btnOK, Qt::LeftButton);
    QCOMPARE(int(f.jpeg.JpegQuality), quality);
    QCOMPARE(int(f.png.DeflateLevel), level);
    QVERIFY(!f.form.isVisible());
    QCOMPARE(f.form.result(), -1);
    // The next opening shows what was stored.
    QVERIFY(f.Open());
    QCOMPARE(f.form.speJPEGQ->text(), QString::number(quality));
    QCOMPARE(f.form.spePNGC->text(), QString::number(level));
  }

  // Alt+O presses OK without taking the focus from the field, so the typed text is still out of range
  // when it is read: it is clamped, never cut to its low byte (150 would stay 150, -1 become 255).
  void okByAcceleratorClamps_data() {
    QTest::addColumn<QString>("jpegText");
    QTest::addColumn<int>("quality");
    QTest::newRow("above") << "150" << 100;
    QTest::newRow("below") << "-1" << 0;
    QTest::newRow("far above") << "300" << 100;
  }
  void okByAcceleratorClamps() {
    QFETCH(QString, jpegText);
    QFETCH(int, quality);
    Fixture f;
    QVERIFY(f.Open());
    Fixture::Type(f.form.speJPEGQ, jpegText);
    QTest::keyClick(f.form.speJPEGQ, Qt::Key_O, Qt::AltModifier);
    QTRY_VERIFY(!f.form.isVisible());
    QCOMPARE(int(f.jpeg.JpegQuality), quality);
    QCOMPARE(int(f.png.DeflateLevel), 7);
  }

  void cancelPutsTheObjectsValuesBack() {
    Fixture f;
    f.jpeg.JpegQuality = 40;  // changed elsewhere since the fields were last written
    QVERIFY(f.Open());
    Fixture::Type(f.form.speJPEGQ, QStringLiteral("90"));
    Fixture::Type(f.form.spePNGC, QStringLiteral("2"));
    QTest::mouseClick(f.form.btnCANCEL, Qt::LeftButton);
    QVERIFY(!f.form.isVisible());
    QCOMPARE(f.form.result(), -1);
    QCOMPARE(int(f.jpeg.JpegQuality), 40);
    QCOMPARE(int(f.png.DeflateLevel), 7);
    QCOMPARE(f.form.speJPEGQ->text(), QStringLiteral("40"));
    QCOMPARE(f.form.spePNGC->text(), QStringLiteral("7"));
  }

  void closeBoxStoresNothingAndKeepsTheFields() {
    Fixture f;
    QVERIFY(f.Open());
    Fixture::Type(f.form.speJPEGQ, QStringLiteral("90"));
    Fixture::Type(f.form.spePNGC, QStringLiteral("2"));
    QVERIFY(f.form.close());
    QCOMPARE(int(f.jpeg.JpegQuality), 75);
    QCOMPARE(int(f.png.DeflateLevel), 7);
    QVERIFY(f.Open());
    QCOMPARE(f.form.speJPEGQ->text(), QStringLiteral("90"));
    QCOMPARE(f.form.spePNGC->text(), QStringLiteral("2"));
    // A later OK stores them.
    QTest::mouseClick(f.form.btnOK, Qt::LeftButton);
    QCOMPARE(int(f.jpeg.JpegQuality), 90);
    QCOMPARE(int(f.png.DeflateLevel), 2);
  }

  void enterAndEscPressNothing() {
    Fixture f;
    QVERIFY(f.Open());
    Fixture::Type(f.form.speJPEGQ, QStringLiteral("90"));
    QTest::keyClick(f.form.speJPEGQ, Qt::Key_Return);
    QTest::keyClick(f.form.speJPEGQ, Qt::Key_Escape);
    f.form.btnOK->setFocus();
    QTest::keyClick(f.form.btnOK, Qt::Key_Escape);
    QTest::qWait(50);
    QVERIFY(f.form.isVisible());
    QCOMPARE(int(f.jpeg.JpegQuality), 75);
  }

  // Enter on a focused button presses it, as Space does: OK stores the fields, Cancel puts them back.
  void enterPressesTheFocusedButton_data() {
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("key");
    QTest::newRow("OK, Return") << true << int(Qt::Key_Return);
    QTest::newRow("OK, keypad Enter") << true << int(Qt::Key_Enter);
    QTest::newRow("Cancel, Return") << false << int(Qt::Key_Return);
  }
  void enterPressesTheFocusedButton() {
    QFETCH(bool, ok);
    QFETCH(int, key);
    Fixture f;
    QVERIFY(f.Open());
    Fixture::Type(f.form.speJPEGQ, QStringLiteral("90"));
    QPushButton* button = ok ? f.form.btnOK : f.form.btnCANCEL;
    button->setFocus();
    QTest::keyClick(button, Qt::Key(key));
    QVERIFY(!f.form.isVisible());
    QCOMPARE(int(f.jpeg.JpegQuality), ok ? 90 : 75);
  }

  void showModalEndsAtOk() {
    Fixture f;
    QTimer::singleShot(0, &f.form, [&f] {
      f.form.speJPEGQ->SetValue(55);
      f.form.btnOK->click();
    });
    QCOMPARE(f.form.ShowModal(), -1);
    QCOMPARE(int(f.jpeg.JpegQuality), 55);
  }

  void centredOverItsParent() {
    QWidget main;
    main.setGeometry(300, 200, 169, 246);
    main.show();
    kestrel::TJPEGImage jpeg;
    kestrel::TPNGObject png;
    TForm3 form(jpeg, png, &main);
    form.show();
    const QPoint offset = form.frameGeometry().center() - main.frameGeometry().center();
    QVERIFY2(offset.manhattanLength() <= 1,
             qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));
  }
};

QTEST_MAIN(QualityDialogTest)
#include "quality_dialog_test.moc"
