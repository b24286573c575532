// TSpinEdit: the lenient reading rule, clamping on writing, leaving, arrows and Up/Down, and the keys
// that the field refuses.
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include "platform/widgets/spin_edit.h"

using kestrel::TSpinEdit;

namespace {

// What the user pastes: the field's text as it stands, past the key filter.
void Paste(TSpinEdit* edit, const QString& text) { edit->findChild<QLineEdit*>()->setText(text); }

// A window holding the field and a button that can take the focus from it.
struct Window {
  // The dialog must stay the first member: the two below take its address as their parent while
  // being initialised, and its destructor deletes them.
  QDialog dialog;
  TSpinEdit* edit = new TSpinEdit(&dialog);
  QPushButton* other = new QPushButton(QStringLiteral("other"), &dialog);

  Window(int minValue, int maxValue) {
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(edit);
    layout->addWidget(other);
    // Push buttons in a QDialog are auto-default and could answer Enter; switching that off leaves
    // the test's own default button as the one to watch.
    other->setAutoDefault(false);
    edit->SetRange(minValue, maxValue);
    dialog.show();
    dialog.activateWindow();
    edit->setFocus();
  }
  // Activation is asynchronous, so tests wait on this before they send keys or rely on focus.
  bool Active() { return QTest::qWaitForWindowActive(&dialog); }
  QString Text() const { return edit->text(); }
  void SetText(const QString& text) { Paste(edit, text); }
};

// Centre of an arrow button of the field.
QPoint ArrowCentre(TSpinEdit* edit, QStyle::SubControl arrow) {
  // The style computes where the arrows lie from an option object, which is rebuilt here from the
  // field's public properties. The result is in the field's own coordinates, as QTest::mouseClick
  // expects.
  QStyleOptionSpinBox option;
  option.initFrom(edit);
  option.subControls = QStyle::SC_All;
  option.buttonSymbols = edit->buttonSymbols();
  option.frame = edit->hasFrame();
  option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
  return edit->style()->subControlRect(QStyle::CC_SpinBox, &option, arrow, edit).center();
}

}  // namespace

