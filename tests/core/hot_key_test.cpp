// The key type's three spellings (a field's value, the shift-state byte, MOD_* bits) and the per-key
// table every immediate backend keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/hot_key.h"
#include "platform/core/hotkey_table.h"

namespace kestrel {
namespace {

// Shift's, Ctrl's and Alt's bits sit in a different order in each spelling: a table of each modifier
// alone and together catches any two of them swapped.
TEST(HotKey, EachModifierInItsThreeSpellings) {
  const struct {
    std::uint16_t value;
    std::uint8_t shiftState;
    unsigned modifiers;
    unsigned virtualKey;
  } cases[] = {
      {0x007B, 0, 0, 0x7B},
      {0x207B, 1, MOD_SHIFT, 0x7B},
      {0x807B, 2, MOD_ALT, 0x7B},
      {0x407B, 4, MOD_CONTROL, 0x7B},
      {0xC0E2, 6, MOD_CONTROL | MOD_ALT, 0xE2},  // the shot field's default
      {0xE07B, 7, MOD_SHIFT | MOD_CONTROL | MOD_ALT, 0x7B},
      {0x6041, 5, MOD_SHIFT | MOD_CONTROL, 'A'},
      {0x0000, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "value 0x" << std::hex << c.value);
    const HotKey key = HotKey::FromValue(c.value);
    EXPECT_EQ(key.modifiers, c.modifiers);
    EXPECT_EQ(key.virtualKey, c.virtualKey);
    EXPECT_EQ(key.ShiftState(), c.shiftState);
    EXPECT_EQ(HotKey::FromShiftState(c.shiftState, c.virtualKey), key);
    EXPECT_EQ(key.Value(), c.value);
  }
}

// Every 16-bit value is the key code in bits 0-12 and one bit for each modifier: none is lost on the way
// to a key and back.
TEST(HotKey, EveryValueComesBackAsItWas) {
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    const auto value = static_cast<std::uint16_t>(v);
    const HotKey key = HotKey::FromValue(value);
    ASSERT_EQ(key.Value(), value) << v;
    ASSERT_EQ(key.virtualKey, v & kHotKeyCodeMask) << v;
  }
}

constexpr HotKey kCtrlAltLess{MOD_CONTROL | MOD_ALT, 0xE2};
constexpr HotKey kCtrlAltF12{MOD_CONTROL | MOD_ALT, 0x7B};

// The rule every backend shares, before the desktop is asked: an id or a combination held already is
// refused, with words; a refused key holds nothing, and the keys after it are still tried.
TEST(HotKeyTable, HeldIdsAndCombinationsAreRefusedBeforeTheDesktopIsAsked) {
  HotKeyTable<std::string> table;
  std::vector<int> asked;
  const auto take = [&](const HotKeyRequest& r, std::string* held) -> std::string {
    asked.push_back(r.id);
    if (r.name == "refused") return "the desktop refused it";
    *held = "grab of " + r.name;
    return {};
  };
  const HotKeyRegistration first = table.Register(
      {{1, kCtrlAltLess, "shot", ""}, {2, kCtrlAltLess, "same", ""}, {3, {MOD_ALT, 'Q'}, "refused", ""},
       {4, kCtrlAltF12, "show-hide", ""}},
      take);
  EXPECT_EQ(asked, (std::vector<int>{1, 3, 4}));
  ASSERT_EQ(first.keys.size(), 4u);
  EXPECT_TRUE(first.Taken(1));
  EXPECT_EQ(first.Refusal(2), kHeldByOtherHotKey);
  EXPECT_EQ(first.Refusal(3), "the desktop refused it");
  EXPECT_TRUE(first.Taken(4));
  EXPECT_EQ(first.Refusal(4), "");

  // A later registration: id 1 is held; the combination refused before is free.
  asked.clear();
  const HotKeyRegistration second =
      table.Register({{1, {MOD_CONTROL, 'Z'}, "again", ""}, {5, {MOD_ALT, 'Q'}, "q", ""}}, take);
  EXPECT_EQ(asked, (std::vector<int>{5}));
  EXPECT_EQ(second.Refusal(1), "kestrel has this key registered already");
  EXPECT_TRUE(second.Taken(5));

  // Each entry keeps what its backend holds; a released key frees its combination.
  ASSERT_NE(table.Find(4), nullptr);
  EXPECT_EQ(table.Find(4)->held, "grab of show-hide");
  const auto released = table.Remove(1);
  ASSERT_TRUE(released.has_value());
  EXPECT_EQ(released->held, "grab of shot");
  EXPECT_FALSE(table.Remove(1).has_value());
  EXPECT_TRUE(table.Register({{2, kCtrlAltLess, "same", ""}}, take).Taken(2));
}

}  // namespace
}  // namespace kestrel
