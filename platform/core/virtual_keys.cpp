/*
 * Translates between Windows virtual-key codes, X keysyms and short display names by scanning
 * small constant tables. Going from a virtual key, both the keysym and the name come from the one
 * row that EntryForVirtualKey finds. Going from a keysym, the main table is searched first and
 * then the aliases, so several keysyms can lead to one virtual key while the way back gives a
 * single keysym. There is no mutable state, so the functions can be called in any order.
 */
#include "platform/core/virtual_keys.h"


namespace kestrel {
namespace {

// Both tables share this row type, but only kKeys is read in both directions. A row added to
// kAliases is seen by VirtualKeyForKeysym alone.
struct KeyEntry {
  unsigned vk;
  std::uint32_t keysym;
  // Null in the alias rows, which is harmless only because VirtualKeyName gets its rows from
  // kKeys. Each row of kKeys needs a real string here, since a std::string must not be built from
  // a null pointer.
  const char* name;
};

// One row per virtual key; a keysym appears at most once, so the table reads both ways.
constexpr KeyEntry kKeys[] = {
    {0x08, 0xff08, "Backspace"},
    {0x09, 0xff09, "Tab"},
    {0x0C, 0xff0b, "Clear"},
    {0x0D, 0xff0d, "Enter"},
    {0x10, 0xffe1, "Shift"},
    {0x11, 0xffe3, "Ctrl"},
    {0x12, 0xffe9, "Alt"},
    {0x13, 0xff13, "Pause"},
    {0x14, 0xffe5, "Caps Lock"},
    {0x1B, 0xff1b, "Esc"},
    {0x20, 0x0020, "Space"},
    {0x21, 0xff55, "Page Up"},
    {0x22, 0xff56, "Page Down"},
    {0x23, 0xff57, "End"},
    {0x24, 0xff50, "Home"},
    {0x25, 0xff51, "Left"},
    {0x26, 0xff52, "Up"},
    {0x27, 0xff53, "Right"},
    {0x28, 0xff54, "Down"},
    {0x29, 0xff60, "Select"},
    {0x2B, 0xff62, "Execute"},
    {0x2C, 0xff61, "Print Screen"},
    {0x2D, 0xff63, "Insert"},
    {0x2E, 0xffff, "Delete"},
    {0x2F, 0xff6a, "Help"},
    {0x30, '0', "0"}, {0x31, '1', "1"}, {0x32, '2', "2"}, {0x33, '3', "3"}, {0x34, '4', "4"},
    {0x35, '5', "5"}, {0x36, '6', "6"}, {0x37, '7', "7"}, {0x38, '8', "8"}, {0x39, '9', "9"},
    {0x41, 'a', "A"}, {0x42, 'b', "B"}, {0x43, 'c', "C"}, {0x44, 'd', "D"}, {0x45, 'e', "E"},
    {0x46, 'f', "F"}, {0x47, 'g', "G"}, {0x48, 'h', "H"}, {0x49, 'i', "I"}, {0x4A, 'j', "J"},
    {0x4B, 'k', "K"}, {0x4C, 'l', "L"}, {0x4D, 'm', "M"}, {0x4E, 'n', "N"}, {0x4F, 'o', "O"},
    {0x50, 'p', "P"}, {0x51, 'q', "Q"}, {0x52, 'r', "R"}, {0x53, 's', "S"}, {0x54, 't', "T"},
    {0x55, 'u', "U"}, {0x56, 'v', "V"}, {0x57, 'w', "W"}, {0x58, 'x', "X"}, {0x59, 'y', "Y"},
    {0x5A, 'z', "Z"},
    {0x5B, 0xffeb, "Left Windows"},
    {0x5C, 0xffec, "Right Windows"},
    {0x5D, 0xff67, "Application"},
    {0x5F, 0x1008ff2f, "Sleep"},
    {0x60, 0xffb0, "Num 0"}, {0x61, 0xffb1, "Num 1"}, {0x62, 0xffb2, "Num 2"}, {0x63, 0xffb3, "Num 3"},
    {0x64, 0xffb4, "Num 4"}, {0x65, 0xffb5, "Num 5"}, {0x66, 0xffb6, "Num 6"}, {0x67, 0xffb7, "Num 7"},
    {0x68, 0xffb8, "Num 8"}, {0x69, 0xffb9, "Num 9"},
    {0x6A, 0xffaa, "Num *"},
    {0x6B, 0xffab, "Num +"},
    {0x6C, 0xffac, "Num Separator"},
    {0x6D, 0xffad, "Num -"},
    {0x6E, 0xffae, "Num ."},
    {0x6F, 0xffaf, "Num /"},
    {0x70, 0xffbe, "F1"}, {0x71, 0xffbf, "F2"}, {0x72, 0xffc0, "F3"}, {0x73, 0xffc1, "F4"},
    {0x74, 0xffc2, "F5"}, {0x75, 0xffc3, "F6"}, {0x76, 0xffc4, "F7"}, {0x77, 0xffc5, "F8"},
    {0x78, 0xffc6, "F9"}, {0x79, 0xffc7, "F10"}, {0x7A, 0xffc8, "F11"}, {0x7B, 0xffc9, "F12"},
    {0x7C, 0xffca, "F13"}, {0x7D, 0xffcb, "F14"}, {0x7E, 0xffcc, "F15"}, {0x7F, 0xffcd, "F16"},
    {0x80, 0xffce, "F17"}, {0x81, 0xffcf, "F18"}, {0x82, 0xffd0, "F19"}, {0x83, 0xffd1, "F20"},
    {0x84, 0xffd2, "F21"}, {0x85, 0xffd3, "F22"}, {0x86, 0xffd4, "F23"}, {0x87, 0xffd5, "F24"},
    {0x90, 0xff7f, "Num Lock"},
    {0x91, 0xff14, "Scroll Lock"},
    {0xA6, 0x1008ff26, "Browser Back"},
    {0xA7, 0x1008ff27, "Browser Forward"},
    {0xA8, 0x1008ff29, "Browser Refresh"},
    {0xA9, 0x1008ff28, "Browser Stop"},
    {0xAA, 0x1008ff1b, "Browser Search"},
    {0xAB, 0x1008ff30, "Browser Favorites"},
    {0xAC, 0x1008ff18, "Browser Home"},
    {0xAD, 0x1008ff12, "Volume Mute"},
    {0xAE, 0x1008ff11, "Volume Down"},
    {0xAF, 0x1008ff13, "Volume Up"},
    {0xB0, 0x1008ff17, "Next Track"},
    {0xB1, 0x1008ff16, "Previous Track"},
    {0xB2, 0x1008ff15, "Stop Media"},
    {0xB3, 0x1008ff14, "Play/Pause"},
    {0xB4, 0x1008ff19, "Mail"},
    {0xB7, 0x1008ff1d, "Calculator"},
    {0xBA, ';', ";"},
    {0xBB, '=', "="},
    {0xBC, ',', ","},
    {0xBD, '-', "-"},
    {0xBE, '.', "."},
    {0xBF, '/', "/"},
    {0xC0, '`', "`"},
    {0xDB, '[', "["},
    {0xDC, '\\', "\\"},
    {0xDD, ']', "]"},
    {0xDE, '\'', "'"},
    {0xE2, '<', "<"},
};

// Keysyms that only read one way: they name a key that the table already has under another keysym.
constexpr KeyEntry kAliases[] = {
    {0x09, 0xfe20, nullptr},  // ISO_Left_Tab, what Shift+Tab gives
    {0x0D, 0xff8d, nullptr},  // KP_Enter
    {0x10, 0xffe2, nullptr},  // Shift_R
    {0x11, 0xffe4, nullptr},  // Control_R
    {0x12, 0xffea, nullptr},  // Alt_R
    {0x12, 0xffe7, nullptr},  // Meta_L
    {0x12, 0xffe8, nullptr},  // Meta_R
};

// Linear search by virtual key over kKeys. The pointer refers to a constant with static lifetime,
// so callers may keep it; null means that the code has no row.
const KeyEntry* EntryForVirtualKey(unsigned vk) {
  for (const KeyEntry& e : kKeys) {
    if (e.vk == vk) return &e;
  }
  return nullptr;
}

}  // namespace

// Matches the ten digit keysyms 0xffb0 to 0xffb9 and the decimal point 0xffae. The operators next
// to them in the table, such as 0xffab for "Num +", do not count.
bool IsKeypadNumber(std::uint32_t keysym) { return (keysym >= 0xffb0 && keysym <= 0xffb9) || keysym == 0xffae; }

std::uint32_t KeysymForVirtualKey(unsigned virtualKey) {
  const KeyEntry* e = EntryForVirtualKey(virtualKey);
  // 0 can stand for "none" because no row has keysym 0. For example 0x7B gives 0xffc9, while 0x07
  // has no row and gives 0.
  return e ? e->keysym : 0;
}

// Not an exact inverse of KeysymForVirtualKey: 0xff8d gives 0x0D through the aliases, but 0x0D
// gives back 0xff0d.
unsigned VirtualKeyForKeysym(std::uint32_t keysym) {
  // The table holds letters by their lower-case keysym only, so upper case is folded first: 'A'
  // (0x41) plus 0x20 is 'a' (0x61), whose row gives virtual key 0x41. Without this step a shifted
  // letter would find no row.
  if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
  for (const KeyEntry& e : kKeys) {
    if (e.keysym == keysym) return e.vk;
  }
  for (const KeyEntry& e : kAliases) {
    if (e.keysym == keysym) return e.vk;
  }
  return 0;
}

std::string VirtualKeyName(unsigned virtualKey) {
  const KeyEntry* e = EntryForVirtualKey(virtualKey);
  // The null check must come before the name is read. 0x65 gives "Num 5"; a code without a row
  // gives an empty string.
  return e ? e->name : std::string();
}

}  // namespace kestrel
