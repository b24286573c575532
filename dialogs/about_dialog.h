// TForm2, the About dialog: the tool's name, its author and a link to the project's web address.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <functional>

#include "dialogs/dialog_form.h"

namespace kestrel {

// The project's web address: the link's text and the address that a click on it opens.
extern const char ProjectWebAddress[];

class TForm2 : public TDialogForm {
  Q_OBJECT
 public:
  // opener receives the address when the link is clicked; by default the desktop's web browser
  // opens it. Whether that works is not reported.
  explicit TForm2(QWidget* parent = nullptr, std::function<void(const QString&)> opener = {});

  QLabel* StaticText1;
  QLabel* StaticText2;
  QLabel* StaticText3;
  QPushButton* Button1;
  QLabel* Label1;

  void Button1Click();
  // Centres the five controls across the window's outer width; runs once, from the constructor.
  void FormCreate();
  void Label1MouseEnter();
  void Label1MouseLeave();
  void Label1Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::function<void(const QString&)> opener_;
};

}  // namespace kestrel
