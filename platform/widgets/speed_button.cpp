/*
 * Sets up a latching push button that Enter in a dialog does not press.
 */
#include "platform/widgets/speed_button.h"

namespace kestrel {

TSpeedButton::TSpeedButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setCheckable(true);
  setAutoDefault(false);
  setFocusPolicy(Qt::NoFocus);
}

}  // namespace kestrel