class SpinEditTest : public QObject {
  Q_OBJECT
 private slots:
  void readingRule_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    // The range is 3..9, so a fallback (3) is told apart from a real 0 and nothing is clamped.
    QTest::newRow("empty") << "" << 3;
    QTest::newRow("lone minus") << "-" << 3;
    QTest::newRow("lone plus") << "+" << 3;
    // Reading does not clamp: 12 comes back as 12 although the maximum is 9.
    QTest::newRow("above the range") << "12" << 12;
    QTest::newRow("surrounding spaces") << " 7 " << 7;
    QTest::newRow("exponent") << "1e3" << 3;
    QTest::newRow("beyond int") << "99999999999" << 3;
    // One past the largest int falls back to the minimum; it neither wraps nor sticks at
    // 2147483647.
    QTest::newRow("just beyond int") << "2147483648" << 3;
    QTest::newRow("int max") << "2147483647" << 2147483647;
    // The literal 2147483648 does not fit an int, so the smallest int is spelled as a subtraction
    // to keep the column's type.
    QTest::newRow("int min") << "-2147483648" << int(-2147483647 - 1);
    QTest::newRow("below the range") << "-5" << -5;
    QTest::newRow("explicit plus") << "+8" << 8;
    QTest::newRow("decimal") << "1.5" << 3;
    QTest::newRow("inner space") << "4 2" << 3;
    QTest::newRow("two signs") << "+-4" << 3;
  }
  void readingRule() {
    QFETCH(QString, text);
    QFETCH(int, value);
    TSpinEdit edit;
    edit.SetRange(3, 9);
    Paste(&edit, text);
    QCOMPARE(edit.Value(), value);
    QCOMPARE(edit.text(), text);  // reading never rewrites the field
  }

  void writingClamps_data() {
    QTest::addColumn<int>("written");
    QTest::addColumn<QString>("shown");
    QTest::newRow("inside") << 42 << "42";
    QTest::newRow("above") << 150 << "100";
    QTest::newRow("below") << -1 << "0";
  }
  void writingClamps() {
    QFETCH(int, written);
    QFETCH(QString, shown);
    TSpinEdit edit;
    edit.SetRange(0, 100);
    // In contrast to reading, a value set from code is brought into the range before it is shown:
    // 150 becomes 100.
    edit.SetValue(written);
    QCOMPARE(edit.text(), shown);
  }

  void leavingClamps_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    QTest::newRow("above") << "150" << "100";
    QTest::newRow("below") << "-3" << "0";
    QTest::newRow("inside") << "50" << "50";
    // Reads as the minimum, which is inside the range: the text is left alone.
    QTest::newRow("unreadable") << "1.5" << "1.5";
    // Empty text also reads as the minimum, 0, so leaving does not fill in a number.
    QTest::newRow("empty") << "" << "";
  }
  void leavingClamps() {
    QFETCH(QString, typed);
    QFETCH(QString, after);
    Window w(0, 100);
    QVERIFY(w.Active());
    // Without focus at this point, moving it to the button would not be leaving the field and the
    // row would prove nothing.
    QVERIFY(w.edit->hasFocus());
    w.SetText(typed);
    w.other->setFocus();
    QVERIFY(!w.edit->hasFocus());
    QCOMPARE(w.Text(), after);
  }

  // Another window taking the activation is not leaving the field: the text stays as typed.
  void switchingWindowsKeepsTheText() {
    Window w(0, 100);
    QVERIFY(w.Active());
    w.SetText(QStringLiteral("150"));
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    // The wait lets the field's loss of focus be delivered before the text is checked.
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    QCOMPARE(w.Text(), QStringLiteral("150"));
    QCOMPARE(w.edit->Value(), 150);
  }

  // A step reads the text, adds or subtracts one and clamps the result last. Unreadable text
  // counts as the minimum: "x" going up is 0 + 1 = 1, and going down is -1, clamped to 0.
  void steppingClamps_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("after");
    QTest::newRow("up inside") << "5" << int(Qt::Key_Up) << "6";
    QTest::newRow("down inside") << "5" << int(Qt::Key_Down) << "4";
    QTest::newRow("up at maximum") << "100" << int(Qt::Key_Up) << "100";
    QTest::newRow("down at minimum") << "0" << int(Qt::Key_Down) << "0";
    QTest::newRow("up from above") << "150" << int(Qt::Key_Up) << "100";
    // This row fixes the order: 150 - 1 = 149 clamps to 100, whereas clamping before the step
    // would give 99.
    QTest::newRow("down from above") << "150" << int(Qt::Key_Down) << "100";
    // Likewise -3 + 1 = -2 clamps to 0; clamping first would give 1.
    QTest::newRow("up from below") << "-3" << int(Qt::Key_Up) << "0";
    QTest::newRow("up from unreadable") << "x" << int(Qt::Key_Up) << "1";
    QTest::newRow("down from unreadable") << "x" << int(Qt::Key_Down) << "0";
  }
  void steppingClamps() {
    QFETCH(QString, before);
    QFETCH(int, key);
    QFETCH(QString, after);
    {
      // The same row is run through the keyboard and then through the arrow buttons. Each block
      // has its own window, gone before the next one asks for activation.
      Window w(0, 100);
      QVERIFY(w.Active());
      w.SetText(before);
      QTest::keyClick(w.edit, Qt::Key(key));
      QCOMPARE(w.Text(), after);
    }
    {
      Window w(0, 100);
      QVERIFY(w.Active());
      w.SetText(before);
      const auto arrow = key == Qt::Key_Up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown;
      QTest::mouseClick(w.edit, Qt::LeftButton, {}, ArrowCentre(w.edit, arrow));
      QCOMPARE(w.Text(), after);
    }
  }

  void typing_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    // The filter judges single characters, not the number they form, so signs in odd places get
    // through.
    QTest::newRow("digits and signs") << "+1-2" << "C" << "+1-2";
    QTest::newRow("letters refused") << "1a2Z e3" << "C" << "123";
    QTest::newRow("point as separator") << "1.5,2" << "C" << "1.52";
    // The accepted separator follows the field's locale: German takes the comma and refuses the
    // point, the reverse of the row above.
    QTest::newRow("comma as separator") << "1.5,2" << "de_DE" << "15,2";
    QTest::newRow("other punctuation") << "4*/()=_5" << "C" << "45";
  }
  void typing() {
    QFETCH(QString, keys);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    Window w(0, 99999);
    QVERIFY(w.Active());
    // The locale is changed on a field already shown, so the filter must heed the current locale
    // when keys arrive.
    w.edit->setLocale(QLocale(locale));
    QTest::keyClicks(w.edit, keys);
    QCOMPARE(w.Text(), text);
  }

  void controlKeysPass() {
    Window w(0, 99999);
    QVERIFY(w.Active());
    QTest::keyClicks(w.edit, QStringLiteral("123"));
    // Backspace turns 123 into 12, Home moves the cursor to the front, and Delete then removes the
    // 1, leaving 2.
    QTest::keyClick(w.edit, Qt::Key_Backspace);
    QTest::keyClick(w.edit, Qt::Key_Home);
    QTest::keyClick(w.edit, Qt::Key_Delete);
    QCOMPARE(w.Text(), QStringLiteral("2"));
  }

  void enterIsRefusedAndPressesNothing() {
    Window w(0, 100);
    auto* defaultButton = new QPushButton(QStringLiteral("default"), &w.dialog);
    // In a QDialog, Enter normally clicks the default button, so this button reveals a key press
    // that the field let through to its parent.
    defaultButton->setDefault(true);
    QSignalSpy pressed(defaultButton, &QPushButton::clicked);
    QVERIFY(w.Active());
    w.SetText(QStringLiteral("150"));
    QTest::keyClick(w.edit, Qt::Key_Return);
    // The keypad's Enter is a separate key code in Qt and needs its own check.
    QTest::keyClick(w.edit, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(pressed.count(), 0);
    // Enter does not count as leaving the field either: 150 stays although the maximum is 100.
    QCOMPARE(w.Text(), QStringLiteral("150"));
    QVERIFY(w.dialog.isVisible());
  }

  void maxLength() {
    Window w(0, 100);
    QVERIFY(w.Active());
    // The limit counts characters and is independent of the range: the last two keys are dropped,
    // yet 123 stays above the maximum of 100.
    w.edit->SetMaxLength(3);
    QTest::keyClicks(w.edit, QStringLiteral("12345"));
    QCOMPARE(w.Text(), QStringLiteral("123"));
  }
};

QTEST_MAIN(SpinEditTest)
#include "spin_edit_test.moc"
