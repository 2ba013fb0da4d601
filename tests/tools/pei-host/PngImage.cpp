/*
 * Decodes a PNG held in memory to packed RGB pixels. ReadPng first walks the chunks, checking each
 * CRC and joining the IDAT data, then inflates the whole stream at once and undoes the filters row
 * by row, calling Paeth for filter 4. Each row needs the decoded row above it, so rows must go top
 * to bottom. A failure returns false with the reason in *Error, and *Image may by then hold a size
 * or some of the pixels.
 */
#include "PngImage.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace tools_test {

namespace {

// Each byte is widened before its shift, so a top byte of 0x80 or more does not land in an int's
// sign bit. Bytes 00 00 01 2C give 300.
uint32_t BigEndian32(const uint8_t *Bytes) {
  return (uint32_t{Bytes[0]} << 24) | (uint32_t{Bytes[1]} << 16) | (uint32_t{Bytes[2]} << 8) | Bytes[3];
}

// The Paeth predictor of the PNG specification: the neighbour nearest to Left + Up - UpLeft.
uint8_t Paeth(int Left, int Up, int UpLeft) {
  // With Left 10, Up 20 and UpLeft 12, P is 18 and the distances are 8, 2 and 6, so Up wins. Ties
  // go to Left, then Up.
  const int P = Left + Up - UpLeft;
  const int ToLeft = std::abs(P - Left), ToUp = std::abs(P - Up), ToUpLeft = std::abs(P - UpLeft);
  if (ToLeft <= ToUp && ToLeft <= ToUpLeft) {
    return static_cast<uint8_t>(Left);
  }
  return static_cast<uint8_t>(ToUp <= ToUpLeft ? Up : UpLeft);
}

}  // namespace

bool ReadPng(const std::vector<uint8_t> &File, PngImage *Image, std::string *Error) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (File.size() < 8 || std::memcmp(File.data(), kSignature, 8) != 0) {
    *Error = "no PNG signature";
    return false;
  }
  uint32_t Channels = 0;
  std::vector<uint8_t> Compressed;
  bool SawHeader = false, SawEnd = false;
  for (size_t At = 8; !SawEnd;) {
    // 12 bytes are a chunk's length, type and CRC fields. At never passes the file's end, so the
    // subtraction cannot wrap; a file without IEND ends here too.
    if (File.size() - At < 12) {
      *Error = "a chunk runs past the end of the file";
      return false;
    }
    const uint32_t Length = BigEndian32(&File[At]);
    if (Length > File.size() - At - 12) {
      *Error = "a chunk's length runs past the end of the file";
      return false;
    }
    const uint8_t *Type = &File[At + 4];
    const uint8_t *Data = Type + 4;
    // The CRC covers the type and the data but not the length field, hence Length + 4.
    const uint32_t Crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), Type, Length + 4));
    if (Crc != BigEndian32(Data + Length)) {
      *Error = "a chunk's CRC does not match";
      return false;
    }
    const std::string Name(reinterpret_cast<const char *>(Type), 4);
    if (!SawHeader && Name != "IHDR") {
      *Error = "the first chunk is not IHDR";
      return false;
    }
    if (Name == "IHDR") {
      if (SawHeader || Length != 13) {
        *Error = "a second or malformed IHDR";
        return false;
      }
      Image->Width = BigEndian32(Data);
      Image->Height = BigEndian32(Data + 4);
      const uint8_t Depth = Data[8], Colour = Data[9], Interlace = Data[12];
      Channels = Colour == 2 ? 3 : Colour == 6 ? 4 : 0;
      if (Depth != 8 || Channels == 0 || Interlace != 0 || Image->Width == 0 || Image->Height == 0 ||
          Image->Width > 16384 || Image->Height > 16384) {
        *Error = "not an 8-bit RGB or RGBA picture without interlacing, of a sensible size";
        return false;
      }
      SawHeader = true;
    } else if (Name == "IDAT") {
      // One zlib stream may be split over several IDAT chunks at any byte, so the pieces are
      // joined before inflating.
      Compressed.insert(Compressed.end(), Data, Data + Length);
    } else if (Name == "IEND") {
      SawEnd = true;
      if (At + 12 + Length != File.size()) {
        *Error = "bytes follow IEND";
        return false;
      }
    }
    At += 12 + Length;
  }
  const size_t Stride = static_cast<size_t>(Image->Width) * Channels;
  // A 2x2 RGB picture has Stride 6 and needs 2 * 7 = 14 bytes; the buffer holds 15, so a 15-byte
  // stream inflates but fails the length check.
  std::vector<uint8_t> Raw(Image->Height * (Stride + 1) + 1);  // one byte more: a longer stream shows
  uLongf RawLength = Raw.size();
  if (uncompress(Raw.data(), &RawLength, Compressed.data(), Compressed.size()) != Z_OK ||
      RawLength != Image->Height * (Stride + 1)) {
    *Error = "the pixel data does not inflate to one filtered row per line";
    return false;
  }
  // The row above the first counts as zeros.
  std::vector<uint8_t> Previous(Stride, 0), Row(Stride);
  Image->Pixels.assign(static_cast<size_t>(Image->Width) * Image->Height, 0);
  for (uint32_t Y = 0; Y < Image->Height; Y++) {
    const uint8_t *Line = &Raw[Y * (Stride + 1)];
    const uint8_t Filter = Line[0];
    for (size_t I = 0; I < Stride; I++) {
      // Filters work on bytes of the same channel, so the left neighbour lies Channels bytes back,
      // already decoded.
      const int Left = I >= Channels ? Row[I - Channels] : 0;
      const int Up = Previous[I];
      const int UpLeft = I >= Channels ? Previous[I - Channels] : 0;
      int Predicted = 0;
      switch (Filter) {
        case 0:
          break;
        case 1:
          Predicted = Left;
          break;
        case 2:
          Predicted = Up;
          break;
        case 3:
          Predicted = (Left + Up) / 2;
          break;
        case 4:
          Predicted = Paeth(Left, Up, UpLeft);
          break;
        default:
          *Error = "a row has an unknown filter";
          return false;
      }
      // The sum wraps modulo 256, as the filters require: 250 + 10 gives 4.
      Row[I] = static_cast<uint8_t>(Line[1 + I] + Predicted);
    }
    for (uint32_t X = 0; X < Image->Width; X++) {
      const uint8_t *P = &Row[X * Channels];
      Image->Pixels[static_cast<size_t>(Y) * Image->Width + X] = (uint32_t{P[0]} << 16) | (uint32_t{P[1]} << 8) | P[2];
    }
    // Row now holds older bytes, but each is overwritten before it is read as Left.
    Previous.swap(Row);
  }
  return true;
}

}  // namespace tools_test
