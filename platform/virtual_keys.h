// Windows virtual-key codes, the key numbers that hot-key values carry, and their X keysyms. The table
// itself needs no X; VirtualKeyForKeycode and KeycodesForVirtualKey read the server's keyboard mapping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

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

// The virtual-key code of a key on the server's keyboard, from the keysym it gives without Shift. Keypad
// digit keys give VK_NUMPAD0..9 and the keypad's decimal key VK_DECIMAL whatever NumLock's state, since
// their unshifted keysyms (KP_Home, ...) only stand for the NumLock-off meaning. 0 when there is none.
unsigned VirtualKeyForKeycode(xcb_connection_t* connection, std::uint8_t keycode);
// The keycodes whose key gives the virtual key's keysym without Shift; the keypad digits and decimal
// key are also found by their NumLock keysym. Empty when the keyboard has no such key.
std::vector<std::uint8_t> KeycodesForVirtualKey(xcb_connection_t* connection, unsigned virtualKey);

}  // namespace kestrel
