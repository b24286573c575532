// TrayWatcher: KDE's own StatusNotifierWatcher (kded's statusnotifierwatcher module, kded5 or kded6 from
// plasma-workspace) on a private session bus, and the test as the tray host that reads and uses the
// items registered with it: their tooltip, picture and menu (com.canonical.dbusmenu), as a panel does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

typedef struct _GDBusConnection GDBusConnection;

namespace kestrel::test {

struct TrayMenuEntry {
  int id = 0;
  std::string label;  // "" for a separator
  bool enabled = true;
  int toggleState = -1;  // -1: not a toggle; 0 or 1
};

class TrayWatcher {
 public:
  // Empty when kded and its watcher are installed; else why not (the test skips with it).
  static std::string Missing();
  // Starts kded on the bus at address with home as its HOME, and waits until the watcher owns its name.
  // Throws std::runtime_error when it does not come.
  TrayWatcher(const std::string& busAddress, const std::string& home, const std::string& logPath);
  ~TrayWatcher();
  TrayWatcher(const TrayWatcher&) = delete;
  TrayWatcher& operator=(const TrayWatcher&) = delete;

  // The registered items, "service/path" as the watcher lists them.
  std::vector<std::string> Items();
  std::string ToolTipTitle(const std::string& item);
  // The item's first picture, as ARGB bytes.
  std::vector<std::uint8_t> IconPixels(const std::string& item);
  // A left click on the item.
  void Activate(const std::string& item);
  std::vector<TrayMenuEntry> Menu(const std::string& item);
  // The menu entry clicked.
  void Click(const std::string& item, int id);

 private:
  std::unique_ptr<ChildProcess> kded_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace kestrel::test
