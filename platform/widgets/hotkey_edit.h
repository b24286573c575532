// THotKey: a field that captures a key combination for a global hot key. It holds a 16-bit hot-key
// value: the Windows virtual-key code in bits 0-12, plus kHotKeyShift, kHotKeyCtrl and kHotKeyAlt.
// A combination with no modifier, or with Shift alone, gains Ctrl+Alt as it is typed; Backspace or
// Delete without modifiers empties the field (value 0, "None").
#pragma once

#include <QLineEdit>
#include <QString>

#include <cstdint>
#include <optional>

#include "platform/core/hot_key.h"

namespace kestrel {

// The value of a virtual key with modifiers (Qt's Shift, Control and Alt; others are dropped), after
// the field's rule for invalid combinations. 0 for virtual key 0.
std::uint16_t HotKeyValue(unsigned virtualKey, Qt::KeyboardModifiers modifiers);
// How the field shows a value: "Ctrl + Alt + F12", modifiers first in the order Shift, Ctrl, Alt;
// "None" for 0.
QString HotKeyText(std::uint16_t value);
// The value a text in the field's own spelling stands for ("Ctrl + Alt + F12", "None"; the spaces around
// "+" may be left out, the names' case does not matter): nullopt for a text the field would never show,
// including a combination that its rule would change (no modifier, or Shift alone).
std::optional<std::uint16_t> HotKeyFromText(const QString& text);

class THotKey : public QLineEdit {
  Q_OBJECT
 public:
  explicit THotKey(QWidget* parent = nullptr);

  std::uint16_t Value() const { return value_; }
  void SetValue(std::uint16_t value);

  // What a key press in the field does, given the key's virtual-key code: a modifier key alone or an
  // unknown key (0) changes nothing, Backspace and Delete without modifiers empty the field, anything
  // else becomes the field's combination.
  void TypeKey(unsigned virtualKey, Qt::KeyboardModifiers modifiers);

 signals:
  void ValueChanged(std::uint16_t value);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  std::uint16_t value_ = 0;
};

}  // namespace kestrel
