// TSpeedButton: a latching switch. A left click released over it flips its state and then emits
// clicked(checked), so the handler sees the new state; setChecked from code emits no click. It never
// takes the focus, so clicking it leaves the focus (and any half-typed field) where it was.
#pragma once

#include <QPushButton>

namespace kestrel {

class TSpeedButton : public QPushButton {
  Q_OBJECT
 public:
  explicit TSpeedButton(const QString& caption, QWidget* parent = nullptr);
};

}  // namespace kestrel
