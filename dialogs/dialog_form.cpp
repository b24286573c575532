#include "dialogs/dialog_form.h"

#include <QFont>
#include <QKeyEvent>
#include <QPushButton>

#include "dialogs/kestrel_icon.h"
#include "platform/x11/frame_extents.h"

namespace kestrel {

TDialogForm::TDialogForm(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
  // The layouts are fixed in pixels, so the font is too: a font given in points would grow out of them
  // on a screen of another resolution. 10 pixels keeps the longest caption clear of its field.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(10);
  setFont(font);
  setWindowIcon(KestrelIcon());
}

void TDialogForm::SetModalResult(int result) {
  if (result != 0) done(result);
}

void TDialogForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    return;
  }
  // Enter presses the button that has the focus, as Space does, though no button is the default one;
  // Enter in a field comes here too and still presses nothing.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      event->accept();
      button->click();
      return;
    }
  }
  QDialog::keyPressEvent(event);
}

QMargins TDialogForm::FrameMargins(QWidget* window) {
  if (const std::optional<QMargins> frame = WindowManagerFrame(window)) return *frame;
  const QRect outer = window->frameGeometry(), inner = window->geometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}

QRect TDialogForm::OuterGeometry(QWidget* window) { return window->geometry().marginsAdded(FrameMargins(window)); }

int TDialogForm::OuterWidth() { return OuterGeometry(this).width(); }

void TDialogForm::CentreFrameOn(const QRect& area) {
  const QMargins frame = FrameMargins(this);
  QRect outer = geometry().marginsAdded(frame);
  outer.moveCenter(area.center());
  // The window's own place, not the frame's: Qt does not know the frame yet at the first opening.
  setGeometry(outer.marginsRemoved(frame));
}

QLabel* MakeText(QWidget* parent, const QString& text, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

}  // namespace kestrel
