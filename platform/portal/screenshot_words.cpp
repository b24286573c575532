/*
 * Builds the sentences shown to the user about a screenshot that was refused, waits on the
 * desktop's question or got no answer to it. The functions keep no state and look nothing up: the
 * caller passes in the portal's code, the desktop names and what GNOME has stored. The refusal
 * text is found by tests that run from the narrow case to the wide one, so their order matters.
 */
#include "platform/portal/screenshot_words.h"

#include "platform/core/current_desktop.h"

namespace kestrel {
namespace {

// Quoted in all three texts, so that the user can match the words with the dialog on the screen.
std::string GnomeQuestion(ScreenshotAsker asker) {
  return asker.knownByName ? "\"Allow kestrel to Take Screenshots?\"" : "\"Allow Applications to Take Screenshots?\"";
}

}  // namespace

std::string ScreenshotRefusal(unsigned code, const std::string& desktops, const std::string& picturesFolder,
                              const std::string& folderProblem, ScreenshotAsker asker, StoredAnswer stored) {
  const std::string why = "the desktop refused the screenshot (portal response " + std::to_string(code) + "): ";
  // A folder that could not be made is a known cause, so it replaces the guesses below, for code 1
  // alone.
  if (code == 1 && !folderProblem.empty()) return why + folderProblem;
  if (code == 1)
    // kestrel has made the folder by now: the compositor may have taken no picture (KWin without OpenGL
    // compositing offers none).
    return why + "it gave up without asking anyone (KDE's portal answers so when the compositor takes no picture, "
                 "or when it cannot save its picture" +
           (picturesFolder.empty() ? std::string() : " in " + picturesFolder) + ")";
  // Everything below explains code 2; a 3, say, ends here whatever the desktop is.
  if (code != 2) return why + "an answer kestrel does not know";
  // Must come before the general GNOME case, which would tell the user to undo a Deny that was
  // never given. kUnknown goes on to that case, as kDeny does.
  if (DesktopNames(desktops, "GNOME") && stored == StoredAnswer::kNothing)
    return why + "GNOME did not ask whether kestrel may take screenshots: it asks only while kestrel's window has "
                 "the focus. Click kestrel's window and switch it OFF and ON (or press the shot key there): GNOME "
                 "then asks " + GnomeQuestion(asker) + ", once";
  // Known by name, kestrel's own answer is forgotten alone; else the one every unnamed program shares.
  if (DesktopNames(desktops, "GNOME"))
    return why + "GNOME does not allow kestrel to take screenshots (its question " + GnomeQuestion(asker) +
           " was answered Deny, and GNOME keeps that answer). To be asked again, run: gdbus call --session --dest "
           "org.freedesktop.impl.portal.PermissionStore --object-path /org/freedesktop/impl/portal/PermissionStore "
           "--method " +
           (asker.knownByName ? "org.freedesktop.impl.portal.PermissionStore.DeletePermission screenshot screenshot "
                                "org.example.kestrel"
                              : "org.freedesktop.impl.portal.PermissionStore.Delete screenshot screenshot");
  if (WlrootsDesktop(desktops))
    return why + "the desktop did not allow it or could not take it (a /tmp/out.png that belongs to another user "
                 "stops the wlroots portal)";
  return why + "the desktop did not allow it or could not take it";
}

std::string ScreenshotQuestionNotice(const std::string& desktops, ScreenshotAsker asker) {
  const std::string rest = ": answer it; a shot taken meanwhile is saved once you allow it";
  if (DesktopNames(desktops, "GNOME"))
    return "GNOME asks whether kestrel may take screenshots (" + GnomeQuestion(asker) + ")" + rest;
  return "The desktop asks whether kestrel may take screenshots" + rest;
}

std::string ScreenshotQuestionUnanswered(const std::string& desktops, int seconds, ScreenshotAsker asker) {
  // The empty string tells the caller to word the timeout in its own way.
  if (!DesktopNames(desktops, "GNOME")) return {};
  return "GNOME's question " + GnomeQuestion(asker) + " was not answered within " + std::to_string(seconds) +
         " s";
}

}  // namespace kestrel
