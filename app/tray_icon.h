// kestrel's icon in the desktop's tray (StatusNotifierItem hosts: KDE, GNOME with the AppIndicator
// extension, waybar, XFCE), made only where the desktop has a tray: its picture and tooltip show ON or
// OFF, activating it shows or hides the window, and its menu holds Show/Hide, ON/OFF, "Take a shot"
// (while ON) and Exit.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

namespace kestrel {

class TForm1;

class TrayIcon : public QObject {
  Q_OBJECT
 public:
  // nullptr where the desktop shows no tray icons: nothing changes there.
  static std::unique_ptr<TrayIcon> Open(TForm1& form);
  explicit TrayIcon(TForm1& form);

 private:
  // The picture, tooltip and entries follow the switch.
  void Update();

  TForm1& form_;
  QIcon onIcon_, offIcon_;
  QMenu menu_;
  QAction* showHide_;
  QAction* onOff_;
  QAction* shot_;
  QAction* exit_;
  QSystemTrayIcon icon_;
};

}  // namespace kestrel
