// Windows virtual-key codes, the key numbers that hot-key values carry, and their keysyms. A table and
// nothing more: reading a keyboard's mapping belongs to the desktop's own room (x11/x11_keyboard.h).
#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

// The virtual-key codes that the program names in code.
constexpr unsigned VK_F12 = 0x7B;
constexpr unsigned VK_OEM_102 = 0xE2;  // the extra key of 102-key keyboards, "<" on most of them

// The keysym of a virtual-key code (letters give their lower-case keysym); 0 when there is none.
std::uint32_t KeysymForVirtualKey(unsigned virtualKey);
// The virtual-key code of a keysym (upper- and lower-case letters alike, keypad Enter as Enter, the
// right-hand modifiers as their left twins); 0 when there is none.
unsigned VirtualKeyForKeysym(std::uint32_t keysym);
// A short name for showing the key: "F12", "A", "Num 5", "Page Up", "<"; empty for 0 and unknown codes.
std::string VirtualKeyName(unsigned virtualKey);
// The keypad keys whose NumLock meaning is what a virtual key stands for (KP_0..KP_9, KP_Decimal).
bool IsKeypadNumber(std::uint32_t keysym);

}  // namespace kestrel
