#include "platform/widgets/hotkey_edit.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <cstring>
#include <utility>

#include "platform/x11/qt_x11.h"
#include "platform/core/virtual_keys.h"
#include "platform/x11/x11_keyboard.h"

namespace kestrel {
namespace {

constexpr unsigned kVkBack = 0x08, kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkDelete = 0x2E;

constexpr Qt::KeyboardModifiers kUsedModifiers = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;

// The virtual key of a press on X: from the keycode, so that Shift does not change which key it is.
unsigned VirtualKeyOf(const QKeyEvent& event) {
  xcb_connection_t* connection = QtX11().connection;
  if (!connection || event.nativeScanCode() == 0 || event.nativeScanCode() > 255) return 0;
  return VirtualKeyForKeycode(connection, static_cast<std::uint8_t>(event.nativeScanCode()));
}

}  // namespace

std::uint16_t HotKeyValue(unsigned virtualKey, Qt::KeyboardModifiers modifiers) {
  if (virtualKey == 0) return 0;
  HotKey key{0, virtualKey};
  if (modifiers & Qt::ShiftModifier) key.modifiers |= MOD_SHIFT;
  if (modifiers & Qt::ControlModifier) key.modifiers |= MOD_CONTROL;
  if (modifiers & Qt::AltModifier) key.modifiers |= MOD_ALT;
  // No modifier or Shift alone would take a plain typing key from every program: Ctrl+Alt takes the
  // typed modifiers' place.
  if (key.modifiers == 0 || key.modifiers == MOD_SHIFT) key.modifiers = MOD_CONTROL | MOD_ALT;
  return key.Value();
}

QString HotKeyText(std::uint16_t value) {
  if (value == 0) return QStringLiteral("None");
  const HotKey key = HotKey::FromValue(value);
  QString text;
  if (key.modifiers & MOD_SHIFT) text += QStringLiteral("Shift + ");
  if (key.modifiers & MOD_CONTROL) text += QStringLiteral("Ctrl + ");
  if (key.modifiers & MOD_ALT) text += QStringLiteral("Alt + ");
  const std::string name = VirtualKeyName(key.virtualKey);
  text += name.empty() ? QStringLiteral("#%1").arg(key.virtualKey) : QString::fromStdString(name);
  return text;
}

THotKey::THotKey(QWidget* parent) : QLineEdit(parent) {
  setContextMenuPolicy(Qt::NoContextMenu);
  setAcceptDrops(false);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setText(HotKeyText(value_));
}

std::optional<std::uint16_t> HotKeyFromText(const QString& text) {
  QString rest = text.trimmed();
  if (rest.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0) return 0;
  static const std::pair<const char*, unsigned> kModifiers[] = {
      {"Shift", MOD_SHIFT}, {"Ctrl", MOD_CONTROL}, {"Alt", MOD_ALT}};
  unsigned modifiers = 0;
  for (bool found = true; found;) {
    found = false;
    for (const auto& [name, bit] : kModifiers) {
      if (!rest.startsWith(QLatin1String(name), Qt::CaseInsensitive)) continue;
      const QString after = rest.mid(static_cast<int>(std::strlen(name))).trimmed();
      // "Shift" alone is a modifier only when a "+" and a key follow.
      if (!after.startsWith(QLatin1Char('+')) || after.size() < 2) continue;
      modifiers |= bit;
      rest = after.mid(1).trimmed();
      found = true;
    }
  }
  if (rest.isEmpty()) return std::nullopt;
  unsigned key = 0;
  if (rest.startsWith(QLatin1Char('#'))) {
    bool ok = false;
    key = rest.mid(1).toUInt(&ok);
    if (!ok || key == 0 || key > kHotKeyCodeMask) return std::nullopt;
  } else {
    for (unsigned vk = 1; vk <= 0xFF && key == 0; ++vk)
      if (rest.compare(QString::fromStdString(VirtualKeyName(vk)), Qt::CaseInsensitive) == 0) key = vk;
    // A modifier is never the field's key (a press of one alone changes nothing there).
    if (key == 0 || key == kVkShift || key == kVkControl || key == kVkMenu) return std::nullopt;
  }
  // The field's own rule would turn it into another combination: not one the field shows.
  if ((modifiers & (MOD_CONTROL | MOD_ALT)) == 0) return std::nullopt;
  return HotKey{modifiers, key}.Value();
}

void THotKey::SetValue(std::uint16_t value) {
  const bool changed = value != value_;
  value_ = value;
  setText(HotKeyText(value_));
  if (changed) emit ValueChanged(value_);
}

void THotKey::TypeKey(unsigned virtualKey, Qt::KeyboardModifiers modifiers) {
  if (virtualKey == 0 || virtualKey == kVkShift || virtualKey == kVkControl || virtualKey == kVkMenu) return;
  if ((virtualKey == kVkBack || virtualKey == kVkDelete) && (modifiers & kUsedModifiers) == Qt::NoModifier) {
    SetValue(0);
    return;
  }
  SetValue(HotKeyValue(virtualKey, modifiers));
}

bool THotKey::event(QEvent* e) {
  // Every combination belongs to the field while it has the focus, the buttons' Alt+letter ones too.
  if (e->type() == QEvent::ShortcutOverride) {
    e->accept();
    return true;
  }
  return QLineEdit::event(e);
}

void THotKey::keyPressEvent(QKeyEvent* e) {
  TypeKey(VirtualKeyOf(*e), e->modifiers());
  e->accept();
}

void THotKey::keyReleaseEvent(QKeyEvent* e) { e->accept(); }

}  // namespace kestrel
