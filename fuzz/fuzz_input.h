// What every fuzz target shares: a reader that turns the fuzzer's bytes into choices, and the way a
// failed check stops the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrel::fuzz {

// Hands out the input's bytes one choice at a time; zeros once they run out.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
  // A value in [lo, hi].
  int Range(int lo, int hi) { return lo + static_cast<int>(Byte() % static_cast<unsigned>(hi - lo + 1)); }
  // The rest of the input, repeated as often as needed to fill n bytes (zeros when nothing is left).
  void Fill(std::uint8_t* out, std::size_t n) {
    const std::size_t left = size_ - at_;
    for (std::size_t i = 0; i < n; ++i) out[i] = left == 0 ? 0 : data_[at_ + i % left];
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Stops the run with a message the crash report shows.
[[noreturn]] inline void Fail(const char* what, int x = -1, int y = -1) {
  std::fprintf(stderr, "fuzz check failed: %s (x %d, y %d)\n", what, x, y);
  std::abort();
}

// The same for the text targets: the text that failed, in C's escapes.
[[noreturn]] inline void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "fuzz check failed: %s, on \"", what);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\')
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02x", u);
  }
  std::fputs("\"\n", stderr);
  std::abort();
}

}  // namespace kestrel::fuzz
