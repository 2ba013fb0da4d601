// Lays a capsule out as an operating system's capsule loader hands it over:
// the capsule cut into data blocks, descriptor arrays one page each (up to 169
// data entries and a closing link or end entry, every entry with its
// checksum), and every block and array in random places of a region. The plan
// is pure arithmetic, so that a tool can write it out as a layout and the
// emulator can write it into its memory.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/platform/PhysicalMemory.h"

namespace host {

constexpr uint32_t kScatterEntriesPerArray = 169;  // 170 entries of 24 bytes fill 4080 of a page's 4096
constexpr uint32_t kDescriptorEntrySize = 24;
constexpr uint32_t kRandomBlockMaxLength = 4 * kPageSize;

// How the capsule is cut into data blocks.
enum class ScatterShape {
  Pages,       // one block per page, the last one shorter; each block at the start of its page
  Contiguous,  // one block of the whole capsule, on pages of its own
  Random,      // blocks of 1 to kRandomBlockMaxLength bytes, each at a random byte of its first page
};

struct ScatterBlock {
  uint32_t Address;  // where the block lies
  uint32_t Offset;   // of its first byte in the capsule
  uint32_t Length;
};

// Where everything lies. Blocks are in capsule order; arrays in list order,
// array I holding the data entries of blocks [I * 169, min((I + 1) * 169, n)).
// Blocks and arrays lie on distinct pages of the region.
struct ScatterPlan {
  std::vector<ScatterBlock> Blocks;
  std::vector<uint32_t> Arrays;
  uint32_t ListAddress() const { return Arrays.front(); }  // the value of "CapsuleUpdateData"
};

// Plans CapsuleSize bytes cut as Shape over [RegionBase, RegionBase +
// RegionSize) (page-aligned), blocks and arrays in an order and with gaps
// drawn from Random. False with a reason when the capsule is empty or larger
// than 4 GiB, the region is not page-aligned, or it has too few pages.
bool PlanScatter(uint64_t CapsuleSize, uint32_t RegionBase, uint32_t RegionSize, ScatterShape Shape,
                 std::mt19937 &Random, ScatterPlan *Plan, std::string *Error);

// Writes one 24-byte descriptor entry at At: Length, Address, and the checksum
// that makes its six 32-bit words add up to 0.
void WriteDescriptorEntry(uint8_t *At, uint64_t Length, uint64_t Address);

// The bytes of array Index of Plan: its data entries, then a link entry to
// the next array or, for the last, the end entry; 24 bytes each, checksums set.
std::vector<uint8_t> DescriptorArrayBytes(const ScatterPlan &Plan, size_t Index);

struct ScatteredCapsule {
  uint32_t ListAddress = 0;  // the first descriptor array: the value of "CapsuleUpdateData"
  uint32_t DataPages = 0;
  uint32_t ArrayPages = 0;
};

// Maps [RegionBase, RegionBase + RegionSize) (page-aligned, inside the tests'
// and tools' part of memory), fills it with a pattern, and scatters Capsule
// over distinct pages of it, a block per page, placed by a generator seeded
// with Seed. False with a reason when the region cannot be mapped or has too
// few pages.
bool ScatterCapsule(PhysicalMemory &Memory, const std::vector<uint8_t> &Capsule, uint32_t RegionBase,
                    uint32_t RegionSize, uint32_t Seed, ScatteredCapsule *Result, std::string *Error);

}  // namespace host
