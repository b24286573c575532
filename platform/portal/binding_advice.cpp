/*
 * Words the messages about hot keys that the desktop, not kestrel, has to grant. One text tells
 * the user how to bind the keys by hand, one announces the desktop's question, and one gives the
 * reason a binding failed. All are built from the arguments alone, with the desktop's name
 * choosing the wording.
 */
#include "platform/portal/binding_advice.h"

#include "platform/core/current_desktop.h"
#include "platform/core/virtual_keys.h"
#include "platform/keysyms/key_triggers.h"
#include "platform/session_bus/bus_actions.h"

namespace kestrel {
namespace {

// Names the key as the hot-key fields do, such as "Ctrl+Page Up", for people to read; SwayLines
// needs keysym names instead.
std::string FieldKeys(const HotKey& key) {
  std::string text;
  if (key.modifiers & MOD_CONTROL) text += "Ctrl+";
  if (key.modifiers & MOD_ALT) text += "Alt+";
  if (key.modifiers & MOD_SHIFT) text += "Shift+";
  return text + VirtualKeyName(key.virtualKey);
}

// Starts in lower case because both callers put "On sway, " before it.
std::string SwayLines(const std::vector<HotKeyRequest>& keys) {
  std::string text = "add these lines to ~/.config/sway/config, then run \"swaymsg reload\":\n\n";
  for (const HotKeyRequest& k : keys)
    text += "bindsym " + SwayKeys(k.key) + " exec " + ActionCommand(k.name) + "\n";
  return text;
}

}  // namespace

std::string CompositorBindingAdvice(const std::vector<HotKeyRequest>& keys, const std::string& desktop) {
  const bool sway = DesktopNames(desktop, "sway");
  std::string text =
      "This desktop keeps global keys to itself (it offers no GlobalShortcuts portal), so kestrel's hot keys "
      "work only where you bind them in the desktop's own settings. ";
  // Sway users get only the config lines, not the general list.
  if (sway) return text + "On sway, " + SwayLines(keys) + "\nThe commands do something only while kestrel is ON.";
  text += "Bind each key to its command:\n\n";
  for (const HotKeyRequest& k : keys)
    text += "    " + FieldKeys(k.key) + ": " + ActionCommand(k.name) + "   (" + k.description + ")\n";
  text += "\nWhere a binding cannot run gapplication, the same through dbus-send:\n\n";
  for (const HotKeyRequest& k : keys) text += "    " + PlainActionCommand(k.name) + "\n";
  // With no desktop name sway can't be ruled out, so its lines follow the general ones.
  if (desktop.empty()) text += "\nOn sway, " + SwayLines(keys);
  text += "\nThe commands do something only while kestrel is ON.";
  return text;
}

std::string BindingQuestionNotice(const std::string& desktops) {
  const std::string rest = ": the hot keys work once you have; until then kestrel takes no shot, and OFF gives up";
  // GNOME is tested first, so a list naming both gets GNOME's wording.
  if (DesktopNames(desktops, "GNOME"))
    return "GNOME asks you to add kestrel's keyboard shortcuts (\"Add Keyboard Shortcuts\"): choose Add there" + rest;
  if (DesktopNames(desktops, "KDE")) return "KDE asks you to confirm kestrel's global shortcuts: answer its window" + rest;
  return "The desktop asks you to confirm kestrel's hot keys: answer its window" + rest;
}

// The code counts only once an answer came. Code 1 reads the same on every desktop; any other, 0
// included, goes on to the desktop's wording, so 2 on GNOME gives the "Add Keyboard Shortcuts"
// sentence.
std::string BindingRefusal(bool answered, unsigned code, const std::string& desktops) {
  if (!answered) return "the desktop did not answer";
  if (code == 1) return "the binding was cancelled";
  if (DesktopNames(desktops, "GNOME"))
    return "GNOME did not add it (\"Add Keyboard Shortcuts\" was cancelled, or GNOME refused it)";
  return "the desktop refused it";
}

}  // namespace kestrel
