// The Qt controls of the platform layer: the latching switch, the hot-key field's value and text, the
// timer's reaction to changes, and the application object's handling of failures in handlers.
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <optional>
#include <stdexcept>

#include "platform/widgets/application.h"
#include "platform/widgets/hotkey_edit.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/speed_button.h"
#include "platform/widgets/timer.h"

using namespace kestrel;

// The data tables below store modifiers in a column, and Qt's meta-type system must know a type
// before a column can hold it. The macro has to stand at global scope, outside the namespace.
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

// These are unsigned because a value streamed into a row must have exactly its column's type; the
// bare 0x74u and 0u in the rows carry their suffix for the same reason.
constexpr unsigned kVkBack = 0x08, kVkShift = 0x10, kVkControl = 0x11, kVkDelete = 0x2E, kVkA = 0x41,
                   kVkF12 = 0x7B, kVkOem102 = 0xE2;
const Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;

// An object whose every event handler fails.
class Failing : public QObject {
 public:
  bool event(QEvent*) override { throw std::runtime_error("handler failed"); }
};

}  // namespace

class ControlsTest : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test runs this before each test function and again for each data row. Message boxes end up
  // as text in messages_, so no dialog waits for a user and counts start from zero.
  void init() {
    SetMessageBoxFunction([this](QWidget*, const QString& text) { messages_ << text; });
    messages_.clear();
  }
  // The installed lambda holds this, so it is dropped before the test object can go away.
  void cleanup() { SetMessageBoxFunction({}); }

  // A click flips the switch before the handler runs; putting it up or down from code runs nothing.
  void speedButtonClick_data() {
    QTest::addColumn<bool>("down");
    QTest::newRow("up -> down") << false;
    QTest::newRow("down -> up") << true;
  }
  void speedButtonClick() {
    QFETCH(bool, down);
    QWidget window;
    auto* other = new QPushButton(QStringLiteral("other"), &window);
    auto* button = new TSpeedButton(QStringLiteral("OFF"), &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(other);
    layout->addWidget(button);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    other->setFocus();
    // The starting position is set before the handler is connected, so it cannot be recorded as a
    // click.
    button->setChecked(down);

    QList<bool> seen;
    // The state is read inside the handler, which proves the order: starting from up, a click must
    // record true, not false.
    QObject::connect(button, &QPushButton::clicked, [&] { seen << button->isChecked(); });
    // One change away and one back cover both directions from code and leave the switch where the
    // row started, as the click check expects.
    button->setChecked(!down);
    button->setChecked(down);
    QVERIFY(seen.isEmpty());

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(seen, QList<bool>{!down});
    QVERIFY(other->hasFocus());  // the switch takes no focus
    QTest::mouseClick(button, Qt::RightButton);
    QCOMPARE(seen.size(), 1);
  }

  // A value holds the key code in its low byte and the modifiers above it: Shift 0x2000, Ctrl
  // 0x4000, Alt 0x8000. Ctrl+Alt with key 0xE2 is therefore 0x8000 + 0x4000 + 0xE2 = 0xC0E2.
  void hotKeyValue_data() {
    QTest::addColumn<unsigned>("vk");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("Ctrl+Alt+<") << kVkOem102 << kCtrlAlt << 0xC0E2 << "Ctrl + Alt + <";
    QTest::newRow("Ctrl+Alt+Shift+F12") << kVkF12 << (kCtrlAlt | Qt::ShiftModifier) << 0xE07B
                                        << "Shift + Ctrl + Alt + F12";
    // A single flag is a Qt::KeyboardModifier, a different type from the column's, so it is
    // wrapped; combinations made with | already have the right type.
    QTest::newRow("Ctrl+A") << kVkA << Qt::KeyboardModifiers(Qt::ControlModifier) << 0x4041 << "Ctrl + A";
    QTest::newRow("Alt+F12") << kVkF12 << Qt::KeyboardModifiers(Qt::AltModifier) << 0x807B << "Alt + F12";
    // Invalid combinations get Ctrl+Alt in place of what was typed.
    QTest::newRow("A alone") << kVkA << Qt::KeyboardModifiers() << 0xC041 << "Ctrl + Alt + A";
    QTest::newRow("Shift+A") << kVkA << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0xC041 << "Ctrl + Alt + A";
    // Shift is not enough even for a function key, and it is replaced rather than kept: the result
    // is 0xC074, not 0xE074.
    QTest::newRow("Shift+F5") << 0x74u << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0xC074 << "Ctrl + Alt + F5";
    QTest::newRow("Shift+Ctrl is valid") << kVkA << (Qt::ShiftModifier | Qt::ControlModifier) << 0x6041
                                         << "Shift + Ctrl + A";
    // Modifiers a hot key cannot carry are dropped.
    QTest::newRow("Meta+Ctrl+A") << kVkA << (Qt::MetaModifier | Qt::ControlModifier | Qt::KeypadModifier)
                                 << 0x4041 << "Ctrl + A";
  }
  void hotKeyValue() {
    QFETCH(unsigned, vk);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(int(HotKeyValue(vk, modifiers)), value);
    // The text is made from the expected value, so a wrong result of HotKeyValue cannot hide or
    // cause a failure here.
    QCOMPARE(HotKeyText(static_cast<std::uint16_t>(value)), text);

    THotKey field;
    // The field starts at Ctrl+F12 (0x407B), which no row expects, so a TypeKey that did nothing
    // would fail in every row.
    field.SetValue(0x4000 | kVkF12);
    field.TypeKey(vk, modifiers);
    QCOMPARE(int(field.Value()), value);
    QCOMPARE(field.text(), text);
  }

  void hotKeyFieldKeys_data() {
    QTest::addColumn<unsigned>("vk");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("Backspace empties") << kVkBack << Qt::KeyboardModifiers() << 0 << "None";
    QTest::newRow("Delete empties") << kVkDelete << Qt::KeyboardModifiers() << 0 << "None";
    // Delete empties the field when typed without modifiers; with Ctrl it is an ordinary key,
    // 0x4000 + 0x2E.
    QTest::newRow("Ctrl+Delete is a combination") << kVkDelete << Qt::KeyboardModifiers(Qt::ControlModifier)
                                                  << 0x402E << "Ctrl + Delete";
    QTest::newRow("a modifier alone changes nothing") << kVkShift << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                                      << 0xC0E2 << "Ctrl + Alt + <";
    QTest::newRow("Ctrl held with Ctrl") << kVkControl << kCtrlAlt << 0xC0E2 << "Ctrl + Alt + <";
    QTest::newRow("an unknown key changes nothing") << 0u << kCtrlAlt << 0xC0E2 << "Ctrl + Alt + <";
  }
  void hotKeyFieldKeys() {
    QFETCH(unsigned, vk);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, value);
    QFETCH(QString, text);
    THotKey field;
    // This start value is what the "changes nothing" rows expect back, while the other rows must
    // move away from it.
    field.SetValue(0xC0E2);
    field.TypeKey(vk, modifiers);
    QCOMPARE(int(field.Value()), value);
    QCOMPARE(field.text(), text);
  }

  // Every value the field can show reads back from its text: the command line takes keys in the field's
  // own spelling.
  void hotKeyTextReadsBack() {
    const std::uint16_t modifierSets[] = {kHotKeyCtrl, kHotKeyAlt, kHotKeyCtrl | kHotKeyAlt,
                                          kHotKeyShift | kHotKeyCtrl, kHotKeyShift | kHotKeyAlt,
                                          kHotKeyShift | kHotKeyCtrl | kHotKeyAlt};
    int named = 0;
    for (unsigned vk = 1; vk <= 0xFF; ++vk) {
      if (vk == kVkShift || vk == kVkControl || vk == 0x12) continue;  // never the field's key
      for (std::uint16_t modifiers : modifierSets) {
        const auto value = static_cast<std::uint16_t>(vk | modifiers);
        const QString text = HotKeyText(value);
        const std::optional<std::uint16_t> read = HotKeyFromText(text);
        QVERIFY2(read.has_value(), qPrintable(text));
        // Two codes that share a name (none should) would read back as the first one.
        QCOMPARE(HotKeyText(*read), text);
        QCOMPARE(int(*read), int(value));
        named += text.contains(QLatin1Char('#')) ? 0 : 1;
      }
    }
    QVERIFY(named > 100 * 6);
    QCOMPARE(HotKeyFromText(QStringLiteral("None")), std::optional<std::uint16_t>(0));
  }

  void hotKeyFromText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");  // -1: refused
    QTest::newRow("without spaces") << "Ctrl+Alt+<" << 0xC0E2;
    QTest::newRow("any case, any order") << "alt + SHIFT + ctrl + f12" << 0xE07B;
    QTest::newRow("a name with a plus") << "Ctrl+Num +" << 0x406B;
    QTest::newRow("a code without a name") << "Ctrl + #7" << 0x4007;
    QTest::newRow("none spelt small") << "none" << 0;
    // What the field's rule would change, or could never show.
    QTest::newRow("no modifier") << "F12" << -1;
    QTest::newRow("Shift alone") << "Shift + F12" << -1;
    QTest::newRow("an unknown key") << "Ctrl + Alt + Banana" << -1;
    QTest::newRow("a modifier without a key") << "Ctrl + Alt" << -1;
    QTest::newRow("a dangling plus") << "Ctrl + Alt +" << -1;
    QTest::newRow("Meta") << "Meta + Ctrl + A" << -1;
    QTest::newRow("a code too large") << "Ctrl + #9000" << -1;
    QTest::newRow("empty") << "" << -1;
  }
  void hotKeyFromText() {
    QFETCH(QString, text);
    QFETCH(int, value);
    const std::optional<std::uint16_t> read = HotKeyFromText(text);
    if (value < 0) {
      QVERIFY2(!read.has_value(), qPrintable(HotKeyText(read.value_or(0))));
      return;
    }
    QVERIFY(read.has_value());
    QCOMPARE(int(*read), value);
  }

  // Alt+letter typed into the field is a combination for the field: it claims every key before the
  // shortcut map can give it to a button's accelerator.
  void hotKeyFieldClaimsShortcuts() {
    THotKey field;
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Q, Qt::AltModifier);
    // Qt events start out accepted, so without this the final check would pass even if the field
    // ignored the event.
    override.ignore();
    QCoreApplication::sendEvent(&field, &override);
    QVERIFY(override.isAccepted());
  }

  // The same interval, or enabling while enabled, keeps the countdown; a new interval restarts it.
  void timerKeepsCountdown() {
    TTimer timer;
    timer.SetInterval(20000);
    QCOMPARE(timer.RemainingTime(), -1);
    timer.SetEnabled(true);
    QTest::qWait(300);
    // About 19700 ms should be left; the 19800 limit proves the countdown moved while allowing 100
    // ms of slack.
    const int left = timer.RemainingTime();
    QVERIFY2(left > 0 && left <= 19800, qPrintable(QString::number(left)));
    // Had this call or the next restarted the countdown, the remaining time would jump back to
    // about 20000, above the value in left.
    timer.SetInterval(20000);
    timer.SetEnabled(true);
    QVERIFY(timer.RemainingTime() <= left);
    timer.SetInterval(30000);
    QVERIFY(timer.RemainingTime() > 29000);
    timer.SetEnabled(false);
    QCOMPARE(timer.RemainingTime(), -1);
    // Disabling discards the countdown, so enabling again begins with the full 30000 ms.
    timer.SetEnabled(true);
    QVERIFY(timer.RemainingTime() > 29000);
  }

  void timerFiresAndRepeats() {
    TTimer timer;
    int fired = 0;
    timer.OnTimer = [&] { ++fired; };
    timer.SetInterval(10);
    QTest::qWait(50);
    QCOMPARE(fired, 0);  // not enabled
    timer.SetEnabled(true);
    // The macro runs the event loop until the condition holds or its timeout passes; a second
    // firing shows that the timer repeats.
    QTRY_VERIFY(fired >= 2);
    timer.SetEnabled(false);
    const int stopped = fired;
    QTest::qWait(50);
    QCOMPARE(fired, stopped);
  }

  void timerIntervalZeroNeverFires_data() {
    QTest::addColumn<int>("interval");
    QTest::newRow("0") << 0;
    QTest::newRow("negative") << -5;
  }
  void timerIntervalZeroNeverFires() {
    QFETCH(int, interval);
    TTimer timer;
    int fired = 0;
    timer.OnTimer = [&] { ++fired; };
    timer.SetInterval(10);
    timer.SetEnabled(true);
    // The timer is already running at 10 ms, so this must stop a live countdown. No events are
    // handled in between, hence not even one firing is allowed.
    timer.SetInterval(interval);
    QCOMPARE(timer.Interval(), 0);
    // A zero interval silences the timer without switching it off: Enabled() stays true, and a
    // negative interval reads back as 0.
    QVERIFY(timer.Enabled());
    QTest::qWait(100);
    QCOMPARE(fired, 0);
    QVERIFY(timer.Enabled());
  }

  // A failure in a handler is shown and the program goes on handling events.
  void applicationShowsFailures() {
    Failing failing;
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    // The second event shows that the loop survived the first exception. Posted events belong to
    // Qt's queue, so they are allocated with new.
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    QTRY_COMPARE(messages_.size(), 2);
    QCOMPARE(messages_.first(), QStringLiteral("handler failed"));
  }

  void applicationKeepsRunningWithoutWindows() { QVERIFY(!QGuiApplication::quitOnLastWindowClosed()); }

 private:
  QStringList messages_;
};

int main(int argc, char** argv) {
  // Application is built here in place of the one QTEST_MAIN would make, since its handling of
  // failures is under test. It must exist before any widget and outlive the test object.
  Application app(argc, argv);
  ControlsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "controls_test.moc"
