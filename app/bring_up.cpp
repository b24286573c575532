#include "app/bring_up.h"

#include "app/kestrel.h"

namespace kestrel {

void BringUp(TForm1& form) {
  // The show/hide key's way back puts the window where it was hidden and brings a minimised one back.
  if (!form.isVisible() || form.isMinimized()) form.WMHotKey(kShowHideHotKeyId);
  form.raise();
  form.activateWindow();
}

}  // namespace kestrel
