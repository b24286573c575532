/*
 * Builds the tray icon and its menu and ties both to the window's own switch and key handlers,
 * keeping no ON/OFF state here. Clicks go to form_; its btnONOFF reports back through toggled, and
 * Update then redraws from the switch. The form must outlive this object, which holds a reference
 * to it.
 */
#include "app/tray_icon.h"

#include "app/kestrel.h"
#include "dialogs/kestrel_icon.h"

namespace kestrel {

std::unique_ptr<TrayIcon> TrayIcon::Open(TForm1& form) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  return std::make_unique<TrayIcon>(form);
}

TrayIcon::TrayIcon(TForm1& form) : form_(form) {
  onIcon_ = KestrelIcon();
  // OFF: the same picture greyed, as a disabled control shows it.
  for (const QSize& size : onIcon_.availableSizes()) offIcon_.addPixmap(onIcon_.pixmap(size, QIcon::Disabled));
  showHide_ = menu_.addAction(QStringLiteral("Show/Hide"));
  onOff_ = menu_.addAction(QStringLiteral("ON"));
  onOff_->setCheckable(true);
  shot_ = menu_.addAction(QStringLiteral("Take a shot"));
  menu_.addSeparator();
  exit_ = menu_.addAction(QStringLiteral("Exit"));
  // What the window's own controls and keys do, never a way of the tray's own.
  connect(showHide_, &QAction::triggered, this, [this] { form_.WMHotKey(kShowHideHotKeyId); });
  // Qt has already flipped this entry's check mark when triggered comes. If click() leaves the
  // switch as it was, toggled is not emitted, so Update runs here too and puts the mark back.
  connect(onOff_, &QAction::triggered, this, [this] {
    form_.btnONOFF->click();
    Update();
  });
  connect(shot_, &QAction::triggered, this, [this] { form_.RunHotKeyAction(kShotHotKeyId); });
  connect(exit_, &QAction::triggered, this, [this] { form_.btnEXITClick(); });
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) form_.WMHotKey(kShowHideHotKeyId);
  });
  connect(form_.btnONOFF, &QAbstractButton::toggled, this, [this] { Update(); });
  icon_.setContextMenu(&menu_);
  Update();
  icon_.show();
}

void TrayIcon::Update() {
  const bool on = form_.btnONOFF->isChecked();
  icon_.setIcon(on ? onIcon_ : offIcon_);
  icon_.setToolTip(on ? QStringLiteral("kestrel: ON") : QStringLiteral("kestrel: OFF"));
  // setChecked does not emit triggered, so this cannot click the switch again.
  onOff_->setChecked(on);
  shot_->setEnabled(on);
}

}  // namespace kestrel
