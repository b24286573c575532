// What kestrel tells the user about the desktop's screenshot portal, in that desktop's words: why a shot
// was refused and how to allow it again, that the desktop is asking the user right now, and that its
// question went unanswered.
#pragma once

#include <string>

namespace kestrel {

// What GNOME keeps of kestrel's answer to its screenshot question (its permission store).
enum class StoredAnswer {
  kUnknown,  // not looked up, or something else
  kDeny,     // "Deny", kept
  kNothing,  // no answer kept: GNOME did not ask (GNOME 48 asks only the program whose window has the focus)
};

// What GNOME's screenshot question calls kestrel: by name where it knows kestrel's app id (GNOME 48 with
// the portal's Registry: "Allow kestrel to Take Screenshots?"), else "Allow Applications to ...".
struct ScreenshotAsker {
  bool knownByName = false;
};

// desktops: XDG_CURRENT_DESKTOP's value. code: the portal's non-zero response. The call asks no one, so 1
// is no user's cancel: KDE's portal answers so when it cannot save its picture in picturesFolder
// (folderProblem: why kestrel could not make that folder, when it could not). On GNOME a 2 is the kept
// Deny, with the way back, or, where nothing is kept, the question GNOME did not ask and how to be asked.
std::string ScreenshotRefusal(unsigned code, const std::string& desktops, const std::string& picturesFolder = {},
                              const std::string& folderProblem = {}, ScreenshotAsker asker = {},
                              StoredAnswer stored = StoredAnswer::kUnknown);
// While a capture waits on the desktop's question.
std::string ScreenshotQuestionNotice(const std::string& desktops, ScreenshotAsker asker = {});
// A capture that ended because the question was not answered within seconds; empty where the desktop is
// not known to ask (a portal that hangs there is only a portal that did not answer).
std::string ScreenshotQuestionUnanswered(const std::string& desktops, int seconds, ScreenshotAsker asker = {});

}  // namespace kestrel
