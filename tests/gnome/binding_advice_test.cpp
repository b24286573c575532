// The advice for desktops where kestrel cannot bind keys itself, in each desktop's words: the steps that
// desktop has, the keys as its settings write them, and commands that really do what they say.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/global_hotkeys.h"
#include "platform/gnome/gnome_binding_advice.h"
#include "platform/gnome/gnome_key_settings.h"
#include "platform/portal/binding_advice.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace kestrel {
namespace {

constexpr unsigned kCtrlAlt = MOD_CONTROL | MOD_ALT;
// The first key tells labels from key names: 0xE2 must read "<" where a person reads it and "less"
// where a settings file does. The second has three modifiers, so their order shows: Shift+Ctrl+Alt
// for GNOME, Ctrl+Alt+Shift for the others. The apostrophe in its title has to survive the quoting
// of the commands that the second test runs.
const std::vector<HotKeyRequest> kKeys = {
    {1, {kCtrlAlt, 0xE2}, "shot", "Take a screenshot of the whole screen"},
    {2, {kCtrlAlt | MOD_SHIFT, 0x7B}, "show-hide", "Show or hide kestrel's window"},
};

TEST(BindingAdvice, EachDesktopInItsOwnWords) {
  // Each case is checked by substrings, so the wording around them may change freely.
  const struct {
    const char* desktop;
    // A callable, because the rows call two functions with different arguments; it runs only when
    // the loop reaches its row.
    std::function<std::string()> advice;
    // A leading or trailing newline in a part pins it to the start or end of a line: "\nbindsym"
    // fails if the line is indented. hasNot keeps out other desktops' words, and an empty list
    // checks nothing.
    std::vector<std::string> has, hasNot;
  } cases[] = {
      {"GNOME",
       [] { return GnomeBindingAdvice(kKeys, ""); },
       {"Settings > Keyboard > View and Customise Shortcuts > Custom Shortcuts",
        "    Name: kestrel: Take a screenshot of the whole screen\n"
        "    Command: gapplication action org.example.kestrel shot\n"
        "    Shortcut: Ctrl+Alt+<\n",
        "    Shortcut: Shift+Ctrl+Alt+F12\n",
        "gsettings set org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:"
        "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/kestrel-shot/ binding '<Control><Alt>less'\n"},
       {"bindsym", "less:", "sway"}},
      {"GNOME, its settings out of reach",
       [] { return GnomeBindingAdvice(kKeys, "GIO has no settings store here"); },
       {"kestrel could not add its shortcuts to GNOME's settings (GIO has no settings store here)"},
       {}},
      {"sway",
       [] { return CompositorBindingAdvice(kKeys, "sway"); },
       {"~/.config/sway/config", "swaymsg reload",
        "\nbindsym Ctrl+Alt+less exec gapplication action org.example.kestrel shot\n",
        "\nbindsym Ctrl+Alt+Shift+F12 exec gapplication action org.example.kestrel show-hide\n"},
       {"Ctrl+Alt+<", "dbus-send", "gsettings"}},
      {"sway among others", [] { return CompositorBindingAdvice(kKeys, "sway:wlroots"); }, {"bindsym"}, {"dbus-send"}},
      {"Hyprland",
       [] { return CompositorBindingAdvice(kKeys, "Hyprland"); },
       {"    Ctrl+Alt+<: gapplication action org.example.kestrel shot",
        "    Ctrl+Alt+Shift+F12: gapplication action org.example.kestrel show-hide",
        "dbus-send --session --type=method_call --dest=org.example.kestrel /org/example/kestrel "
        "org.example.kestrel.Shot\n",
        "org.example.kestrel.ShowHide\n"},
       {"bindsym", "sway", "less"}},
      {"a desktop that names itself not",
       [] { return CompositorBindingAdvice(kKeys, ""); },
       {"    Ctrl+Alt+<: gapplication", "--type=method_call", "\nbindsym Ctrl+Alt+less exec"},
       {}},
  };
  for (const auto& c : cases) {
    const std::string text = c.advice();
    for (const std::string& part : c.has) EXPECT_NE(text.find(part), std::string::npos) << c.desktop << ": " << part << "\nin:\n" << text;
    for (const std::string& part : c.hasNot) EXPECT_EQ(text.find(part), std::string::npos) << c.desktop << ": " << part << "\nin:\n" << text;
    // Required of every row, including the one where GNOME's settings are out of reach.
    EXPECT_NE(text.find("only while kestrel is ON"), std::string::npos) << c.desktop;
  }
}

// The gsettings commands of GNOME's advice, run as a user would paste them (on a settings store of the
// test's own), make exactly the shortcuts kestrel makes itself.
TEST(BindingAdvice, GnomesCommandsMakeKestrelsShortcuts) {
  // grep -x accepts only a whole line, so a longer schema name does not count. The pipeline's
  // status is grep's, so a missing gsettings also leads to the skip.
  if (test::RunCommand({"sh", "-c", std::string("gsettings list-schemas | grep -qx ") + kMediaKeysSchema}, {},
                       test::Ms(10000)) != 0)
    GTEST_SKIP() << "GNOME's media-keys schema is not installed (gnome-settings-daemon-common)";
  test::TempDir dir("kestrel-gnome-advice");
  // The lambda's return type is deduced, so every return in it must yield a std::string; an empty
  // one means success.
  EXPECT_EQ(test::RunInChild([&] {
              // Both variables must be set before GIO opens its store, which it then keeps for the
              // life of the process. They point the pasted commands and GnomeKeySettings at the
              // same key file, away from the real user's settings.
              setenv("GSETTINGS_BACKEND", "keyfile", 1);
              setenv("XDG_CONFIG_HOME", dir.Path("config").c_str(), 1);
              std::string commands;
              std::istringstream lines(GnomeBindingAdvice(kKeys, ""));
              // Only lines that start with the command are taken. Without "|| exit 1" the shell
              // would report just the last command's status and hide an earlier failure. If no
              // line matched, the empty script would succeed, and the path check below would catch
              // it.
              for (std::string line; std::getline(lines, line);)
                if (line.rfind("gsettings set ", 0) == 0) commands += line + " || exit 1\n";
              if (test::RunCommand({"sh", "-c", commands}, {}, test::Ms(30000)) != 0) return "the commands failed:\n" + commands;
              GnomeKeySettings settings;
              std::string failures;
              // The comparison covers order too: shot before show-hide, as in kKeys, with nothing
              // else in the list.
              if (settings.CustomPaths() != std::vector<std::string>{KestrelBindingPath("shot"), KestrelBindingPath("show-hide")})
                failures += "the list is not kestrel's two paths\n";
              for (const HotKeyRequest& k : kKeys) {
                const CustomShortcut made = settings.ReadCustom(KestrelBindingPath(k.name));
                // The expected values come from kestrel's own conversion, so the advice and the
                // shortcuts it makes itself cannot drift apart unnoticed. For shot, both sides
                // should hold the binding <Control><Alt>less.
                const CustomShortcut kestrels = GnomeCustomShortcut(k);
                // Mismatches are collected instead of returned, so one run reports both keys.
                if (made.name != kestrels.name || made.command != kestrels.command || made.binding != kestrels.binding)
                  failures += k.name + ": [" + made.name + "|" + made.command + "|" + made.binding + "]\n";
              }
              return failures;
            }),
            "");
}

}  // namespace
}  // namespace kestrel
