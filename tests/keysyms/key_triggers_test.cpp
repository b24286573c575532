// Hot keys as Wayland desktops read them: every key a field can hold has its xkbcommon name, the
// modifiers come out in the XDG shortcuts format and in sway's, and a desktop's words read back to the key.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <string>

#include "platform/core/global_hotkeys.h"
#include "platform/core/virtual_keys.h"
#include "platform/keysyms/key_triggers.h"

namespace kestrel {
namespace {

constexpr unsigned kCtrlAlt = MOD_CONTROL | MOD_ALT;

// Every virtual key the table knows: its name is the one xkbcommon reads back as the same keysym, and
// the trigger with any modifiers reads back to the same key and modifiers.
TEST(KeyTriggers, EveryFieldKeyRoundTripsThroughItsXkbName) {
  int keys = 0;
  for (unsigned vk = 1; vk < 256; ++vk) {
    const std::uint32_t keysym = KeysymForVirtualKey(vk);
    if (keysym == 0) {
      EXPECT_EQ(XdgTrigger({kCtrlAlt, vk}), "") << vk;
      continue;
    }
    ++keys;
    const std::string name = KeysymNameForVirtualKey(vk);
    ASSERT_FALSE(name.empty()) << "vk " << vk;
    EXPECT_EQ(xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS), keysym) << name;
    for (unsigned modifiers = 0; modifiers < 8; ++modifiers) {
      for (const std::string& text : {XdgTrigger({modifiers, vk}), SwayKeys({modifiers, vk})}) {
        const ParsedTrigger parsed = ParseTrigger(text);
        EXPECT_TRUE(parsed.known) << text;
        EXPECT_EQ(parsed.key, (HotKey{modifiers, vk})) << text;
      }
    }
  }
  EXPECT_GT(keys, 100);  // the table, not an empty loop
}

TEST(KeyTriggers, ModifiersInTheirFormatsOrder) {
  const struct {
    unsigned modifiers, vk;
    const char *xdg, *sway;
  } cases[] = {
      {kCtrlAlt, 0xE2, "CTRL+ALT+less", "Ctrl+Alt+less"},
      {kCtrlAlt | MOD_SHIFT, 0x7B, "CTRL+ALT+SHIFT+F12", "Ctrl+Alt+Shift+F12"},
      {MOD_SHIFT | MOD_ALT, 0x41, "ALT+SHIFT+a", "Alt+Shift+a"},
      {0, 0x2C, "Print", "Print"},
      {MOD_CONTROL, 0x65, "CTRL+KP_5", "Ctrl+KP_5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XdgTrigger({c.modifiers, c.vk}), c.xdg);
    EXPECT_EQ(SwayKeys({c.modifiers, c.vk}), c.sway);
  }
}

// What desktops show for a trigger, and what a field cannot hold.
TEST(KeyTriggers, ReadsDesktopsWords) {
  const struct {
    const char* text;
    bool known;
    unsigned modifiers, vk;
  } cases[] = {
      {"Ctrl+Alt+<", true, kCtrlAlt, 0xE2},
      {"Shift+Ctrl+Alt+F12", true, kCtrlAlt | MOD_SHIFT, 0x7B},
      {" Ctrl + Alt + less ", true, kCtrlAlt, 0xE2},
      {"control+alt+kp_5", true, kCtrlAlt, 0x65},
      {"CTRL+ALT+A", true, kCtrlAlt, 0x41},
      {"Ctrl+Alt+Page Up", true, kCtrlAlt, 0x21},
      {"Alt+Num 5", true, MOD_ALT, 0x65},
      {"Ctrl+Alt+,", true, kCtrlAlt, 0xBC},
      {"Print", true, 0, 0x2C},
      {"LOGO+Print", false, 0, 0},
      {"Meta+a", false, 0, 0},
      {"CTRL+ALT", false, 0, 0},
      {"Ctrl+Alt+F25", false, 0, 0},
      {"Ctrl+Alt+\xC3\xA4", false, 0, 0},  // a-umlaut: no virtual key
      {"Hyper+x", false, 0, 0},
      // GNOME 48 describes what it bound in GTK's accelerator form.
      {"Press <Control><Alt>less", true, kCtrlAlt, 0xE2},
      {"<Control><Alt><Shift>F12", true, kCtrlAlt | MOD_SHIFT, 0x7B},
      {"<Primary>p", true, MOD_CONTROL, 0x50},
      {"Press <Super>a", false, 0, 0},
      {"Press <Control><Alt>", false, 0, 0},
      {"Press <Control><Bogus>less", false, 0, 0},  // nothing read, not even the Ctrl before the word
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    const ParsedTrigger parsed = ParseTrigger(c.text);
    EXPECT_EQ(parsed.known, c.known) << c.text;
    EXPECT_EQ(parsed.key, (HotKey{c.modifiers, c.vk})) << c.text;
  }
}

}  // namespace
}  // namespace kestrel
