// TForm3, the Quality Settings dialog: the JPEG quality (0..100) and the PNG compression level (0..9).
// It keeps no copy of the two settings: OK writes the fields straight into the image objects and
// Cancel puts the objects' values back into the fields.
#pragma once

#include <QLabel>
#include <QPushButton>

#include "dialogs/dialog_form.h"
#include "platform/widgets/spin_edit.h"

namespace kestrel {

class TJPEGImage;
class TPNGObject;

class TForm3 : public TDialogForm {
  Q_OBJECT
 public:
  // Both objects must outlive the dialog.
  TForm3(TJPEGImage& jpeg, TPNGObject& png, QWidget* parent = nullptr);

  QLabel* lblJPEGQ;
  QLabel* lblPNGC;
  TSpinEdit* speJPEGQ;
  TSpinEdit* spePNGC;
  QPushButton* btnOK;
  QPushButton* btnCANCEL;

  void btnCANCELClick();
  // Stores both fields, each clamped to its range, and closes the dialog.
  void btnOKClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TJPEGImage& jpeg_;
  TPNGObject& png_;
};

}  // namespace kestrel
