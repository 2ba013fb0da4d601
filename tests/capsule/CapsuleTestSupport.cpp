/*
 * Writes and reads capsule descriptor arrays in emulated memory, makes repeatable block contents,
 * and binds the routines that a test calls. An entry is three 64-bit values, 24 bytes in all:
 * length, address, checksum. WriteEntries takes the checksum from ChecksumFor unless the entry
 * brings its own. Target addresses must be mapped first, which CapsuleEnv::Map does.
 */
#include "CapsuleTestSupport.h"

#include <cstring>

namespace capsule_test {

std::string BackendName(const ::testing::TestParamInfo<Backend> &Info) {
  return Info.param == Backend::HostLibrary ? "HostLibrary" : "Image";
}

uint64_t ChecksumFor(uint64_t Length, uint64_t Address) {
  // The sum wraps at 32 bits on purpose: length 0x1000 at address 0x800000 sums to 0x801000 and
  // gives 0xFF7FF000, with the checksum's upper word 0.
  const uint32_t Sum = static_cast<uint32_t>(Length) + static_cast<uint32_t>(Length >> 32) +
                       static_cast<uint32_t>(Address) + static_cast<uint32_t>(Address >> 32);
  return static_cast<uint32_t>(0u - Sum);
}

void WriteEntries(uint32_t Address, const std::vector<Entry> &Entries) {
  for (size_t I = 0; I < Entries.size(); I++) {
    const Entry &E = Entries[I];
    // A Checksum that is set is stored as given, even 0, so a test can write an entry that does
    // not add up.
    const uint64_t Words[3] = {E.Length, E.Address, E.Checksum ? *E.Checksum : ChecksumFor(E.Length, E.Address)};
    std::memcpy(host::PhysicalMemory::At(Address + 24 * I), Words, sizeof(Words));
  }
}

uint64_t ReadLength(uint32_t Address, uint32_t Index) {
  uint64_t Value;
  std::memcpy(&Value, host::PhysicalMemory::At(Address + 24ull * Index), 8);
  return Value;
}

uint64_t ReadAddress(uint32_t Address, uint32_t Index) {
  uint64_t Value;
  std::memcpy(&Value, host::PhysicalMemory::At(Address + 24ull * Index + 8), 8);
  return Value;
}

std::vector<uint8_t> Pattern(uint32_t Length, uint32_t Seed) {
  std::vector<uint8_t> Bytes(Length);
  uint32_t State = Seed * 2654435761u + 12345u;
  for (uint32_t I = 0; I < Length; I++) {
    State = State * 1103515245u + 12345u;
    // The top byte is used because the low bits of a generator modulo 2^32 repeat after short
    // cycles.
    Bytes[I] = static_cast<uint8_t>(State >> 24);
  }
  return Bytes;
}

void FillPattern(uint32_t Address, uint32_t Length, uint32_t Seed) {
  const std::vector<uint8_t> Bytes = Pattern(Length, Seed);
  std::memcpy(host::PhysicalMemory::At(Address), Bytes.data(), Length);
}

void CapsuleEnv::Start(Backend Which) {
  Platform.SetBootMode(BOOT_ON_FLASH_UPDATE);
  // The host routines are bound first; for the image, each is then replaced by the function looked
  // up by name.
  Api = {CapsuleCoalesce, CheckCapsuleUpdate,  GetCapsuleDescriptors, CountCapsuleBlocks,
         FindFreeRange,   CapsuleAuthenticate, CapsuleCreateState};
  if (Which == Backend::Image) {
    std::string Error;
    Image = host::ModuleImage::Load(Platform, host::DefaultImagePath(), &Error);
    // A failure here returns from Start before the null Image is used below.
    ASSERT_NE(Image, nullptr) << Error;
    Api.Coalesce = Image->Function<decltype(CapsuleCoalesce)>("CapsuleCoalesce");
    Api.Check = Image->Function<decltype(CheckCapsuleUpdate)>("CheckCapsuleUpdate");
    Api.GetDescriptors = Image->Function<decltype(GetCapsuleDescriptors)>("GetCapsuleDescriptors");
    Api.Count = Image->Function<decltype(CountCapsuleBlocks)>("CountCapsuleBlocks");
    Api.FindFree = Image->Function<decltype(FindFreeRange)>("FindFreeRange");
    Api.Authenticate = Image->Function<decltype(CapsuleAuthenticate)>("CapsuleAuthenticate");
    Api.CreateState = Image->Function<decltype(CapsuleCreateState)>("CapsuleCreateState");
    ASSERT_NE(Api.Coalesce, nullptr);
    ASSERT_NE(Api.Check, nullptr);
    ASSERT_NE(Api.GetDescriptors, nullptr);
    ASSERT_NE(Api.Count, nullptr);
    ASSERT_NE(Api.FindFree, nullptr);
    ASSERT_NE(Api.Authenticate, nullptr);
    ASSERT_NE(Api.CreateState, nullptr);
  }
}

void CapsuleEnv::Map(uint64_t Base, uint64_t Size) {
  std::string Error;
  ASSERT_TRUE(Platform.Memory().MapUser(Base, Size, &Error)) << Error;
}

}  // namespace capsule_test
