// Where the image's bytes go: its sections, from the PE headers, and its
// routines, from the linker's map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct ImageBytes {
  std::string Name;  // a section (the headers count as one) or a routine
  uint32_t Bytes;
  std::string Origin;  // a routine's object file; empty for a section
};

struct ImageLayout {
  uint32_t FileBytes = 0;            // the image in flash, every section and the headers
  uint32_t MemoryBytes = 0;          // SizeOfImage
  std::vector<ImageBytes> Sections;  // in the image's order, the headers first
  std::vector<ImageBytes> Routines;  // largest first
};

// The layout of the image File (read from EfiPath) from its headers and the
// map lld-link wrote for it (MapText, read from MapPath; the paths name them
// in messages). A routine's bytes run from its address to the next symbol's
// (or the end of its section), so they include the alignment padding after
// it and any internal routine the map does not name. False with a one-line
// reason.
bool ReadImageLayout(const std::string &EfiPath, const std::vector<uint8_t> &File, const std::string &MapPath,
                     const std::string &MapText, ImageLayout *Layout, std::string *Error);

// The readable name of a symbol of the map: the C name without its leading
// underscore, or the routine's own name out of a C++ decorated one
// ("?Sha256Compress@?A0x1@@YAXAAY07IPBE@Z" gives "Sha256Compress", a
// template instance "??$CapsuleQuickSort@..." gives "CapsuleQuickSort<>",
// a member "?Build@CAPSULE_AREA_PLACER@@..." gives "CAPSULE_AREA_PLACER::Build").
std::string RoutineName(const std::string &Symbol);

}  // namespace tools
