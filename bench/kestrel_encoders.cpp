// kestrel's own writers on the scenes, each through the shot writer as a shot runs it once the screen
// is in the bitmap:
//   png_l<N>       PNG at DeflateLevel N
//   png_stream_l7  the same encoding into a stream that drops the bytes (no file)
//   jpeg_q75       JPEG at JpegQuality 75
//   bmp            BMP
// The bitmap is marked changed before each shot, as a capture does, so nothing cached from the
// previous iteration is reused.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/harness.h"
#include "platform/core/bitmap.h"
#include "png/png_object.h"
#include "png/png_stream.h"
#include "shot/jpeg_image.h"
#include "shot/shot_path.h"
#include "shot/shot_writer.h"

namespace kestrel::bench {
namespace {

std::shared_ptr<TBitmap> BitmapOf(const Scene& scene) {
  auto bitmap = std::make_shared<TBitmap>();
  bitmap->Allocate(scene.width, scene.height, PixelFormat::Bgrx32());
  for (int y = 0; y < scene.height; ++y) std::memcpy(bitmap->Row(y), scene.Row(y), scene.stride);
  bitmap->Changed();
  return bitmap;
}

double FileBytes(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0.0 : static_cast<double>(size);
}

// One format through the shot writer, with image objects kept across iterations as the main window
// keeps them across shots.
void Shot(benchmark::State& state, const std::shared_ptr<TBitmap>& bitmap, ShotFormat format, int level,
          const std::string& path) {
  TPNGObject png;
  png.DeflateLevel = static_cast<std::uint8_t>(level);
  TJPEGImage jpeg;
  jpeg.JpegQuality = 75;
  for (auto _ : state) {
    bitmap->Changed();
    WriteShotFile({png, jpeg}, format, *bitmap, path);
  }
  state.counters["out_bytes"] = FileBytes(path);
}

class DroppingStream final : public PngStream {
 public:
  void Write(const void*, std::size_t n) override { bytes += n; }
  std::size_t bytes = 0;
};

void PngStreamOnly(benchmark::State& state, const std::shared_ptr<TBitmap>& bitmap, int level) {
  TPNGObject png;
  png.DeflateLevel = static_cast<std::uint8_t>(level);
  DroppingStream stream;
  for (auto _ : state) {
    bitmap->Changed();
    stream.bytes = 0;
    png.AssignFrom(*bitmap);
    png.WritePngStream(stream);
  }
  state.counters["out_bytes"] = static_cast<double>(stream.bytes);
}

void Register(const Context& ctx) {
  for (const Scene& s : ctx.scenes) {
    auto bitmap = BitmapOf(s);
    const std::string out = ctx.outDir + "/kestrel-" + s.name;
    for (int level : {1, 6, 7, 9}) {
      const std::string l = std::to_string(level);
      Add("png_l" + l, s.name, [bitmap, level, path = out + "-l" + l + ".png"](benchmark::State& st) {
        Shot(st, bitmap, ShotFormat::kPng, level, path);
      });
    }
    Add("png_stream_l7", s.name, [bitmap](benchmark::State& st) { PngStreamOnly(st, bitmap, 7); });
    Add("jpeg_q75", s.name, [bitmap, path = out + ".jpg"](benchmark::State& st) { Shot(st, bitmap, ShotFormat::kJpeg, 7, path); });
    Add("bmp", s.name, [bitmap, path = out + ".bmp"](benchmark::State& st) { Shot(st, bitmap, ShotFormat::kBmp, 7, path); });
  }
}

const GroupRegistration registration(&Register);

}  // namespace
}  // namespace kestrel::bench
