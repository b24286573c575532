// Reporter: everything kestrel tells the user while it shoots, in one place. Each report is one line on
// stderr, "kestrel: <text>", and, where the user should see it at once, a desktop notification of the
// same text. It also remembers what was said once and need not be said again. No Qt.
#pragma once

#include <iosfwd>
#include <set>
#include <string>

namespace kestrel {

// Where notifications go (the desktop's notification server); text is UTF-8.
class Notices {
 public:
  virtual ~Notices() = default;
  // A notice of its own.
  virtual void Tell(const std::string& text) = 0;
  // A failed shot: the notices of a burst of failures may be merged into one.
  virtual void ShotFailed(const std::string& text) = 0;
};

class Reporter {
 public:
  // notices may be null: stderr is all then.
  explicit Reporter(Notices* notices);
  Reporter(Notices* notices, std::ostream& err);

  // The line alone: for what a box or the end of kestrel says besides.
  void Line(const std::string& text);
  // The line and its notice ("cannot capture ..." is noticed as "Cannot capture ...").
  void Tell(const std::string& text);
  // A shot that was not saved: "cannot save <path>: <reason>".
  void ShotFailed(const std::string& path, const std::string& reason);

  // True the first time advice is given, and again once other advice came between.
  bool FirstAdvice(const std::string& advice);
  // True the first time the desktop is said to have bound key id to the desktop's words text.
  bool FirstRebinding(int id, const std::string& text);

 private:
  Notices* notices_;
  std::ostream& err_;
  std::string adviceShown_;  // the last advice on binding keys the user was given
  std::set<std::pair<int, std::string>> rebindingsTold_;
};

}  // namespace kestrel
