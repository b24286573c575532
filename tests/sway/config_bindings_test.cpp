// What the user's sway configuration binds, read as sway reads it: each case a small configuration and
// whether it holds kestrel's key (Ctrl+Alt+less, or Ctrl+Alt+Shift+F12), and by which line.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/core/global_hotkeys.h"
#include "platform/sway/config_bindings.h"

namespace kestrel::sway {
namespace {

constexpr unsigned kCtrlAlt = MOD_CONTROL | MOD_ALT;
constexpr unsigned kLess = 0xE2, kF12 = 0x7B;

// One configuration and the key to look for in it. The key comes as a Windows modifier mask and
// virtual key code while the configuration uses sway's names, so a match depends on translating
// between the two.
struct Case {
  // Also the suffix of the generated test's name, so it must be unique and made of letters, digits
  // or underscores.
  const char* label;
  const char* config;
  unsigned modifiers, virtualKey;
  const char* holding;  // the line that holds the key; "" when none does
};

// gtest prints a parameter through this operator, so a failure shows the label instead of the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.label; }

class ConfigBindings : public ::testing::TestWithParam<Case> {};

// The included files, for the include lines of the cases: each pattern's files, by path.
std::vector<IncludedFile> Included(const std::string& pattern) {
  static const std::map<std::string, std::vector<IncludedFile>> files = {
      {"/etc/sway/config.d/*", {{"/etc/sway/config.d/50-grim", "bindsym Control+Mod1+less exec grim\n"}}},
      {"/home/u/.config/sway/keys",
       {{"/home/u/.config/sway/keys", "set $hyper Ctrl+Alt+Shift\nbindsym $hyper+F12 exec true\n"}}},
      // A file that includes its own folder: b is read before a sets $k, so b binds no Ctrl+Alt key.
      {"/home/u/.config/sway/loop/*",
       {{"/home/u/.config/sway/loop/a", "include /home/u/.config/sway/loop/*\nset $k Ctrl+Alt\n"},
        {"/home/u/.config/sway/loop/b", "bindsym $k+less exec b\n"}}},
  };
  const auto it = files.find(pattern);
  return it == files.end() ? std::vector<IncludedFile>{} : it->second;
}

// Forty variables set from themselves: each "set" doubles the last one's text.
const char* Doubling() {
  static const std::string config = [] {
    std::string text = "set $a Ctrl+Alt\n";
    for (int i = 0; i < 40; ++i) text += "set $a $a$a\n";
    return text + "bindsym Ctrl+Alt+less exec x\n";
  }();
  return config.c_str();
}

TEST_P(ConfigBindings, FindsTheLineThatHoldsTheKey) {
  const Case& c = GetParam();
  EXPECT_EQ(BindingHolding(c.config, {c.modifiers, c.virtualKey}, Included), c.holding) << c.config;
}

INSTANTIATE_TEST_SUITE_P(
    Configs, ConfigBindings,
    ::testing::Values(
        Case{"Plain", "bindsym Ctrl+Alt+less exec foo\n", kCtrlAlt, kLess, "bindsym Ctrl+Alt+less exec foo"},
        Case{"OtherKeyOnly", "bindsym Ctrl+Alt+greater exec foo\nbindsym Ctrl+less exec bar\n", kCtrlAlt, kLess, ""},
        Case{"ModifiersInAnyOrderAndCase", "  bindsym alt+CONTROL+less exec foo", kCtrlAlt, kLess,
             "bindsym alt+CONTROL+less exec foo"},
        Case{"XkbModifierNames", "bindsym Mod1+Shift+Control+F12 kill", kCtrlAlt | MOD_SHIFT, kF12,
             "bindsym Mod1+Shift+Control+F12 kill"},
        Case{"ExtraModifierIsAnotherKey", "bindsym Mod4+Ctrl+Alt+less exec foo", kCtrlAlt, kLess, ""},
        Case{"KeyNameInOtherCase", "bindsym Ctrl+Alt+LESS exec foo", kCtrlAlt, kLess, "bindsym Ctrl+Alt+LESS exec foo"},
        Case{"Variable", "set $mod Ctrl+Alt\nbindsym $mod+less exec foo", kCtrlAlt, kLess, "bindsym $mod+less exec foo"},
        Case{"LongerVariableFirst", "set $m Mod4\nset $mc Ctrl+Alt\nbindsym $mc+less exec foo", kCtrlAlt, kLess,
             "bindsym $mc+less exec foo"},
        Case{"Flags", "bindsym --release --no-repeat --input-device=1:1:kbd Ctrl+Alt+less exec foo", kCtrlAlt, kLess,
             "bindsym --release --no-repeat --input-device=1:1:kbd Ctrl+Alt+less exec foo"},
        Case{"Comment", "# bindsym Ctrl+Alt+less exec foo\n", kCtrlAlt, kLess, ""},
        Case{"BindsymBlock", "bindsym {\n  Mod4+q kill\n  Ctrl+Alt+less exec foo\n}\n", kCtrlAlt, kLess,
             "Ctrl+Alt+less exec foo"},
        Case{"OtherModeOnly", "mode \"resize\" {\n  bindsym Ctrl+Alt+less exec foo\n}\n", kCtrlAlt, kLess, ""},
        Case{"AfterAnotherMode", "mode resize {\n bindsym Left resize shrink width\n}\nbindsym Ctrl+Alt+less exec x",
             kCtrlAlt, kLess, "bindsym Ctrl+Alt+less exec x"},
        Case{"BarBlock", "bar {\n  bindsym Ctrl+Alt+less exec foo\n}\n", kCtrlAlt, kLess, ""},
        Case{"JoinedLines", "bindsym Ctrl+Alt+less \\\n  exec foo", kCtrlAlt, kLess, "bindsym Ctrl+Alt+less   exec foo"},
        Case{"Included", "include /etc/sway/config.d/*\n", kCtrlAlt, kLess, "bindsym Control+Mod1+less exec grim"},
        Case{"IncludedWithVariable", "set $cfg /home/u/.config/sway\ninclude $cfg/keys\n", kCtrlAlt | MOD_SHIFT, kF12,
             "bindsym $hyper+F12 exec true"},
        Case{"BindcodeIsNotRead", "bindcode Ctrl+Alt+94 exec foo", kCtrlAlt, kLess, ""},
        // Each file once, as sway reads them (read again, b would see the $k that a sets after it).
        Case{"FilesIncludingEachOther", "include /home/u/.config/sway/loop/*\n", kCtrlAlt, kLess, ""},
        Case{"FilesIncludedTwiceAfterTheVariable", "set $k Ctrl+Alt\ninclude /home/u/.config/sway/loop/*\n",
             kCtrlAlt, kLess, "bindsym $k+less exec b"},
        Case{"VariableSetFromItself", Doubling(), kCtrlAlt, kLess, "bindsym Ctrl+Alt+less exec x"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kestrel::sway
