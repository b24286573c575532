/*
 * Builds the text that tells a user how to add kestrel's shortcuts by hand. Both halves of it, the
 * steps for the Settings window and the gsettings commands, take their entries from
 * GnomeCustomShortcut, which GnomeGlobalHotKeys also uses for what it writes, so an entry comes
 * out the same whichever way it was added.
 */
#include "platform/gnome/gnome_binding_advice.h"

#include "platform/gnome/gnome_keys.h"
#include "platform/session_bus/bus_actions.h"

namespace kestrel {
namespace {

// A word for the shell: as it is when it is plain, else in single quotes.
std::string Quoted(const std::string& s) {
  // An empty word is quoted too, as '', since a bare one would vanish from the command line.
  if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./:") ==
                        std::string::npos)
    return s;
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and opens
  // it again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

CustomShortcut GnomeCustomShortcut(const HotKeyRequest& key) {
  return {"kestrel: " + key.description, ActionCommand(key.name), GnomeAccelerator(key.key)};
}

std::string GnomeBindingAdvice(const std::vector<HotKeyRequest>& keys, const std::string& why) {
  std::string text = "GNOME keeps global keys to itself";
  text += why.empty() ? "" : ", and kestrel could not add its shortcuts to GNOME's settings (" + why + ")";
  text += std::string(". Add one custom shortcut for each key in ") + kCustomShortcutsPlace + " > Add Shortcut:\n";
  for (const HotKeyRequest& k : keys) {
    const CustomShortcut c = GnomeCustomShortcut(k);
    text += "\n    Name: " + c.name + "\n    Command: " + c.command +
            "\n    Shortcut: " + GnomeKeyLabel(k.key) + "\n";
  }
  std::string list;
  // The first path gets no comma before it: two keys give 'p1', 'p2', which the brackets below
  // turn into a GVariant array of strings.
  for (const HotKeyRequest& k : keys) list += (list.empty() ? "'" : ", '") + KestrelBindingPath(k.name) + "'";
  text += std::string("\nOr run these commands (the first one sets the whole list of custom shortcuts: add the paths "
                      "that \"gsettings get ") +
          kMediaKeysSchema + " " + kCustomKeybindingsKey + "\" shows first, if you have some):\n\n";
  text += std::string("gsettings set ") + kMediaKeysSchema + " " + kCustomKeybindingsKey + " " + Quoted("[" + list + "]") + "\n";
  for (const HotKeyRequest& k : keys) {
    const CustomShortcut c = GnomeCustomShortcut(k);
    // This schema is relocatable, so gsettings needs the entry's path after a colon.
    const std::string target = std::string("gsettings set ") + kCustomKeybindingSchema + ":" + KestrelBindingPath(k.name);
    text += target + " name " + Quoted(c.name) + "\n";
    text += target + " command " + Quoted(c.command) + "\n";
    // The store takes the accelerator, not the label shown for the window; its < and > make Quoted
    // wrap it, as the shell would read them as redirections.
    text += target + " binding " + Quoted(c.binding) + "\n";
  }
  text += "\nThe shortcuts do something only while kestrel is ON.";
  return text;
}

}  // namespace kestrel
