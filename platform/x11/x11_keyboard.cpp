/*
 * Looks keysyms up by keycode and column: column 0 is the key alone, column 1 the key with Shift,
 * which for keypad keys is the NumLock meaning.
 */
#include "platform/x11/x11_keyboard.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <memory>

#include "platform/core/virtual_keys.h"

namespace kestrel {
namespace {

struct KeySymbolsDeleter {
  void operator()(xcb_key_symbols_t* p) const { xcb_key_symbols_free(p); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter>;

// Fresh each time: the keyboard mapping may have changed since the last call.
KeySymbols LoadKeySymbols(xcb_connection_t* connection) {
  return KeySymbols(connection ? xcb_key_symbols_alloc(connection) : nullptr);
}

}  // namespace

unsigned VirtualKeyForKeycode(xcb_connection_t* connection, std::uint8_t keycode) {
  KeySymbols symbols = LoadKeySymbols(connection);
  // Covers a null connection as well as a failed allocation.
  if (!symbols) return 0;
  // Column 1 goes first, or the keypad's 7 would be read as its Home key.
  const std::uint32_t numLockSym = xcb_key_symbols_get_keysym(symbols.get(), keycode, 1);
  if (IsKeypadNumber(numLockSym)) return VirtualKeyForKeysym(numLockSym);
  return VirtualKeyForKeysym(xcb_key_symbols_get_keysym(symbols.get(), keycode, 0));
}

std::vector<std::uint8_t> KeycodesForVirtualKey(xcb_connection_t* connection, unsigned virtualKey) {
  std::vector<std::uint8_t> keycodes;
  const std::uint32_t keysym = KeysymForVirtualKey(virtualKey);
  KeySymbols symbols = LoadKeySymbols(connection);
  if (keysym == 0 || !symbols) return keycodes;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const bool keypad = IsKeypadNumber(keysym);
  // The counter is an int because a byte would wrap at 255 and never pass a max_keycode of 255.
  for (int kc = setup->min_keycode; kc <= setup->max_keycode; ++kc) {
    const auto keycode = static_cast<std::uint8_t>(kc);
    if (xcb_key_symbols_get_keysym(symbols.get(), keycode, 0) == keysym ||
        (keypad && xcb_key_symbols_get_keysym(symbols.get(), keycode, 1) == keysym)) {
      // Several keys may give the same keysym, so the scan goes on after a match.
      keycodes.push_back(keycode);
    }
  }
  return keycodes;
}

}  // namespace kestrel
