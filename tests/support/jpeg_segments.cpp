/*
 * Splits a JPEG file into its marker segments and checks its byte structure without decoding a
 * pixel. ReadLayout follows the stored lengths from SOI to SOS, then scans the entropy-coded bytes
 * for the closing EOI; ReadQuantTables runs it and unpacks the 0xDB payloads. ReadQuantTables does
 * not look at problem, so a file that breaks off still yields the tables read before the break.
 */
#include "tests/support/jpeg_segments.h"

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
    // Big-endian, counting its own two bytes: 00 43 gives 67, so the payload has 65 bytes and pos
    // moves on by 69.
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
  // When the loop finds no closing marker it leaves pos at n - 1 or n, so the first test rejects
  // the file before file[pos] could read past the end.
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
      // Even diagonals run upwards, odd ones down: the order starts 0, 1, 8, 16, 9, 2. From sum 8
      // on, the bounds test drops the cells outside the block.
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
      // The low four bits are the table number; a number defined again overwrites the earlier
      // table.
      QuantTable& t = tables[s.payload[p] & 0x0F];
      for (std::size_t z = 0; z < 64; ++z) t[static_cast<std::size_t>(natural[z])] = s.payload[p + 1 + z];
    }
  }
  return tables;
}

}  // namespace kestrel::test
