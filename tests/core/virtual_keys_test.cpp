// The virtual-key table: codes the hot-key values carry, their keysyms and their display names.
#include "platform/core/virtual_keys.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrel {
namespace {

// Walks the codes 1 to 255 and checks the forward, reverse and name lookups against each other, so
// a table entry added in just one of them fails here. Code 0 is left to the last test.
TEST(VirtualKeys, EveryKnownCodeRoundTripsThroughItsKeysym) {
  std::set<std::uint32_t> keysyms;
  int known = 0;
  for (unsigned vk = 1; vk < 256; ++vk) {
    const std::uint32_t keysym = KeysymForVirtualKey(vk);
    // Keysym 0 means the code is unknown, and such a code must have an empty name too.
    if (keysym == 0) {
      EXPECT_EQ(VirtualKeyName(vk), "") << "vk 0x" << std::hex << vk;
      continue;
    }
    ++known;
    // Two codes sharing a keysym could not both come back from the reverse lookup, which gives one
    // code per keysym.
    EXPECT_TRUE(keysyms.insert(keysym).second) << "keysym 0x" << std::hex << keysym << " used twice";
    EXPECT_EQ(VirtualKeyForKeysym(keysym), vk) << "vk 0x" << std::hex << vk;
    EXPECT_NE(VirtualKeyName(vk), "") << "vk 0x" << std::hex << vk;
  }
  // Without this floor an empty table would pass, since every code would take the branch for
  // unknown ones.
  EXPECT_GT(known, 100);  // letters, digits, F1-F24, keypad, navigation, punctuation, media
}

TEST(VirtualKeys, KeysymsOfTheKeysHotKeysUse) {
  struct Case {
    unsigned vk;
    std::uint32_t keysym;
    const char* name;
  };
  // Letters pair the lower-case keysym with an upper-case name. Function keys run in step: 0x7B is
  // 11 past 0x70, and 0xffc9 is 11 past 0xffbe.
  const Case cases[] = {
      {0x41, 'a', "A"},           {0x5A, 'z', "Z"},          {0x30, '0', "0"},
      {0x70, 0xffbe, "F1"},       {0x7B, 0xffc9, "F12"},     {0x87, 0xffd5, "F24"},
      {0x21, 0xff55, "Page Up"},  {0x22, 0xff56, "Page Down"}, {0x2D, 0xff63, "Insert"},
      {0x2E, 0xffff, "Delete"},   {0x1B, 0xff1b, "Esc"},     {0x2C, 0xff61, "Print Screen"},
      {0x13, 0xff13, "Pause"},    {0x91, 0xff14, "Scroll Lock"}, {0x20, 0x20, "Space"},
      {0x60, 0xffb0, "Num 0"},    {0x65, 0xffb5, "Num 5"},   {0x6A, 0xffaa, "Num *"},
      {0x6B, 0xffab, "Num +"},    {0x6D, 0xffad, "Num -"},   {0x6E, 0xffae, "Num ."},
      {0x6F, 0xffaf, "Num /"},    {0xBA, ';', ";"},          {0xBB, '=', "="},
      {0xBC, ',', ","},           {0xBD, '-', "-"},          {0xBE, '.', "."},
      {0xBF, '/', "/"},           {0xC0, '`', "`"},          {0xDB, '[', "["},
      {0xDC, '\\', "\\"},         {0xDD, ']', "]"},          {0xDE, '\'', "'"},
      {VK_OEM_102, '<', "<"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeysymForVirtualKey(c.vk), c.keysym) << c.name;
    EXPECT_EQ(VirtualKeyName(c.vk), c.name);
  }
}

TEST(VirtualKeys, KeysymsThatReadOneWay) {
  EXPECT_EQ(VirtualKeyForKeysym('Q'), 0x51u);     // upper case as lower case
  EXPECT_EQ(VirtualKeyForKeysym(0xff8d), 0x0Du);  // KP_Enter
  EXPECT_EQ(VirtualKeyForKeysym(0xffea), 0x12u);  // Alt_R
  EXPECT_EQ(VirtualKeyForKeysym('>'), 0u);        // a shifted symbol names no key of its own
  // Zero stands for no key in both directions.
  EXPECT_EQ(VirtualKeyForKeysym(0), 0u);
  EXPECT_EQ(KeysymForVirtualKey(0), 0u);
  EXPECT_EQ(KeysymForVirtualKey(0xFF), 0u);
  EXPECT_EQ(VirtualKeyName(0), "");
}

}  // namespace
}  // namespace kestrel
