// TDialogForm: what the program's dialogs share. They are shown modally, close when their modal result
// is set to a non-zero value, and ignore Esc: neither dialog has a cancel button for it to press.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QMargins>

namespace kestrel {

class TDialogForm : public QDialog {
  Q_OBJECT
 public:
  explicit TDialogForm(QWidget* parent, Qt::WindowFlags flags);

  // Runs the dialog's modal loop; returns the modal result that ended it (0 for the close box).
  int ShowModal() { return exec(); }
  // A non-zero result ends the modal loop and hides the dialog; 0 leaves it open.
  void SetModalResult(int result);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

  // The borders around window: the window manager's frame, known before the window is first framed, or
  // else what Qt knows of it (none without a window manager).
  static QMargins FrameMargins(QWidget* window);
  // The outer width of this window, frame included.
  int OuterWidth();
  // Places this window so that its frame, as large as the window manager makes it, is centred on area's
  // centre.
  void CentreFrameOn(const QRect& area);
  // The outer geometry of another top-level window, frame included.
  static QRect OuterGeometry(QWidget* window);
};

// A static text at (left, top), exactly as large as its text.
QLabel* MakeText(QWidget* parent, const QString& text, int left, int top);

}  // namespace kestrel
