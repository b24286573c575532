// BusActions: kestrel's actions on the session bus. Desktops that keep keys to themselves (sway and the
// other wlroots compositors) let the user bind a key to a command instead:
//   bindsym Ctrl+Alt+less exec gapplication action org.example.kestrel shot
// The application id is owned as a well-known name; its object implements org.freedesktop.Application
// (ActivateAction "shot" and "show-hide") and, for dbus-send and busctl, which cannot build variant
// arguments, the plain methods Shot and ShowHide of org.example.kestrel. These stay silent whatever
// comes of them, as a key does. kestrel's own command line (--shot, --show-hide) asks through Ask of
// org.example.kestrel instead, which answers with an error in words for the user when the action
// cannot be done.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kestrel {

// The application id: the bus name, the desktop entry's name and the actions' address.
inline constexpr char kApplicationId[] = "org.example.kestrel";
// The object path that belongs to the application id.
inline constexpr char kApplicationPath[] = "/org/example/kestrel";
// The actions' names.
inline constexpr char kShotAction[] = "shot";
inline constexpr char kShowHideAction[] = "show-hide";

// The command a desktop's key binding runs to call one of the actions.
inline std::string ActionCommand(const std::string& action) {
  return std::string("gapplication action ") + kApplicationId + " " + action;
}
// The same through dbus-send and the action's plain method ("show-hide": ShowHide). Without
// --type=method_call, dbus-send sends a signal, which nothing answers.
inline std::string PlainActionCommand(const std::string& action) {
  std::string method;
  bool upper = true;
  for (char c : action) {
    if (c == '-') {
      upper = true;
      continue;
    }
    method += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return std::string("dbus-send --session --type=method_call --dest=") + kApplicationId + " " + kApplicationPath +
         " " + kApplicationId + "." + method;
}

// What a launcher handed the program it started, for the window that program raises: the X11 startup
// id and the Wayland activation token (either may be empty).
struct Activation {
  std::string startupId;
  std::string token;
};

class BusActions {
 public:
  // Called on the GUI thread with the action's name; it is one of the two names above.
  using Handler = std::function<void(const std::string& action)>;
  // An action asked by kestrel's command line: returns why it was not done, in words for the user, or
  // nothing when it was.
  using AskHandler = std::function<std::string(const std::string& action, const Activation& activation)>;
  // Connects to the session bus and asks for the application id. A missing bus or a name another
  // program owns leaves the actions unreachable; Problem() then says why. onActivate: a second start
  // of kestrel (or `gapplication launch`) asks for the window.
  explicit BusActions(Handler onAction, std::function<void(const Activation&)> onActivate = {},
                      AskHandler onAsk = {});
  ~BusActions();
  BusActions(const BusActions&) = delete;
  BusActions& operator=(const BusActions&) = delete;

  // Why the actions cannot be reached, in words for the user; empty when they can.
  const std::string& Problem() const { return problem_; }
  // Another program owns the application id on this session's bus: a kestrel runs already.
  bool NameTaken() const { return nameTaken_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string problem_;
  bool nameTaken_ = false;
};

// What came of asking the kestrel that owns the application id on this session's bus.
struct RunningAnswer {
  bool noneRunning = false;  // no program owns the name
  std::string problem;       // empty: the kestrel running was reached and answered
};
// Asks the running kestrel for one of its actions (Ask: a refusal comes back as the problem), or, with
// action empty, to show its window (Activate); waits a few seconds at most. This program's startup id
// or activation token goes along, so that the desktop lets the running one raise its window.
RunningAnswer AskRunningKestrel(const std::string& action);

}  // namespace kestrel
