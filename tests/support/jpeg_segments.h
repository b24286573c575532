// Reading back the layout of what the JPEG writer produced: its marker segments and its quantisation
// tables. (Its pixels: jpeg_reader.h.)
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrel::test {

struct Segment {
  int marker = 0;  // the byte after FF
  int length = 0;  // as stored, counting its own two bytes; 0 for SOI and EOI
  std::vector<std::uint8_t> payload;
};

struct JpegLayout {
  std::string problem;            // empty when the file parsed
  std::vector<Segment> segments;  // SOI up to and including SOS, then EOI
  bool restartMarkers = false;    // an RSTn in the scan data
  std::size_t scanBytes = 0;      // entropy-coded bytes between SOS and EOI
};

JpegLayout ReadLayout(const std::vector<std::uint8_t>& file);

// Quantisation tables by table number, in natural (row by row) order.
using QuantTable = std::array<int, 64>;
std::map<int, QuantTable> ReadQuantTables(const std::vector<std::uint8_t>& file);

}  // namespace kestrel::test
