// TDialogForm: what the program's dialogs share. They are shown modally, close when their modal result
// is set to a non-zero value, and ignore Esc: neither dialog has a cancel button for it to press.
#pragma once

#include <QDialog>
#include <QLabel>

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
};

// A static text at (left, top), exactly as large as its text.
QLabel* MakeText(QWidget* parent, const QString& text, int left, int top);

}  // namespace kestrel
