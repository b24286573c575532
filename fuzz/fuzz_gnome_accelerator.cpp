// GNOME's accelerators as kestrel reads them from its settings ("<Control><Alt>less", "<Primary>Less",
// the keycode form "<Control><Alt>0x5e"): the input is the stored text.
// Checked: a key a field can hold, written back as kestrel writes it, reads as the same key and
// modifiers; the modifiers' words read alike in any case; a number is never a key (only the keymap
// knows what a keycode types).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/core/virtual_keys.h"
#include "platform/gnome/gnome_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrel::fuzz::Fail;
  // A GSettings string ends at its first NUL.
  const std::string text(reinterpret_cast<const char*>(data), std::find(data, data + size, 0) - data);
  const kestrel::GnomeBinding b = kestrel::ParseGnomeAccelerator(text);

  // The modifiers' part upper-cased: GNOME's spellings are read in any case.
  std::string upper = text;
  std::size_t key = 0;
  while (key < upper.size() && upper[key] == '<') {
    const std::size_t end = upper.find('>', key);
    if (end == std::string::npos) break;
    for (std::size_t i = key; i < end; ++i)
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    key = end + 1;
  }
  if (b.valid && !(kestrel::ParseGnomeAccelerator(upper) == b)) Fail("the modifiers' case changed the key", upper);

  if (!b.valid) return 0;
  if (b.modifiers & ~7u) Fail("modifier bits beyond Ctrl, Alt and Shift", text);
  if (text.size() > key + 1 && text[key] == '0' && (text[key + 1] == 'x' || text[key + 1] == 'X'))
    Fail("a number read as a key", text);

  const unsigned vk = kestrel::VirtualKeyForKeysym(b.keysym);
  if (b.other != 0 || vk == 0) return 0;
  const std::string written = kestrel::GnomeAccelerator({b.modifiers, vk});
  if (written.empty()) Fail("a field's key has no accelerator", text);
  const kestrel::GnomeBinding again = kestrel::ParseGnomeAccelerator(written);
  if (!again.valid || again.modifiers != b.modifiers || again.other != 0 ||
      kestrel::VirtualKeyForKeysym(again.keysym) != vk)
    Fail("written back, the key reads otherwise", written);
  if (kestrel::GnomeKeyLabel({b.modifiers, vk}).empty()) Fail("a field's key has no label", text);
  return 0;
}
