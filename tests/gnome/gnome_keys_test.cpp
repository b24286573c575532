// Keys in GNOME's words: the accelerators kestrel writes, the labels GNOME's Settings shows, and the
// reading of accelerators that decides whether two bindings are the same key.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/global_hotkeys.h"
#include "platform/gnome/gnome_keys.h"

namespace kestrel {
namespace {

constexpr unsigned kCtrlAlt = MOD_CONTROL | MOD_ALT;

TEST(GnomeKeys, AcceleratorAndLabelOfFieldKeys) {
  const struct {
    unsigned modifiers, vk;
    const char *accelerator, *label;
  } cases[] = {
      {kCtrlAlt, 0xE2, "<Control><Alt>less", "Ctrl+Alt+<"},
      {kCtrlAlt | MOD_SHIFT, 0x7B, "<Shift><Control><Alt>F12", "Shift+Ctrl+Alt+F12"},
      {kCtrlAlt, 'A', "<Control><Alt>a", "Ctrl+Alt+A"},
      {MOD_CONTROL, 0x21, "<Control>Prior", "Ctrl+Page Up"},
      {MOD_ALT, 0x20, "<Alt>space", "Alt+Space"},
      {kCtrlAlt, 0xDC, "<Control><Alt>backslash", "Ctrl+Alt+Backslash"},
      {kCtrlAlt, 0xBC, "<Control><Alt>comma", "Ctrl+Alt+,"},
      {0, 0x2C, "Print", "Print"},
      {kCtrlAlt, 0x2E, "<Control><Alt>Delete", "Ctrl+Alt+Delete"},
      {kCtrlAlt, 0, "", ""},  // no key
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GnomeAccelerator({c.modifiers, c.vk}), c.accelerator) << c.vk;
    EXPECT_EQ(GnomeKeyLabel({c.modifiers, c.vk}), c.label) << c.vk;
  }
}

// Every key a field holds, with every modifier set: the accelerator kestrel writes reads back as itself.
TEST(GnomeKeys, EveryWrittenAcceleratorReadsBack) {
  int keys = 0;
  for (unsigned vk = 1; vk < 256; ++vk) {
    for (unsigned modifiers = 0; modifiers < 8; ++modifiers) {
      const std::string accelerator = GnomeAccelerator({modifiers, vk});
      if (accelerator.empty()) continue;
      ++keys;
      const GnomeBinding b = ParseGnomeAccelerator(accelerator);
      ASSERT_TRUE(b.valid) << accelerator;
      EXPECT_EQ(b.modifiers, modifiers) << accelerator;
      EXPECT_EQ(b.other, 0u) << accelerator;
    }
  }
  EXPECT_GT(keys, 800);
}

// GNOME stores the same key in several spellings; a holder written differently is still the holder, and
// bindings with keys or modifiers a field cannot hold are never one of kestrel's.
TEST(GnomeKeys, SameKeyInGnomesSpellings) {
  const GnomeBinding ours = ParseGnomeAccelerator("<Control><Alt>less");
  const struct {
    const char* accelerator;
    bool same;
  } cases[] = {
      {"<Primary><Alt>less", true},  {"<Alt><Control>less", true},     {"<Ctrl><Mod1>less", true},
      {"<control><alt>Less", true},  {"<Control><Alt>greater", false}, {"<Control>less", false},
      {"<Super><Control><Alt>less", false}, {"<Shift><Control><Alt>less", false},
      {"<Control><Alt>0x5e", false},  // a keycode: only the keymap knows its key
      {"<Control><Alt>0X3C", false},  // the same in capitals, though xkbcommon reads 0x3c as "less"
      {"disabled", false},           {"", false},                       {"<Control><Alt>", false},
      {"<Bogus>less", false},        {"<Control><Alt>nosuchkey", false},
  };
  ASSERT_TRUE(ours.valid);
  for (const auto& c : cases) EXPECT_EQ(ParseGnomeAccelerator(c.accelerator) == ours, c.same) << c.accelerator;
  // Letters are one key in either case, with or without Shift written.
  EXPECT_TRUE(ParseGnomeAccelerator("<Super>A") == ParseGnomeAccelerator("<Super>a"));
}

}  // namespace
}  // namespace kestrel
