// Whole files in and out, for tests that look at what a writer left on disk.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrel::test {

using Bytes = std::vector<std::uint8_t>;

// The file's bytes; raises std::runtime_error when it cannot be opened, so a missing file is never
// mistaken for an empty one.
Bytes ReadAll(const std::string& path);
// The file's text, "" when it cannot be read: for logs shown beside a failure.
std::string ReadText(const std::string& path);
// Replaces the file's contents with text.
void WriteAll(const std::string& path, const std::string& text);

// What a reader decoded from the file at path; raises std::runtime_error with the path and the
// reader's problem when there is one.
template <typename Image>
Image Checked(Image image, const std::string& path) {
  if (!image.problem.empty()) throw std::runtime_error(path + ": " + image.problem);
  return image;
}

}  // namespace kestrel::test
