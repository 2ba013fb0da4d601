// A small reader of the PNG files that an SVG renderer writes: 8-bit RGB or
// RGBA, not interlaced. It checks what makes a PNG well formed (signature,
// chunk lengths and CRCs, IHDR first and IEND last, the pixel data inflating
// to exactly one filtered row per line) and undoes the row filters, so that
// a test can look at the pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools_test {

struct PngImage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint32_t> Pixels;  // 0xRRGGBB per pixel, row by row; alpha dropped

  uint32_t At(uint32_t X, uint32_t Y) const { return Pixels[static_cast<size_t>(Y) * Width + X]; }
};

// Decodes File; false with the reason when it is not a well-formed PNG of a kind this reader takes.
bool ReadPng(const std::vector<uint8_t> &File, PngImage *Image, std::string *Error);

}  // namespace tools_test
