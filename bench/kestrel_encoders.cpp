// kestrel's own writers on the scenes, each as a shot runs it once the screen is in the bitmap:
//   png_l<N>       TPNGObject at DeflateLevel N: AssignFrom, WritePngFile
//   png_stream_l7  the same encoding into a stream that drops the bytes (no file)
//   jpeg_q75       TJPEGImage at JpegQuality 75: SetJpegSource, WriteJpegFile
//   bmp            WriteBmpFile
// The bitmap is marked changed before each shot, as a capture does, so nothing cached from the
// previous iteration is reused.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/harness.h"
#include "platform/bitmap.h"
#include "png/png_object.h"
#include "png/png_stream.h"
#include "shot/bmp_writer.h"
#include "shot/jpeg_image.h"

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

void Png(benchmark::State& state, const std::shared_ptr<TBitmap>& bitmap, int level, const std::string& path) {
  TPNGObject png;
  png.DeflateLevel = static_cast<std::uint8_t>(level);
  for (auto _ : state) {
    bitmap->Changed();
    png.AssignFrom(*bitmap);
    png.WritePngFile(path);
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

void Jpeg(benchmark::State& state, const std::shared_ptr<TBitmap>& bitmap, int quality, const std::string& path) {
  TJPEGImage jpeg;
  jpeg.JpegQuality = static_cast<std::uint8_t>(quality);
  for (auto _ : state) {
    bitmap->Changed();
    jpeg.SetJpegSource(bitmap.get());
    jpeg.WriteJpegFile(path);
  }
  state.counters["out_bytes"] = FileBytes(path);
}

void Bmp(benchmark::State& state, const std::shared_ptr<TBitmap>& bitmap, const std::string& path) {
  for (auto _ : state) {
    bitmap->Changed();
    WriteBmpFile(*bitmap, path);
  }
  state.counters["out_bytes"] = FileBytes(path);
}

void Register(const Context& ctx) {
  for (const Scene& s : ctx.scenes) {
    auto bitmap = BitmapOf(s);
    const std::string out = ctx.outDir + "/kestrel-" + s.name;
    for (int level : {1, 6, 7, 9}) {
      const std::string l = std::to_string(level);
      Add("png_l" + l, s.name, [bitmap, level, path = out + "-l" + l + ".png"](benchmark::State& st) {
        Png(st, bitmap, level, path);
      });
    }
    Add("png_stream_l7", s.name, [bitmap](benchmark::State& st) { PngStreamOnly(st, bitmap, 7); });
    Add("jpeg_q75", s.name, [bitmap, path = out + ".jpg"](benchmark::State& st) { Jpeg(st, bitmap, 75, path); });
    Add("bmp", s.name, [bitmap, path = out + ".bmp"](benchmark::State& st) { Bmp(st, bitmap, path); });
  }
}

const GroupRegistration registration(&Register);

}  // namespace
}  // namespace kestrel::bench
