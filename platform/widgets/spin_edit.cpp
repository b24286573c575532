#include "platform/widgets/spin_edit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <climits>

namespace kestrel {

namespace {

bool IsAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Characters a user may type into the field; anything else printable is refused.
bool IsAcceptedChar(QChar c, const QLocale& locale) {
  return IsAsciiDigit(c) || c == QLatin1Char('+') || c == QLatin1Char('-') ||
         QString(c) == locale.decimalPoint();
}

}  // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  // The arrows' enabled state depends on the text, which the user edits directly.
  connect(lineEdit(), &QLineEdit::textChanged, this, [this] { update(); });
}

void TSpinEdit::SetRange(int minValue, int maxValue) {
  min_ = minValue;
  max_ = std::max(minValue, maxValue);
  update();
}

void TSpinEdit::SetMaxLength(int n) { lineEdit()->setMaxLength(n > 0 ? n : 32767); }

int TSpinEdit::Value() const { return ReadInteger(text(), min_); }

void TSpinEdit::SetValue(int v) { lineEdit()->setText(QString::number(std::clamp(v, min_, max_))); }

int TSpinEdit::ReadInteger(const QString& text, int fallback) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
    negative = t[i] == QLatin1Char('-');
    ++i;
  }
  if (i == t.size()) return fallback;
  // Accumulate as a negative number so that INT_MIN itself is representable.
  long long acc = 0;
  for (; i < t.size(); ++i) {
    if (!IsAsciiDigit(t[i])) return fallback;
    acc = acc * 10 - (t[i].unicode() - '0');
    if (acc < static_cast<long long>(INT_MIN)) return fallback;
  }
  if (!negative) {
    if (-acc > INT_MAX) return fallback;
    return static_cast<int>(-acc);
  }
  return static_cast<int>(acc);
}

void TSpinEdit::stepBy(int steps) {
  const long long next = static_cast<long long>(Value()) + steps;
  SetValue(static_cast<int>(std::clamp<long long>(next, min_, max_)));
  selectAll();
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
  if (isReadOnly()) return StepNone;
  // A step is offered whenever it would change what the field shows, including pulling an
  // out-of-range or unreadable text back into the range.
  const long long v = Value();
  const auto shows = [this](long long n) {
    return QString::number(std::clamp<long long>(n, min_, max_)) == text();
  };
  StepEnabled enabled = StepNone;
  if (!shows(v + 1)) enabled |= StepUpEnabled;
  if (!shows(v - 1)) enabled |= StepDownEnabled;
  return enabled;
}

QValidator::State TSpinEdit::validate(QString& /*input*/, int& /*pos*/) const {
  // Any text may stand in the field (pasted text included); reading decides what it means.
  return QValidator::Acceptable;
}

void TSpinEdit::fixup(QString& /*input*/) const {}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
  // Leaving the field means the focus moving to another control: switching to another window or
  // opening the context menu keeps the field as typed. Only a readable value outside the range is
  // rewritten; an empty or unreadable text stays.
  const bool left =
      event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason;
  const int v = Value();
  if (left && (v < min_ || v > max_)) SetValue(v);
  QAbstractSpinBox::focusOutEvent(event);
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    QApplication::beep();
    event->accept();
    return;
  }
  const QString typed = event->text();
  const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const auto refused = [this](QChar c) {
    return c.unicode() >= 0x20 && c.unicode() != 0x7f && !IsAcceptedChar(c, locale());
  };
  if (!shortcut && std::any_of(typed.begin(), typed.end(), refused)) {
    QApplication::beep();
    event->accept();
    return;
  }
  QAbstractSpinBox::keyPressEvent(event);
}

}  // namespace kestrel
