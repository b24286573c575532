// Which ways to hot keys the chooser takes for each session, and the fallback from one way to the next,
// with backends of the test's own standing in for the desktop's.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/fallback_hotkeys.h"
#include "platform/desktop/hotkeys_choice.h"

namespace kestrel {
namespace {

using W = HotKeysWay;

// An empty first field leaves the choice to the three flags, while a recognised word there wins
// over them: "x11" with every flag set still gives kX11 alone. "bindings" is the exception that
// also looks at a flag, since the last one decides between kGnomeAdvice and kCompositorAdvice.
TEST(HotKeysChoice, EachSessionGetsItsWays) {
  const struct {
    const char* what;
    HotKeysSession session;
    std::vector<HotKeysWay> ways;
  } cases[] = {
      {"an X session", {"", false, false, false}, {W::kX11}},
      {"GNOME on Xorg", {"", false, false, true}, {W::kX11}},
      {"sway", {"", true, true, false}, {W::kSway}},
      {"GNOME on Wayland", {"", true, false, true}, {W::kPortal, W::kGnome}},
      {"KDE, Hyprland, any other Wayland desktop", {"", true, false, false}, {W::kPortal, W::kCompositorAdvice}},
      {"x11 forced on Wayland", {"x11", true, true, true}, {W::kX11}},
      {"the portal alone", {"portal", true, false, true}, {W::kPortal}},
      {"the portal alone on X", {"portal", false, false, false}, {W::kPortal}},
      {"GNOME's shortcuts forced", {"gnome", false, false, false}, {W::kGnome}},
      {"sway forced", {"sway", false, false, false}, {W::kSway}},
      {"the advice on GNOME", {"bindings", true, false, true}, {W::kGnomeAdvice}},
      {"the advice elsewhere", {"bindings", true, true, false}, {W::kCompositorAdvice}},
      {"an unknown kind on sway", {"kde", true, true, false}, {W::kSway}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HotKeysChoice choice = ChooseHotKeys(c.session);
    EXPECT_EQ(choice.ways, c.ways);
    // "kde" is the one unrecognised word in the table, so a warning must appear for that row and
    // for no other; its ways are those the flags alone would give.
    EXPECT_EQ(choice.warning.empty(), c.session.forced != "kde") << choice.warning;
  }
  EXPECT_EQ(ChooseHotKeys({"kde", false, false, false}).warning,
            "KESTREL_HOTKEYS=kde is not a kind of hot keys kestrel knows (x11, portal, gnome, sway, bindings); "
            "choosing by the session");
}

// A way whose answer the test gives, at once or when it says; it records what it was asked.
class TestWay final : public GlobalHotKeys {
 public:
  enum class Answers { kAtOnce, kLater };
  // The log is borrowed and shared by all ways of a test, so the order of calls across them shows
  // in one list.
  TestWay(Answers answers, bool offered, std::vector<std::string>* log, std::string name)
      : answers_(answers), offered_(offered), log_(log), name_(std::move(name)) {}

  // Handles count from 1. With kAtOnce the callback runs inside this call, before the caller has
  // received the handle.
  Registration Begin(const std::vector<HotKeyRequest>& keys, Done done) override {
    log_->push_back(name_ + " begin");
    keys_ = keys;
    done_ = std::move(done);
    const Registration registration = ++registrations_;
    if (answers_ == Answers::kAtOnce) Answer();
    return registration;
  }
  // Drops the callback whatever handle is given; the logged number lets a test check which handle
  // was passed on.
  void Cancel(Registration registration) override {
    log_->push_back(name_ + " cancel " + std::to_string(registration));
    done_ = nullptr;
  }
  // Accepts any id, so a false seen through FallbackHotKeys was decided there and not by this way.
  bool Release(int id) override {
    log_->push_back(name_ + " release " + std::to_string(id));
    return true;
  }

  // Answers the registration waiting: every key taken where offered, else every key refused.
  void Answer() {
    // Nothing waits after a Cancel or an earlier answer, so a late call does nothing.
    if (!done_) return;
    HotKeyRegistration answer;
    answer.offered = offered_;
    for (const HotKeyRequest& k : keys_) answer.keys.push_back({k.id, offered_, offered_ ? "" : name_ + " is not here"});
    answer.advice = offered_ ? name_ + "'s advice" : "";
    // The member is emptied before the call, so a callback that begins a new registration on this
    // way does not have its new callback wiped afterwards.
    Done done = std::move(done_);
    done_ = nullptr;
    done(answer);
  }

 private:
  Answers answers_;
  bool offered_;
  std::vector<std::string>* log_;
  std::string name_;
  std::vector<HotKeyRequest> keys_;
  Done done_;
  Registration registrations_ = 0;
};

const std::vector<HotKeyRequest> kKeys = {{1, {MOD_CONTROL | MOD_ALT, 0xE2}, "shot", "a shot"},
                                          {2, {MOD_CONTROL | MOD_ALT | MOD_SHIFT, 0x7B}, "show-hide", "show"}};

class Fallback : public testing::Test {
 protected:
  // The ways in order; their pointers stay the test's to drive.
  void Make(std::vector<std::pair<TestWay::Answers, bool>> ways) {
    std::vector<std::unique_ptr<GlobalHotKeys>> owned;
    // The parameter hides the member of the same name, hence this->. The raw pointers stay valid
    // only until keys is replaced or destroyed, so a second Make refills them.
    this->ways.clear();
    for (std::size_t i = 0; i < ways.size(); ++i) {
      auto way = std::make_unique<TestWay>(ways[i].first, ways[i].second, &log, "way" + std::to_string(i));
      this->ways.push_back(way.get());
      owned.push_back(std::move(way));
    }
    keys = std::make_unique<FallbackHotKeys>(std::move(owned));
  }
  GlobalHotKeys::Registration Begin() {
    return keys->Begin(kKeys, [this](const HotKeyRegistration& a) {
      // Logged beside the ways' own entries, so a test can tell that the caller was answered once
      // and after which step.
      log.push_back("done");
      answer = a;
    });
  }

  // Declared before keys and so destroyed after it: the ways write here through a pointer.
  std::vector<std::string> log;
  std::vector<TestWay*> ways;
  std::unique_ptr<FallbackHotKeys> keys;
  std::optional<HotKeyRegistration> answer;
};

using A = TestWay::Answers;

TEST_F(Fallback, AWayNotOfferedHandsTheKeysToTheNextAndTheAnswerIsTheOneThatServes) {
  Make({{A::kLater, false}, {A::kAtOnce, true}});
  Begin();
  EXPECT_FALSE(answer) << "answered before the first way did";
  // The refusal starts way1 from within this call, and way1 answers at once, so the answer is
  // complete when it returns.
  ways[0]->Answer();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->offered);
  EXPECT_TRUE(answer->Taken(1) && answer->Taken(2));
  EXPECT_EQ(answer->advice, "way1's advice");
  // The keys are released where they are held.
  EXPECT_TRUE(keys->Release(2));
  // No registration held id 7, so no way is asked: the log below has no entry for it.
  EXPECT_FALSE(keys->Release(7));
  EXPECT_EQ(log, (std::vector<std::string>{"way0 begin", "way1 begin", "done", "way1 release 2"}));

  // Each registration starts again from the first way: the desktop may offer it by now.
  log.clear();
  answer.reset();
  Begin();
  EXPECT_EQ(log, (std::vector<std::string>{"way0 begin"}));
}

TEST_F(Fallback, AnOfferedWayAnswersAloneAndWhereNoneIsOfferedTheLastAnswerStands) {
  Make({{A::kAtOnce, true}, {A::kAtOnce, true}});
  Begin();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->advice, "way0's advice");
  // way1 is never begun once way0 offers its keys.
  EXPECT_EQ(log, (std::vector<std::string>{"way0 begin", "done"}));

