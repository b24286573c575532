#include "platform/keysyms/key_triggers.h"

#include <xkbcommon/xkbcommon.h>

#include <cctype>
#include <vector>

#include "platform/core/hot_key.h"
#include "platform/core/virtual_keys.h"

namespace kestrel {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

std::string Join(const HotKey& hotKey, const char* ctrl, const char* alt, const char* shift) {
  const std::string key = KeysymNameForVirtualKey(hotKey.virtualKey);
  if (key.empty()) return {};
  std::string text;
  if (hotKey.modifiers & MOD_CONTROL) text += std::string(ctrl) + "+";
  if (hotKey.modifiers & MOD_ALT) text += std::string(alt) + "+";
  if (hotKey.modifiers & MOD_SHIFT) text += std::string(shift) + "+";
  return text + key;
}

// The pieces between '+' signs; a '+' right after another (or alone) is the plus key itself.
std::vector<std::string> SplitPlus(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == '+' && !Trim(part).empty()) {
      parts.push_back(Trim(part));
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(Trim(part));
  return parts;
}

// The mod bit a modifier's name stands for: 0 for no modifier, ~0u for one kestrel's fields cannot hold.
unsigned ModifierNamed(const std::string& word) {
  const std::string w = Lower(word);
  if (w == "ctrl" || w == "control" || w == "primary") return MOD_CONTROL;
  if (w == "alt" || w == "mod1") return MOD_ALT;
  if (w == "shift") return MOD_SHIFT;
  if (w == "logo" || w == "super" || w == "meta" || w == "mod4" || w == "num" || w == "hyper") return ~0u;
  return 0;
}

xkb_keysym_t KeysymNamed(const std::string& word) {
  if (const xkb_keysym_t sym = KeysymFromName(word); sym != XKB_KEY_NoSymbol) return sym;
  // One character, ASCII or UTF-8: the keysym that types it.
  const unsigned char first = static_cast<unsigned char>(word[0]);
  const std::size_t length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
  if (length != 0 && word.size() == length) {
    char32_t cp = length == 1 ? first : first & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(word[i]) & 0x3F);
    return xkb_utf32_to_keysym(cp);
  }
  return XKB_KEY_NoSymbol;
}

unsigned VirtualKeyNamed(const std::string& word) {
  if (word.empty()) return 0;
  // The fields' own names first: "Page Up" and "Num 5" are no keysym names.
  for (unsigned vk = 1; vk < 256; ++vk)
    if (Lower(VirtualKeyName(vk)) == Lower(word)) return vk;
  const xkb_keysym_t sym = KeysymNamed(word);
  return sym == XKB_KEY_NoSymbol ? 0 : VirtualKeyForKeysym(sym);
}

// GTK's accelerator form, in which GNOME describes the triggers it bound: "<Control><Alt>less", after
// words such as "Press ". Returns false when the text is not in that form.
bool ParseAccelerator(const std::string& text, ParsedTrigger* parsed) {
  std::size_t at = text.find('<');
  while (at != std::string::npos &&
         !(at + 1 < text.size() && std::isalpha(static_cast<unsigned char>(text[at + 1])) &&
           (at == 0 || text[at - 1] == ' ') && text.find('>', at) != std::string::npos))
    at = text.find('<', at + 1);
  if (at == std::string::npos) return false;
  *parsed = {};
  // A modifier not read leaves nothing read: no modifiers without their key.
  while (at < text.size() && text[at] == '<') {
    const std::size_t end = text.find('>', at);
    const unsigned bit = end == std::string::npos ? 0 : ModifierNamed(text.substr(at + 1, end - at - 1));
    if (bit == 0 || bit == ~0u) {
      *parsed = {};
      return true;
    }
    parsed->key.modifiers |= bit;
    at = end + 1;
  }
  const std::string key = Trim(text.substr(at));
  parsed->key.virtualKey = VirtualKeyNamed(key);
  parsed->known = parsed->key.virtualKey != 0 && ModifierNamed(key) == 0;
  if (!parsed->known) *parsed = {};
  return true;
}

}  // namespace

std::uint32_t KeysymFromName(const std::string& name) {
  if (const xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS); sym != XKB_KEY_NoSymbol)
    return sym;
  return xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
}

std::string KeysymName(std::uint32_t keysym) {
  char name[64];
  if (keysym == 0 || xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return {};
  return name;
}

std::string KeysymNameForVirtualKey(unsigned virtualKey) { return KeysymName(KeysymForVirtualKey(virtualKey)); }

std::string XdgTrigger(const HotKey& key) { return Join(key, "CTRL", "ALT", "SHIFT"); }

std::string SwayKeys(const HotKey& key) { return Join(key, "Ctrl", "Alt", "Shift"); }

ParsedTrigger ParseTrigger(const std::string& text) {
  if (ParsedTrigger accelerator; ParseAccelerator(text, &accelerator)) return accelerator;
  const std::vector<std::string> parts = SplitPlus(text);
  ParsedTrigger parsed;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const unsigned bit = ModifierNamed(parts[i]);
    if (bit == 0 || bit == ~0u) return {};
    parsed.key.modifiers |= bit;
  }
  parsed.key.virtualKey = VirtualKeyNamed(parts.back());
  // A modifier key alone is no hot key.
  if (parsed.key.virtualKey == 0 || ModifierNamed(parts.back()) != 0) return {};
  parsed.known = true;
  return parsed;
}

}  // namespace kestrel
