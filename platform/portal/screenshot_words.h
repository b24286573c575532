// What kestrel tells the user about the desktop's screenshot portal, in that desktop's words: why a shot
// was refused and how to allow it again, that the desktop is asking the user right now, and that its
// question went unanswered.
#pragma once

#include <string>

namespace kestrel {

// desktops: XDG_CURRENT_DESKTOP's value. code: the portal's non-zero response. The call asks no one, so 1
// is no user's cancel: KDE's portal answers so when it cannot save its picture in picturesFolder
// (folderProblem: why kestrel could not make that folder, when it could not).
std::string ScreenshotRefusal(unsigned code, const std::string& desktops, const std::string& picturesFolder = {},
                              const std::string& folderProblem = {});
// While a capture waits on the desktop's question.
std::string ScreenshotQuestionNotice(const std::string& desktops);
// A capture that ended because the question was not answered within seconds; empty where the desktop is
// not known to ask (a portal that hangs there is only a portal that did not answer).
std::string ScreenshotQuestionUnanswered(const std::string& desktops, int seconds);

}  // namespace kestrel
