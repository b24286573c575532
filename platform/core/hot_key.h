// HotKey: one key combination as kestrel holds it, MOD_* modifiers and a Windows virtual-key code, and
// the two other ways the main window writes one: a hot-key field's 16-bit value and the shift-state byte
// that the value's modifier bits are read into on the way to a registration.
#pragma once

#include <cstdint>

namespace kestrel {

// Registration modifiers.
constexpr unsigned MOD_ALT = 1;
constexpr unsigned MOD_CONTROL = 2;
constexpr unsigned MOD_SHIFT = 4;

// A hot-key field's value: the key code in bits 0-12, and a bit for each modifier.
constexpr std::uint16_t kHotKeyCodeMask = 0x1FFF;
constexpr std::uint16_t kHotKeyShift = 0x2000;
constexpr std::uint16_t kHotKeyCtrl = 0x4000;
constexpr std::uint16_t kHotKeyAlt = 0x8000;

// Shift-state bits.
constexpr std::uint8_t kShiftStateShift = 1, kShiftStateAlt = 2, kShiftStateCtrl = 4;

struct HotKey {
  unsigned modifiers = 0;   // MOD_* bits
  unsigned virtualKey = 0;  // 0-255; 0 for none

  // A field's value: its key code, its modifier bits through the shift-state byte.
  static HotKey FromValue(std::uint16_t value);
  static HotKey FromShiftState(std::uint8_t shiftState, unsigned virtualKey);
  std::uint16_t Value() const;
  std::uint8_t ShiftState() const;

  bool operator==(const HotKey& other) const {
    return modifiers == other.modifiers && virtualKey == other.virtualKey;
  }
  bool operator!=(const HotKey& other) const { return !(*this == other); }
};

}  // namespace kestrel
