#include "dialogs/kestrel_icon.h"

// The pictures are compiled into this static library; naming its initialiser keeps the linker from
// dropping them. The macro has to stand outside any namespace.
static void InitIconResource() { Q_INIT_RESOURCE(kestrel_icons); }

namespace kestrel {

QIcon KestrelIcon() {
  static const bool loaded = (InitIconResource(), true);
  (void)loaded;
  QIcon icon;
  icon.addFile(QStringLiteral(":/kestrel/icons/kestrel-32.png"), QSize(32, 32));
  icon.addFile(QStringLiteral(":/kestrel/icons/kestrel-16.png"), QSize(16, 16));
  return icon;
}

}  // namespace kestrel
