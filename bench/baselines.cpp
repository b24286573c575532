// The limits kestrel is measured against: what the libraries and the system do alone on the same
// pixels, with nothing of kestrel around them.
//   zlib_alone_l<N>       deflate (deflateInit at level N, zlib's defaults, 64 KiB output buffer) of the
//                         Sub-filtered scanlines, prepared outside the timed loop
//   libjpeg_alone_q75     libjpeg-turbo from BGRX memory to memory: defaults, float DCT, quality 75
//   plain_write_bmp_size  open, write and close of as many bytes as a 32-bit BMP of the scene
//   capture_shm           xcb_shm_get_image of the root window into a segment kept across shots

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bare_shm_capture.h"
#include "bench/harness.h"

namespace kestrel::bench {
namespace {

void ZlibAlone(benchmark::State& state, const Scene* scene, int level) {
  std::vector<std::uint8_t> scanlines = SubFilteredScanlines(*scene);
  std::vector<std::uint8_t> out(64 * 1024);
  std::size_t compressed = 0;
  for (auto _ : state) {
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK) {
      state.SkipWithError("deflateInit failed");
      break;
    }
    z.next_in = scanlines.data();
    z.avail_in = static_cast<uInt>(scanlines.size());
    compressed = 0;
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, Z_FINISH);
      compressed += out.size() - z.avail_out;
    } while (rc == Z_OK);
    deflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["out_bytes"] = static_cast<double>(compressed);
}

// A destination into one buffer sized for the worst case, reused for every image.
struct MemoryDestination {
  jpeg_destination_mgr mgr{};
  std::vector<JOCTET> buffer;
  std::size_t used = 0;

  explicit MemoryDestination(std::size_t capacity) : buffer(capacity) {
    mgr.init_destination = [](j_compress_ptr c) {
      auto* self = reinterpret_cast<MemoryDestination*>(c->dest);
      self->mgr.next_output_byte = self->buffer.data();
      self->mgr.free_in_buffer = self->buffer.size();
    };
    mgr.empty_output_buffer = [](j_compress_ptr) -> boolean { return FALSE; };  // sized never to fill
    mgr.term_destination = [](j_compress_ptr c) {
      auto* self = reinterpret_cast<MemoryDestination*>(c->dest);
      self->used = self->buffer.size() - self->mgr.free_in_buffer;
    };
  }
};

struct JpegErrorExit {
  jpeg_error_mgr mgr{};
  std::jmp_buf jump;
};

void LibjpegAlone(benchmark::State& state, const Scene* scene, int quality) {
  jpeg_compress_struct c{};
  JpegErrorExit err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr ci) { std::longjmp(reinterpret_cast<JpegErrorExit*>(ci->err)->jump, 1); };
  MemoryDestination dest(scene->FrameBytes() + 65536);
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    state.SkipWithError("libjpeg failed");
    return;
  }
  jpeg_create_compress(&c);
  c.dest = &dest.mgr;
  for (auto _ : state) {
    c.image_width = static_cast<JDIMENSION>(scene->width);
    c.image_height = static_cast<JDIMENSION>(scene->height);
    c.input_components = 4;
    c.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(scene->Row(static_cast<int>(c.next_scanline)));
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    benchmark::DoNotOptimize(dest.buffer.data());
  }
  jpeg_destroy_compress(&c);
  state.counters["out_bytes"] = static_cast<double>(dest.used);
}

void PlainWrite(benchmark::State& state, const Scene* scene, const std::string& path) {
  const std::size_t size = 54 + scene->FrameBytes();  // header + 32-bit rows, already 4-byte aligned
  std::vector<std::uint8_t> bytes(size, 0x5a);
  for (auto _ : state) WritePlainFile(path, bytes.data(), bytes.size());
  state.counters["out_bytes"] = static_cast<double>(size);
}

void CaptureShm(benchmark::State& state, std::shared_ptr<ShmCapture> capture) {
  for (auto _ : state) {
    if (!capture->Capture()) {
      state.SkipWithError("shm_get_image failed");
      break;
    }
    benchmark::DoNotOptimize(capture->Pixels());
  }
}

void Register(const Context& ctx) {
  for (const Scene& s : ctx.scenes) {
    const Scene* scene = &s;
    for (int level : {1, 6, 7, 9})
      Add("zlib_alone_l" + std::to_string(level), s.name, [scene, level](benchmark::State& st) { ZlibAlone(st, scene, level); });
    Add("libjpeg_alone_q75", s.name, [scene](benchmark::State& st) { LibjpegAlone(st, scene, 75); });
    Add("plain_write_bmp_size", s.name, [scene, path = ctx.outDir + "/plain-" + s.name + ".bmp"](benchmark::State& st) {
      PlainWrite(st, scene, path);
    });
  }
  if (!std::getenv("DISPLAY")) return;  // no X server: no capture figures
  try {
    auto capture = std::make_shared<ShmCapture>();
    Add("capture_shm", ScreenSubject(capture->Width(), capture->Height()),
        [capture](benchmark::State& st) { CaptureShm(st, capture); }, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "capture_shm skipped: %s\n", e.what());
  }
}

const GroupRegistration registration(&Register);

}  // namespace
}  // namespace kestrel::bench
