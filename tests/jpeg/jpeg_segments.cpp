#include "jpeg_segments.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace kestrel::test {

JpegLayout ReadLayout(const std::vector<std::uint8_t>& file) {
  JpegLayout layout;
  const std::size_t n = file.size();
  if (n < 4 || file[0] != 0xFF || file[1] != 0xD8) {
    layout.problem = "no SOI";
    return layout;
  }
  layout.segments.push_back({0xD8, 0, {}});
  std::size_t pos = 2;
  for (;;) {
    if (pos + 4 > n || file[pos] != 0xFF) {
      layout.problem = "bad marker at " + std::to_string(pos);
      return layout;
    }
    Segment s;
    s.marker = file[pos + 1];
    s.length = file[pos + 2] << 8 | file[pos + 3];
    if (s.length < 2 || pos + 2 + s.length > n) {
      layout.problem = "bad length at " + std::to_string(pos);
      return layout;
    }
    s.payload.assign(file.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                     file.begin() + static_cast<std::ptrdiff_t>(pos + 2 + s.length));
    pos += 2 + static_cast<std::size_t>(s.length);
    const bool scan = s.marker == 0xDA;
    layout.segments.push_back(std::move(s));
    if (scan) break;
  }
  // Scan data: FF 00 is a stuffed byte, FF D0..D7 a restart marker; anything else must be the EOI
  // that ends the file.
  const std::size_t scanStart = pos;
  for (; pos + 1 < n; ++pos) {
    if (file[pos] != 0xFF) continue;
    const int next = file[pos + 1];
    if (next == 0x00) {
      ++pos;
    } else if (next >= 0xD0 && next <= 0xD7) {
      layout.restartMarkers = true;
      ++pos;
    } else {
      break;
    }
  }
  if (pos + 2 != n || file[pos] != 0xFF || file[pos + 1] != 0xD9) {
    layout.problem = "scan data not ended by EOI at the end of the file";
    return layout;
  }
  layout.scanBytes = pos - scanStart;
  layout.segments.push_back({0xD9, 0, {}});
  return layout;
}

namespace {

// Zigzag position -> natural index, walking the anti-diagonals alternately up and down.
std::array<int, 64> ZigzagToNatural() {
  std::array<int, 64> order{};
  int i = 0;
  for (int sum = 0; sum < 15; ++sum) {
    for (int k = 0; k <= sum; ++k) {
      const int row = sum % 2 == 0 ? sum - k : k;
      const int col = sum - row;
      if (row < 8 && col < 8) order[static_cast<std::size_t>(i++)] = row * 8 + col;
    }
  }
  return order;
}

}  // namespace

std::map<int, QuantTable> ReadQuantTables(const std::vector<std::uint8_t>& file) {
  static const std::array<int, 64> natural = ZigzagToNatural();
  std::map<int, QuantTable> tables;
  for (const Segment& s : ReadLayout(file).segments) {
    if (s.marker != 0xDB) continue;
    // One segment may hold several tables; 8-bit ones only, as baseline allows.
    for (std::size_t p = 0; p + 65 <= s.payload.size() && (s.payload[p] >> 4) == 0; p += 65) {
      QuantTable& t = tables[s.payload[p] & 0x0F];
      for (std::size_t z = 0; z < 64; ++z) t[static_cast<std::size_t>(natural[z])] = s.payload[p + 1 + z];
    }
  }
  return tables;
}

namespace {

struct DecodeErrors {
  jpeg_error_mgr pub;  // first, so the library's pointer converts back to ours
  std::jmp_buf jump;
};

[[noreturn]] void DecodeErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<DecodeErrors*>(cinfo->err)->jump, 1);
}
void Quiet(j_common_ptr) {}

struct Decompressor {
  jpeg_decompress_struct cinfo;
  DecodeErrors err;
};

void ReadPixels(jpeg_decompress_struct& cinfo, Decoded& out) {
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  // Plain replication of the chroma samples: smoothing would blend colours across block borders that
  // the tests place on purpose.
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  const std::size_t rowBytes = static_cast<std::size_t>(out.width) * 3;
  out.rgb.resize(rowBytes * static_cast<std::size_t>(out.height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgb.data() + rowBytes * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
}

// Only trivially destructible objects live in this frame: the library's error exit longjmps into it.
bool DecodeInto(Decompressor& d, const std::vector<std::uint8_t>& file, Decoded& out) {
  d.cinfo.err = jpeg_std_error(&d.err.pub);
  d.err.pub.error_exit = DecodeErrorExit;
  d.err.pub.output_message = Quiet;
  if (setjmp(d.err.jump)) {
    jpeg_destroy_decompress(&d.cinfo);
    return false;
  }
  jpeg_create_decompress(&d.cinfo);
  jpeg_mem_src(&d.cinfo, file.data(), static_cast<unsigned long>(file.size()));
  ReadPixels(d.cinfo, out);
  jpeg_destroy_decompress(&d.cinfo);
  return true;
}

}  // namespace

Decoded Decode(const std::vector<std::uint8_t>& file) {
  Decoded out;
  Decompressor d{};
  if (!DecodeInto(d, file, out)) {
    out.problem = "decoder error #" + std::to_string(d.err.pub.msg_code);
  } else if (d.err.pub.num_warnings != 0) {
    out.problem = "decoder warning #" + std::to_string(d.err.pub.last_jpeg_message);
  }
  return out;
}

}  // namespace kestrel::test
