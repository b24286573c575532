// TSpinEdit: a number field with arrow buttons. Reading is lenient and never clamps (the number that
// the text spells, or the minimum when it spells none); writing, leaving the field, the arrows and the
// Up/Down keys clamp to the range. Typed printable characters other than digits, signs and the decimal
// separator, and Enter, are refused with a beep.
#pragma once

#include <QAbstractSpinBox>

namespace kestrel {

class TSpinEdit : public QAbstractSpinBox {
  Q_OBJECT
 public:
  explicit TSpinEdit(QWidget* parent = nullptr);

  void SetRange(int minValue, int maxValue);
  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  // At most n characters in the field; 0 for no limit.
  void SetMaxLength(int n);

  // The whole number that the text spells, or MinValue() when it is no valid integer; not clamped.
  int Value() const;
  // Shows v clamped to MinValue()..MaxValue().
  void SetValue(int v);

  // The reading rule on its own: the integer that text spells (surrounding spaces allowed, an optional
  // sign), or fallback.
  static int ReadInteger(const QString& text, int fallback);

 protected:
  void stepBy(int steps) override;
  StepEnabled stepEnabled() const override;
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int min_ = 0;
  int max_ = 99999;
};

}  // namespace kestrel
