/*
 * Builds a fixed-size dialog in which a plain label behaves as a web link. The constructor creates
 * the controls and FormCreate then centres them by their final sizes. From there events drive it:
 * eventFilter turns the label's enter, leave and release events into underline changes or a call
 * to opener_, while showing and hiding reset the dialog's place and the link's look.
 */
#include "dialogs/about_dialog.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>

namespace kestrel {

const char ProjectWebAddress[] = KESTREL_PROJECT_WEB_ADDRESS;

// An empty opener tests false, so leaving the argument out selects the QDesktopServices fallback
// and opener_ can be called without a check.
TForm2::TForm2(QWidget* parent, std::function<void(const QString&)> opener)
    : TDialogForm(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      opener_(opener ? std::move(opener)
                     : [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); }) {
  setWindowTitle(QStringLiteral("About"));
  setFixedSize(177, 142);

  StaticText1 = MakeText(this, QStringLiteral("Ridgeway"), 8, 8);
  StaticText2 = MakeText(this, QStringLiteral("ScreenShot Application"), 8, 24);
  StaticText3 = MakeText(this, QStringLiteral("by Quill"), 8, 48);

  Label1 = new QLabel(QString::fromUtf8(ProjectWebAddress), this);
  QFont linkFont = font();
  linkFont.setBold(true);
  Label1->setFont(linkFont);
  QPalette linkPalette = Label1->palette();
  linkPalette.setColor(QPalette::WindowText, QColor(0, 0, 255));
  Label1->setPalette(linkPalette);
  Label1->move(8, 80);
  // Must follow the bold font, since the label's size is taken from its text as drawn and
  // FormCreate centres by that width.
  Label1->adjustSize();
  Label1->installEventFilter(this);

  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setGeometry(8, 112, 75, 25);
  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);

  FormCreate();
}

// SetModalResult ignores 0, so a non-zero result is needed for the button to close the dialog.
void TForm2::Button1Click() { SetModalResult(-1); }

void TForm2::FormCreate() {
  const int outerWidth = OuterWidth();
  for (QWidget* control : {static_cast<QWidget*>(StaticText1), static_cast<QWidget*>(StaticText2),
                           static_cast<QWidget*>(StaticText3), static_cast<QWidget*>(Label1),
                           static_cast<QWidget*>(Button1)}) {
    // Only x changes. With an outer width of 177, the 75-pixel button lands at (177 - 75) / 2 =
    // 51.
    control->move((outerWidth - control->width()) / 2, control->y());
  }
}

void TForm2::Label1MouseEnter() {
  QFont f = Label1->font();
  // Bold stays on in both states, so hovering changes only the underline and the text keeps its
  // width.
  f.setBold(true);
  f.setUnderline(true);
  Label1->setFont(f);
}

void TForm2::Label1MouseLeave() {
  QFont f = Label1->font();
  f.setBold(true);
  f.setUnderline(false);
  Label1->setFont(f);
}

void TForm2::Label1Click() { opener_(QString::fromUtf8(ProjectWebAddress)); }

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Label1) {
    switch (event->type()) {
      case QEvent::Enter:
        Label1MouseEnter();
        break;
      case QEvent::Leave:
        Label1MouseLeave();
        break;
      case QEvent::MouseButtonRelease: {
        // A click is a left button let go over the link.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Qt sends the release to the widget that took the press, even with the pointer outside
        // it, hence the test against the label's rectangle.
        if (mouse->button() == Qt::LeftButton && Label1->rect().contains(mouse->position().toPoint()))
          Label1Click();
        break;
      }
      default:
        break;
    }
  }
  // The label's events are only observed here; the base class decides whether they go further.
  return TDialogForm::eventFilter(watched, event);
}

void TForm2::showEvent(QShowEvent* event) {
  // Centred on the primary screen at every opening.
  if (!event->spontaneous()) {
    // Spontaneous show events come from the window system, such as a restore after minimising, and
    // leave the window where it was.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) CentreFrameOn(screen->geometry());
  }
  TDialogForm::showEvent(event);
}

void TForm2::hideEvent(QHideEvent* event) {
  // The pointer may still rest on the link as the dialog closes; the leave that would clear the underline
  // never comes then, and the next opening would show it.
  Label1MouseLeave();
  TDialogForm::hideEvent(event);
}

}  // namespace kestrel
