// Scenes: screens as a user sees them, decoded once into BGRX rows (the layout a depth-24 X server
// hands out), so every benchmark encodes the same pixels every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::bench {

struct Scene {
  std::string name;  // file name without ".png", e.g. "desktop_1920"
  int width = 0, height = 0;
  std::size_t stride = 0;           // width * 4
  std::vector<std::uint8_t> bgrx;   // top-down rows of B, G, R, X

  const std::uint8_t* Row(int y) const { return bgrx.data() + static_cast<std::size_t>(y) * stride; }
  // Bytes of one frame as the screen holds it (32 bits a pixel).
  std::size_t FrameBytes() const { return stride * static_cast<std::size_t>(height); }
};

// Decodes one PNG file; throws std::runtime_error when it cannot.
Scene LoadScene(const std::string& path);
// Every *.png in folder, sorted by name; throws when the folder holds none.
std::vector<Scene> LoadScenes(const std::string& folder);

// The PNG scanlines of a scene as the encoder feeds them to deflate: for each row, the filter-type
// byte 1 followed by the row's R, G, B samples after the Sub filter.
std::vector<std::uint8_t> SubFilteredScanlines(const Scene& scene);

}  // namespace kestrel::bench
