// The real image loaded into the emulator's pages: relocated where it lies,
// executable, its exports reachable by name.
#include <gtest/gtest.h>

#include <cstring>

#include "host/platform/ModuleImage.h"
#include "support/Memory.h"

namespace {

class ModuleImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Error;
    Image = host::ModuleImage::Load(Platform, host::DefaultImagePath(), &Error);
    ASSERT_NE(Image, nullptr) << Error;
  }
  host::Platform Platform;
  std::unique_ptr<host::ModuleImage> Image;
};

TEST_F(ModuleImageTest, LoadsIntoEmulatorPagesAwayFromItsLinkedBase) {
  EXPECT_GE(Image->Base(), host::kPagesBase);
  EXPECT_LE(static_cast<uint64_t>(Image->Base()) + Image->Size(), uint64_t{host::kPagesBase} + host::kPagesSize);
  EXPECT_EQ(Image->Base() % host::kPageSize, 0u);
  // The loaded headers carry the address the image was relocated for.
  uint32_t LoadedBase = 0;
  std::memcpy(&LoadedBase, host::PhysicalMemory::At(Image->Base() + Image->Info().ImageBaseOffset), 4);
  EXPECT_EQ(LoadedBase, Image->Base());
  // The emulator's own pages are not the module's allocations.
  EXPECT_TRUE(Platform.MemoryServices().PageAllocations().empty());
}

TEST_F(ModuleImageTest, ExportsResolveInsideTheImage) {
  for (const char *Name : {"_ModuleEntryPoint", "CapsuleShadowNotify", "CompareBuffers", "MoveBytes", "ImageShadowed",
                           "CapsulePpiDescriptor"}) {
    void *Address = Image->Symbol(Name);
    ASSERT_NE(Address, nullptr) << Name;
    EXPECT_TRUE(Image->Contains(Address)) << Name;
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Image->Symbol("_ModuleEntryPoint")), Image->EntryPoint());
  EXPECT_EQ(Image->Symbol("NoSuchExport"), nullptr);
  EXPECT_EQ(Image->Symbol("CompareBuffer"), nullptr);  // a prefix of an export is not an export
}

TEST_F(ModuleImageTest, ImageCodeRunsAndAgreesWithTheHostBuild) {
  auto *Compare = Image->Function<decltype(CompareBuffers)>("CompareBuffers");
  auto *Move = Image->Function<decltype(MoveBytes)>("MoveBytes");
  ASSERT_NE(Compare, nullptr);
  ASSERT_NE(Move, nullptr);
  alignas(4) uint8_t A[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x80};
  alignas(4) uint8_t B[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x7F};
  EXPECT_EQ(Compare(A, B, sizeof(A)), CompareBuffers(A, B, sizeof(A)));
  EXPECT_EQ(Compare(A, B, 11), 0);
  uint8_t Overlap[16], Expected[16];
  for (int I = 0; I < 16; I++) {
    Overlap[I] = Expected[I] = static_cast<uint8_t>(I * 7);
  }
  Move(Overlap + 1, Overlap, 7);
  std::memmove(Expected + 1, Expected, 7);
  EXPECT_EQ(std::memcmp(Overlap, Expected, sizeof(Expected)), 0);
}

TEST_F(ModuleImageTest, PointersInTheImageDataAreRelocated) {
  // CapsulePpiDescriptor holds two pointers that the loader must have moved
  // with the image: the GUID and the services table both lie inside it.
  const auto *Descriptor = static_cast<const EFI_PEI_PPI_DESCRIPTOR *>(Image->Symbol("CapsulePpiDescriptor"));
  ASSERT_NE(Descriptor, nullptr);
  EXPECT_TRUE(Image->Contains(Descriptor->Guid, sizeof(EFI_GUID)));
  EXPECT_TRUE(Image->Contains(Descriptor->Ppi, 16));
  EXPECT_EQ(host::GuidToString(*Descriptor->Guid), "DD66725F-5EF0-44F6-913F-EB032DAC6859");
}

TEST(ModuleImageLoad, MissingFileIsReported) {
  host::Platform Platform;
  std::string Error;
  EXPECT_EQ(host::ModuleImage::Load(Platform, "/nonexistent/CapsulePei.efi", &Error), nullptr);
  EXPECT_NE(Error.find("/nonexistent/CapsulePei.efi"), std::string::npos) << Error;
}

}  // namespace
