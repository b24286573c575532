/*
 * Writes a hot key as GNOME's accelerator or as the label a user reads, and parses an accelerator
 * back into modifiers and a keysym. Both writers put the modifiers in the order Shift, Control,
 * Alt and return an empty string for a key without a keysym. The parser takes more spellings than
 * the writer produces and reduces them to one GnomeBinding, so that bindings from different
 * sources can be compared.
 */
#include "platform/gnome/gnome_keys.h"

#include <xkbcommon/xkbcommon.h>

#include <cctype>

#include "platform/core/virtual_keys.h"
#include "platform/keysyms/key_triggers.h"

namespace kestrel {
namespace {

std::string Lower(std::string s) {
  // The cast matters where char is signed: tolower is undefined for the negative values that bytes
  // above 0x7F would give.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Each byte after the first carries six bits: U+00E9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
// 0x29).
std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The modifier bit of an accelerator's "<Name>": GNOME's spellings, in any case. ~0u: a word that
// names no modifier.
struct ModifierWord {
  const char* word;
  unsigned mod;    // MOD_* bit
  unsigned other;  // a bit of its own for modifiers outside the fields' reach
};
// Words with the same bits are one modifier. Each modifier in the last column needs a bit of its
// own, or a Super binding would equal a Hyper one. The words are in lower case because the parser
// lowers its input first.
constexpr ModifierWord kModifierWords[] = {
    {"control", MOD_CONTROL, 0}, {"ctrl", MOD_CONTROL, 0}, {"ctl", MOD_CONTROL, 0}, {"primary", MOD_CONTROL, 0},
    {"alt", MOD_ALT, 0},         {"mod1", MOD_ALT, 0},     {"shift", MOD_SHIFT, 0}, {"shft", MOD_SHIFT, 0},
    {"super", 0, 1},             {"mod4", 0, 1},           {"hyper", 0, 2},         {"meta", 0, 4},
    {"mod2", 0, 8},              {"mod3", 0, 16},          {"mod5", 0, 32},         {"release", 0, 64},
};

}  // namespace

std::string GnomeAccelerator(const HotKey& hotKey) {
  const std::string key = KeysymNameForVirtualKey(hotKey.virtualKey);
  if (key.empty()) return {};
  std::string text;
  if (hotKey.modifiers & MOD_SHIFT) text += "<Shift>";
  if (hotKey.modifiers & MOD_CONTROL) text += "<Control>";
  if (hotKey.modifiers & MOD_ALT) text += "<Alt>";
  return text + key;
}

std::string GnomeKeyLabel(const HotKey& hotKey) {
  const std::uint32_t sym = KeysymForVirtualKey(hotKey.virtualKey);
  if (sym == 0) return {};
  std::string key;
  const char32_t c = xkb_keysym_to_utf32(sym);
  if (c == U' ') {
    key = "Space";
  } else if (c == U'\\') {
    key = "Backslash";
  } else if (c > 0x20 && c != 0x7F) {
    // toupper is undefined for values beyond unsigned char, so it gets ASCII alone. Tab, Return
    // and Delete map to control characters, fail the test above and are written by name below.
    key = Utf8(c < 0x80 ? static_cast<char32_t>(std::toupper(static_cast<int>(c))) : c);
  } else if (sym == XKB_KEY_Prior || sym == XKB_KEY_Next) {
    // xkbcommon's first names for them; GNOME shows the others.
    key = sym == XKB_KEY_Prior ? "Page Up" : "Page Down";
  } else {
    key = KeysymName(sym);
    for (char& ch : key)
      if (ch == '_') ch = ' ';
  }
  std::string text;
  if (hotKey.modifiers & MOD_SHIFT) text += "Shift+";
  if (hotKey.modifiers & MOD_CONTROL) text += "Ctrl+";
  if (hotKey.modifiers & MOD_ALT) text += "Alt+";
  return text + key;
}

// Reads "<Ctrl>A" so: '>' is at 5, the word "ctrl" sets MOD_CONTROL, the key starts at 6, and its
// keysym is lowered to that of a. "<Primary>a" gives the same binding.
GnomeBinding ParseGnomeAccelerator(const std::string& accelerator) {
  GnomeBinding b;
  std::size_t at = 0;
  while (at < accelerator.size() && accelerator[at] == '<') {
    const std::size_t end = accelerator.find('>', at);
    if (end == std::string::npos) return {};
    const std::string word = Lower(accelerator.substr(at + 1, end - at - 1));
    bool known = false;
    for (const ModifierWord& m : kModifierWords)
      if (word == m.word) {
        b.modifiers |= m.mod;
        b.other |= m.other;
        known = true;
      }
    // One unknown word spoils the whole accelerator; the fresh result drops the bits gathered so
    // far.
    if (!known) return {};
    at = end + 1;
  }
  const std::string key = accelerator.substr(at);
  // "0x5e" is a keycode, which only the keyboard's mapping turns into a key; xkbcommon would read it, in
  // either case of its x, as a keysym's number.
  if (key.empty() || key == "disabled" || (key.size() > 1 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X')))
    return {};
  const xkb_keysym_t sym = KeysymFromName(key);
  if (sym == XKB_KEY_NoSymbol) return {};
  // Shift is told by the modifiers, so the case of the letter must not make two keys of one.
  b.keysym = xkb_keysym_to_lower(sym);
  b.valid = true;
  return b;
}

}  // namespace kestrel
