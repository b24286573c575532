#include "tests/faults/fault_support.h"

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/core/errors.h"
#include "shot/bmp_writer.h"
#include "shot/shot_writer.h"
#include "tests/core/temp_dir.h"
#include "tests/jpeg/jpeg_segments.h"

namespace kestrel::faults {

std::string OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSaved: return "saved";
    case Outcome::kCreateError: return "EFCreateError";
    case Outcome::kWriteError: return "EWriteError";
    case Outcome::kOtherError: return "another error";
  }
  return "?";
}

Outcome Writers::Shoot(std::uint8_t format, const TBitmap& bitmap, const std::string& path, std::string* message) {
  try {
    WriteShotFile({png_, jpeg_}, format, bitmap, path);
    return Outcome::kSaved;
  } catch (const Exception& e) {
    if (message) *message = e.what();
    if (dynamic_cast<const EFCreateError*>(&e)) return Outcome::kCreateError;
    if (dynamic_cast<const EWriteError*>(&e)) return Outcome::kWriteError;
    return Outcome::kOtherError;
  }
}

void FillNoise(TBitmap& bitmap, int width, int height) {
  bitmap.Allocate(width, height, PixelFormat::Bgrx32());
  std::mt19937 random(12345);
  for (int y = 0; y < height; ++y)
    for (std::size_t i = 0; i < bitmap.Stride(); ++i) bitmap.Row(y)[i] = static_cast<std::uint8_t>(random());
  bitmap.Changed();
}

const char* ExtensionOf(std::uint8_t format) {
  return format == kShotPng ? ".png" : format == kShotBmp ? ".bmp" : ".jpg";
}

std::string CheckImageFile(const std::string& path, std::uint8_t format, int width, int height) {
  const auto bytes = test::ReadAll(path);
  if (bytes.empty()) return path + ": missing or empty";
  const std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
  int w = 0, h = 0;
  if (format == kShotBmp) {
    auto u32 = [&](std::size_t at) {
      return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24);
    };
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || u32(2) != file.size()) return path + ": no whole BMP";
    w = static_cast<int>(u32(18));
    h = static_cast<int>(u32(22));
  } else if (format == kShotPng) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return path + ": " + image.message;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return path + ": " + image.message;
    w = static_cast<int>(image.width);
    h = static_cast<int>(image.height);
  } else {
    const test::Decoded decoded = test::Decode(file);
    if (!decoded.problem.empty()) return path + ": " + decoded.problem;
    w = decoded.width;
    h = decoded.height;
  }
  if (w != width || h != height)
    return path + ": " + std::to_string(w) + "x" + std::to_string(h) + ", not " + std::to_string(width) + "x" +
           std::to_string(height);
  return {};
}

std::string RunInChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    std::string result;
    try {
      result = body();
    } catch (const std::exception& e) {
      result = std::string("exception in the child: ") + e.what();
    }
    for (std::size_t done = 0; done < result.size();) {
      const ssize_t n = write(fds[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // No exit handlers: the child shares the runner's buffers and sanitizer state.
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return result + " (child killed by signal " + std::to_string(WTERMSIG(status)) + ")";
  if (WEXITSTATUS(status) != 0) return result + " (child exit " + std::to_string(WEXITSTATUS(status)) + ")";
  return result;
}

std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> files;
  namespace fs = std::filesystem;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) files.push_back(fs::relative(e.path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace kestrel::faults
