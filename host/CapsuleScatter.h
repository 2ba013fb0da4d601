// Lays a capsule out in emulated memory as an operating system's capsule
// loader hands it over: every data block one 4 KiB page (the last one
// shorter), descriptor arrays one page each (up to 169 data entries and a
// closing link or end entry, every entry with its checksum), and all pages in
// random places of a region.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/PhysicalMemory.h"

namespace host {

constexpr uint32_t kScatterEntriesPerArray = 169;

struct ScatteredCapsule {
  uint32_t ListAddress = 0;  // the first descriptor array: the value of "CapsuleUpdateData"
  uint32_t DataPages = 0;
  uint32_t ArrayPages = 0;
};

// Maps [RegionBase, RegionBase + RegionSize) (page-aligned, inside the tests'
// and tools' part of memory), fills it with a pattern, and scatters Capsule
// over distinct pages of it, placed by a generator seeded with Seed. False
// with a reason when the region cannot be mapped or has too few pages.
bool ScatterCapsule(PhysicalMemory &Memory, const std::vector<uint8_t> &Capsule, uint32_t RegionBase,
                    uint32_t RegionSize, uint32_t Seed, ScatteredCapsule *Result, std::string *Error);

}  // namespace host
