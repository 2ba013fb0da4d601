// Shared set-up of the capsule tests: the emulated platform with its variable
// PPI, the module under test (host library or real image), and helpers that
// lay out descriptor lists in emulated memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Generic/Pei/Capsule/CapsuleCoalesce.h"
#include "Platform/Generic/Pei/Capsule/CapsuleDescriptors.h"
#include "Platform/Generic/Pei/Capsule/CapsuleFreeRange.h"
#include "Platform/Generic/Pei/Capsule/CapsuleServices.h"
#include "common/ModuleBinding.h"
#include "host/platform/EmulatedVariablePpi.h"
#include "host/platform/Platform.h"

namespace capsule_test {

using test_common::BothModules;
using test_common::Module;
using test_common::ModuleName;
using test_common::ModuleTestName;

// One descriptor entry as a test writes it; Checksum unset means "make the
// six words add up to 0".
struct Entry {
  uint64_t Length = 0;
  uint64_t Address = 0;
  std::optional<uint64_t> Checksum;
};
inline Entry Data(uint64_t Address, uint64_t Length) { return Entry{Length, Address, std::nullopt}; }
inline Entry Link(uint64_t Address) { return Entry{0, Address, std::nullopt}; }
inline Entry End() { return Entry{0, 0, std::nullopt}; }

// The checksum that makes an entry's six 32-bit words add up to 0.
uint64_t ChecksumFor(uint64_t Length, uint64_t Address);

// Writes Entries, 24 bytes apart, at Address (mapped).
void WriteEntries(uint32_t Address, const std::vector<Entry> &Entries);
// Reads entry Index of the array at Address.
uint64_t ReadLength(uint32_t Address, uint32_t Index = 0);
uint64_t ReadAddress(uint32_t Address, uint32_t Index = 0);
// Fills Length bytes at Address with a pattern that depends on Seed and the offset.
void FillPattern(uint32_t Address, uint32_t Length, uint32_t Seed);
std::vector<uint8_t> Pattern(uint32_t Length, uint32_t Seed);

// The platform, its variable PPI and the module under test.
class CapsuleEnv {
 protected:
  // Boot mode BOOT_ON_FLASH_UPDATE; binds Which (loading the image for Module::Image).
  void Start(Module Which);
  // Maps [Base, Base + Size) zero-filled (test addresses lie below 1 GiB).
  void Map(uint64_t Base, uint64_t Size);
  std::vector<uint8_t> Read(uint32_t Address, uint32_t Length) { return Platform.Memory().Read(Address, Length); }

  host::Platform Platform;
  host::EmulatedVariablePpi Variables{Platform};
  test_common::ModuleBinding Binding;
};

// A test run once on each module.
class CapsuleTest : public ::testing::TestWithParam<Module>, public CapsuleEnv {
 protected:
  void SetUp() override { Start(GetParam()); }
};

}  // namespace capsule_test
