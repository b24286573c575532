/*
 * Translates key combinations between three bit layouts by walking one table of modifiers, so both
 * directions stay in step.
 */
#include "platform/core/hot_key.h"

namespace kestrel {
namespace {

// Each modifier in its three spellings.
struct Modifier {
  unsigned registration;
  std::uint16_t valueBit;
  std::uint8_t shiftStateBit;
};
constexpr Modifier kModifiers[] = {
    {MOD_SHIFT, kHotKeyShift, kShiftStateShift},
    {MOD_CONTROL, kHotKeyCtrl, kShiftStateCtrl},
    {MOD_ALT, kHotKeyAlt, kShiftStateAlt},
};

}  // namespace

HotKey HotKey::FromShiftState(std::uint8_t shiftState, unsigned virtualKey) {
  HotKey key{0, virtualKey};
  for (const Modifier& m : kModifiers)
    if (shiftState & m.shiftStateBit) key.modifiers |= m.registration;
  return key;
}

// 0x6041 has the shift and ctrl bits: the shift state becomes 5, the modifiers 6 and the key code
// 0x41.
HotKey HotKey::FromValue(std::uint16_t value) {
  std::uint8_t shiftState = 0;
  for (const Modifier& m : kModifiers)
    if (value & m.valueBit) shiftState |= m.shiftStateBit;
  return FromShiftState(shiftState, value & kHotKeyCodeMask);
}

std::uint16_t HotKey::Value() const {
  // The mask keeps an oversized key code out of the modifier bits; bits above 12 are lost, so such
  // a code does not survive a round trip.
  auto value = static_cast<std::uint16_t>(virtualKey & kHotKeyCodeMask);
  for (const Modifier& m : kModifiers)
    if (modifiers & m.registration) value |= m.valueBit;
  return value;
}

std::uint8_t HotKey::ShiftState() const {
  std::uint8_t state = 0;
  for (const Modifier& m : kModifiers)
    if (modifiers & m.registration) state |= m.shiftStateBit;
  return state;
}

}  // namespace kestrel