  log.clear();
  answer.reset();
  Make({{A::kAtOnce, false}, {A::kAtOnce, false}});
  Begin();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->offered);
  // The words are those of the last way tried; way0's refusal is not reported.
  EXPECT_EQ(answer->Refusal(1), "way1 is not here");
  EXPECT_FALSE(keys->Release(1)) << "a refused key is held nowhere";
  EXPECT_EQ(log, (std::vector<std::string>{"way0 begin", "way1 begin", "done"}));
}

TEST_F(Fallback, CancelGivesUpTheRegistrationWhereverItWaits) {
  Make({{A::kAtOnce, false}, {A::kLater, true}});
  const GlobalHotKeys::Registration first = Begin();
  // The second way waits: a stale handle changes nothing, the registration's own gives it up there.
  keys->Cancel(first + 1);
  EXPECT_EQ(log, (std::vector<std::string>{"way0 begin", "way1 begin"}));
  keys->Cancel(first);
  // The 1 is the handle way1 gave out for its own first registration.
  EXPECT_EQ(log, (std::vector<std::string>{"way0 begin", "way1 begin", "way1 cancel 1"}));
  ways[1]->Answer();
  EXPECT_FALSE(answer) << "an answer after Cancel reached the caller";

  // A registration answered is past cancelling.
  log.clear();
  Make({{A::kAtOnce, true}});
  const GlobalHotKeys::Registration answered = Begin();
  keys->Cancel(answered);
  // way0 answered during Begin, so the Cancel is not passed on to it.
  EXPECT_EQ(log, (std::vector<std::string>{"way0 begin", "done"}));
}

}  // namespace
}  // namespace kestrel
