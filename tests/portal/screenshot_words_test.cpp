// What kestrel says about the screenshot portal, per desktop: the way back after a Deny on GNOME, the
// wlroots portal's own trap only on wlroots desktops, and the question named while it is up; and the
// words while the desktop asks the user about kestrel's hot keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/portal/binding_advice.h"
#include "platform/portal/screenshot_words.h"

namespace kestrel {
namespace {

bool DesktopIsGnome(const std::string& desktops) { return desktops.find("GNOME") != std::string::npos; }

TEST(ScreenshotWords, EachDesktopInItsOwnWords) {
  const std::string wayBack = "PermissionStore.Delete screenshot screenshot";
  const struct {
    const char* desktops;
    std::vector<std::string> refusalHas, refusalHasNot;
    std::string question;
  } cases[] = {
      {"GNOME", {"GNOME does not allow kestrel", "answered Deny", "gdbus call --session", wayBack}, {"/tmp/out.png"},
       "GNOME asks whether kestrel may take screenshots (\"Allow Applications to Take Screenshots?\")"},
      {"ubuntu:GNOME", {wayBack}, {"/tmp/out.png"}, "GNOME asks"},
      {"sway", {"/tmp/out.png"}, {wayBack, "GNOME"}, "The desktop asks"},
      {"Hyprland", {"/tmp/out.png"}, {wayBack}, "The desktop asks"},
      {"KDE", {"did not allow it"}, {"/tmp/out.png", wayBack}, "The desktop asks"},
      {"", {"did not allow it"}, {"/tmp/out.png", wayBack}, "The desktop asks"},
  };
  for (const auto& c : cases) {
    const std::string refusal = ScreenshotRefusal(2, c.desktops);
    EXPECT_EQ(refusal.rfind("the desktop refused the screenshot (portal response 2): ", 0), 0u) << refusal;
    for (const std::string& part : c.refusalHas) EXPECT_NE(refusal.find(part), std::string::npos) << c.desktops << ": " << part;
    for (const std::string& part : c.refusalHasNot) EXPECT_EQ(refusal.find(part), std::string::npos) << c.desktops << ": " << part;
    const std::string notice = ScreenshotQuestionNotice(c.desktops);
    EXPECT_EQ(notice.rfind(c.question, 0), 0u) << notice;
    EXPECT_NE(notice.find("saved once you allow it"), std::string::npos) << notice;
    const std::string unanswered = ScreenshotQuestionUnanswered(c.desktops, 30);
    if (DesktopIsGnome(c.desktops))
      EXPECT_EQ(unanswered, "GNOME's question \"Allow Applications to Take Screenshots?\" was not answered within 30 s");
    else
      EXPECT_EQ(unanswered, "") << c.desktops << ": a hanging portal is no question";
  }
  // Nobody is asked, so 1 is never called a cancel: it names the pictures folder, or why it could not be made.
  EXPECT_EQ(ScreenshotRefusal(1, "GNOME").find("cancel"), std::string::npos);
  EXPECT_EQ(ScreenshotRefusal(1, "GNOME").find(wayBack), std::string::npos);
  // The folder is there by then: the compositor's picture is named as the other cause.
  for (const char* part : {"cannot save its picture in /home/u/Pictures", "the compositor takes no picture"})
    EXPECT_NE(ScreenshotRefusal(1, "KDE", "/home/u/Pictures").find(part), std::string::npos) << part;
  EXPECT_NE(ScreenshotRefusal(1, "KDE", "/home/u/Pictures", "cannot make /home/u/Pictures: Permission denied")
                .find("cannot make /home/u/Pictures: Permission denied"),
            std::string::npos);
}

// While the desktop asks about the keys: GNOME's dialog by its title and the button that binds them;
// everywhere, that kestrel waits and how to give up.
TEST(BindingWords, TheQuestionInEachDesktopsWords) {
  const struct {
    const char* desktops;
    std::vector<std::string> has, hasNot;
  } cases[] = {
      {"GNOME", {"GNOME asks", "\"Add Keyboard Shortcuts\"", "choose Add"}, {"KDE"}},
      {"ubuntu:GNOME", {"GNOME asks", "\"Add Keyboard Shortcuts\""}, {}},
      {"KDE", {"KDE asks"}, {"GNOME", "Add Keyboard Shortcuts"}},
      {"Hyprland", {"The desktop asks"}, {"GNOME", "KDE"}},
      {"", {"The desktop asks"}, {"GNOME", "KDE"}},
  };
  for (const auto& c : cases) {
    const std::string notice = BindingQuestionNotice(c.desktops);
    for (const std::string& part : c.has) EXPECT_NE(notice.find(part), std::string::npos) << c.desktops << ": " << notice;
    for (const std::string& part : c.hasNot)
      EXPECT_EQ(notice.find(part), std::string::npos) << c.desktops << ": " << notice;
    for (const char* always : {"the hot keys work once you have", "OFF gives up"})
      EXPECT_NE(notice.find(always), std::string::npos) << c.desktops << ": " << notice;
  }
}

}  // namespace
}  // namespace kestrel
