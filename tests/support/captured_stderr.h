// CapturedStderr: everything written to std::cerr while it lives, for tests of what a program tells
// the user there.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace kestrel::test {

class CapturedStderr {
 public:
  CapturedStderr() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~CapturedStderr() { std::cerr.rdbuf(old_); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  std::string Text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* old_;
};

}  // namespace kestrel::test
