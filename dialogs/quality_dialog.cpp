#include "dialogs/quality_dialog.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>

#include "png/png_object.h"
#include "shot/jpeg_image.h"

namespace kestrel {

namespace {

TSpinEdit* MakeSpinEdit(QWidget* parent, const QRect& geometry, int maxValue, int maxLength, int value) {
  auto* edit = new TSpinEdit(parent);
  edit->setGeometry(geometry);
  edit->SetRange(0, maxValue);
  edit->SetMaxLength(maxLength);
  edit->SetValue(value);
  return edit;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption, const QRect& geometry) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(geometry);
  // Neither button is the dialog's default: Enter in a field presses nothing.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// A field's value as the byte it is stored in. A value typed beyond the range can reach here without
// the field having been left (a button's accelerator does not always move the focus).
std::uint8_t StoredByte(const TSpinEdit& edit) {
  return static_cast<std::uint8_t>(std::clamp(edit.Value(), edit.MinValue(), edit.MaxValue()));
}

}  // namespace

TForm3::TForm3(TJPEGImage& jpeg, TPNGObject& png, QWidget* parent)
    : TDialogForm(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      jpeg_(jpeg),
      png_(png) {
  setWindowTitle(QStringLiteral("Quality Settings"));
  setFixedSize(171, 103);

  lblJPEGQ = MakeText(this, QStringLiteral("JPEG Quality:"), 8, 11);
  lblPNGC = MakeText(this, QStringLiteral("PNG Compression:"), 8, 43);
  speJPEGQ = MakeSpinEdit(this, QRect(104, 8, 49, 22), 100, 3, 75);
  spePNGC = MakeSpinEdit(this, QRect(104, 40, 49, 22), 9, 1, 7);
  btnOK = MakeButton(this, QStringLiteral("&OK"), QRect(8, 72, 75, 25));
  btnCANCEL = MakeButton(this, QStringLiteral("&Cancel"), QRect(88, 72, 75, 25));

  setTabOrder(speJPEGQ, spePNGC);
  setTabOrder(spePNGC, btnOK);
  setTabOrder(btnOK, btnCANCEL);

  connect(btnOK, &QPushButton::clicked, this, &TForm3::btnOKClick);
  connect(btnCANCEL, &QPushButton::clicked, this, &TForm3::btnCANCELClick);
}

void TForm3::btnCANCELClick() {
  speJPEGQ->SetValue(jpeg_.JpegQuality);
  spePNGC->SetValue(png_.DeflateLevel);
  SetModalResult(-1);
}

void TForm3::btnOKClick() {
  jpeg_.JpegQuality = StoredByte(*speJPEGQ);
  png_.DeflateLevel = StoredByte(*spePNGC);
  // The fields show what was stored, so the next opening shows it too.
  speJPEGQ->SetValue(jpeg_.JpegQuality);
  spePNGC->SetValue(png_.DeflateLevel);
  SetModalResult(-1);
}

void TForm3::showEvent(QShowEvent* event) {
  // Centred over the main window (the parent), or over the screen when there is none.
  if (!event->spontaneous()) {
    QRect area;
    if (const QWidget* owner = parentWidget())
      area = OuterGeometry(owner->window());
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
      area = screen->geometry();
    if (area.isValid()) CentreFrameOn(area);
  }
  TDialogForm::showEvent(event);
}

}  // namespace kestrel
