// The X server's keyboard mapping read in virtual keys: which virtual key a keycode gives, and which
// keycodes give a virtual key.
#pragma once

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace kestrel {

// The virtual-key code of a key on the server's keyboard, from the keysym it gives without Shift. Keypad
// digit keys give VK_NUMPAD0..9 and the keypad's decimal key VK_DECIMAL whatever NumLock's state, since
// their unshifted keysyms (KP_Home, ...) only stand for the NumLock-off meaning. 0 when there is none.
unsigned VirtualKeyForKeycode(xcb_connection_t* connection, std::uint8_t keycode);
// The keycodes whose key gives the virtual key's keysym without Shift; the keypad digits and decimal
// key are also found by their NumLock keysym. Empty when the keyboard has no such key.
std::vector<std::uint8_t> KeycodesForVirtualKey(xcb_connection_t* connection, unsigned virtualKey);

}  // namespace kestrel
