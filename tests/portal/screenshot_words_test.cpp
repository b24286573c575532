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

// GNOME 48 knows kestrel by its app id: its question names kestrel, and the way back after a Deny forgets
// kestrel's answer alone. A 2 with no answer kept is a question GNOME did not ask (kestrel's window had not
// the focus), never a Deny.
TEST(ScreenshotWords, GnomeByNameAndTheQuestionNotAsked) {
  const ScreenshotAsker byName{true}, unnamed{false};
  const std::string deny = ScreenshotRefusal(2, "GNOME", {}, {}, byName, StoredAnswer::kDeny);
  EXPECT_NE(deny.find("\"Allow kestrel to Take Screenshots?\" was answered Deny"), std::string::npos) << deny;
  EXPECT_NE(deny.find("PermissionStore.DeletePermission screenshot screenshot org.example.kestrel"), std::string::npos)
      << deny;
  const std::string shared = ScreenshotRefusal(2, "GNOME", {}, {}, unnamed, StoredAnswer::kUnknown);
  EXPECT_NE(shared.find("\"Allow Applications to Take Screenshots?\" was answered Deny"), std::string::npos) << shared;
  EXPECT_NE(shared.find("PermissionStore.Delete screenshot screenshot"), std::string::npos) << shared;

  for (const ScreenshotAsker asker : {byName, unnamed}) {
    const std::string notAsked = ScreenshotRefusal(2, "ubuntu:GNOME", {}, {}, asker, StoredAnswer::kNothing);
    EXPECT_EQ(notAsked.find("Deny"), std::string::npos) << notAsked;
    EXPECT_EQ(notAsked.find("PermissionStore"), std::string::npos) << notAsked;
    for (const char* part : {"GNOME did not ask", "has the focus", "OFF and ON"})
      EXPECT_NE(notAsked.find(part), std::string::npos) << part << ": " << notAsked;
  }
  EXPECT_NE(ScreenshotQuestionNotice("GNOME", byName).find("\"Allow kestrel to Take Screenshots?\""), std::string::npos);
  EXPECT_NE(ScreenshotQuestionUnanswered("GNOME", 30, byName).find("\"Allow kestrel to Take Screenshots?\""),
            std::string::npos);
  // Elsewhere nothing changes with what is kept: GNOME's words are GNOME's.
  EXPECT_EQ(ScreenshotRefusal(2, "KDE", {}, {}, byName, StoredAnswer::kNothing), ScreenshotRefusal(2, "KDE"));
}

// GNOME answers a cancelled "Add Keyboard Shortcuts" as it answers a refusal: the words say both.
TEST(BindingWords, WhyNoKeyWasBound) {
  const struct {
    bool answered;
    unsigned code;
    const char* desktops;
    std::string words;
  } cases[] = {
      {false, 2, "GNOME", "the desktop did not answer"},
      {true, 1, "KDE", "the binding was cancelled"},
      {true, 2, "KDE", "the desktop refused it"},
      {true, 2, "GNOME", "GNOME did not add it (\"Add Keyboard Shortcuts\" was cancelled, or GNOME refused it)"},
      {true, 2, "ubuntu:GNOME", "GNOME did not add it (\"Add Keyboard Shortcuts\" was cancelled, or GNOME refused it)"},
  };
  for (const auto& c : cases) EXPECT_EQ(BindingRefusal(c.answered, c.code, c.desktops), c.words) << c.desktops;
}

}  // namespace
}  // namespace kestrel
