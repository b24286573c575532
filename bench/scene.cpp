/*
 * Decodes PNG files into four-byte-per-pixel scenes and turns a scene into Sub-filtered RGB rows.
 * LoadScenes collects and orders the paths, then hands each to LoadScene, so one file that fails
 * to decode ends the whole load. SubFilteredScanlines reads pixels back through Scene::Row.
 */
#include "bench/scene.h"

#include <png.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace kestrel::bench {

Scene LoadScene(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    throw std::runtime_error(path + ": " + image.message);
  // Set between the two libpng calls: the first fills in the file's own format, and PNG_IMAGE_SIZE
  // and the second go by this one.
  image.format = PNG_FORMAT_BGRA;
  Scene scene;
  scene.name = std::filesystem::path(path).stem().string();
  scene.width = static_cast<int>(image.width);
  scene.height = static_cast<int>(image.height);
  scene.stride = static_cast<std::size_t>(scene.width) * 4;
  scene.bgrx.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, scene.bgrx.data(), static_cast<png_int_32>(scene.stride), nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    throw std::runtime_error(path + ": " + message);
  }
  return scene;
}

std::vector<Scene> LoadScenes(const std::string& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".png") paths.push_back(entry.path().string());
  if (paths.empty()) throw std::runtime_error("no *.png scenes in " + folder);
  // directory_iterator gives no fixed order, so sorting keeps runs comparable.
  std::sort(paths.begin(), paths.end());
  std::vector<Scene> scenes;
  for (const auto& p : paths) scenes.push_back(LoadScene(p));
  return scenes;
}

std::vector<std::uint8_t> SubFilteredScanlines(const Scene& scene) {
  const std::size_t rowBytes = static_cast<std::size_t>(scene.width) * 3;
  std::vector<std::uint8_t> out((rowBytes + 1) * static_cast<std::size_t>(scene.height));
  std::uint8_t* dst = out.data();
  for (int y = 0; y < scene.height; ++y) {
    const std::uint8_t* src = scene.Row(y);
    *dst++ = 1;
    std::uint8_t left[3] = {0, 0, 0};
    for (int x = 0; x < scene.width; ++x, src += 4) {
      const std::uint8_t rgb[3] = {src[2], src[1], src[0]};
      for (int c = 0; c < 3; ++c) {
        *dst++ = static_cast<std::uint8_t>(rgb[c] - left[c]);
        left[c] = rgb[c];
      }
    }
  }
  return out;
}

}  // namespace kestrel::bench
