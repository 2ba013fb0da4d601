// The emulator's flash and its file-loader PPI: the volume mapped read-only
// and executable, and FvLoadFile loading a PEIM file's image into pages.
#include <gtest/gtest.h>

#include <cstring>

#include "host/firmware/FirmwareVolume.h"
#include "host/platform/Boot.h"
#include "host/platform/EmulatedFileLoaderPpi.h"
#include "support/Memory.h"

namespace {

// Places the module's firmware file in the emulated flash for each test, then looks at it from two
// sides: as a volume that can be read and executed but not written, and as the source from which
// FvLoadFile makes a relocated copy in pages. LoadFile goes through the installed PPI, and
// FileCopyAt supplies a writable copy of the file for tests that need to damage it.
class FlashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Error;
    Flash = host::FlashModule::PlaceFile(Platform, host::DefaultFfsPath(), &Error);
    ASSERT_NE(Flash, nullptr) << Error;
  }
  // FvLoadFile through the installed PPI, as a module calls it.
  EFI_STATUS LoadFile(void *FileHeader, uint64_t *Base, uint64_t *Size, uint64_t *Entry) {
    // Installs on first use, so a test may call LoadFile repeatedly and the PPI is still installed
    // once.
    if (Platform.Ppis().Find(FV_FILE_LOADER_PPI_GUID) == nullptr) {
      EXPECT_EQ(Loader.Install(), EFI_SUCCESS);
    }
    void *Ppi = nullptr;
    EXPECT_EQ((*Platform.Services())->LocatePpi(Platform.Services(), &FV_FILE_LOADER_PPI_GUID, 0, nullptr, &Ppi),
              EFI_SUCCESS);
    return static_cast<EFI_PEI_FV_FILE_LOADER_PPI *>(Ppi)->FvLoadFile(Ppi, FileHeader, Base, Size, Entry);
  }
  // A copy of the module's firmware file in test memory, for corrupting.
  uint8_t *FileCopyAt(uint32_t Address) {
    // The 24-bit size at offset 20 of the file header covers the header as well as the contents.
    const uint32_t Size = host::Size24(static_cast<const uint8_t *>(Flash->FileHeader()) + 20);
    std::string Error;
    // The range stays mapped for the rest of the test, so each call needs an address of its own.
    EXPECT_TRUE(Platform.Memory().MapUser(Address, Size, &Error)) << Error;
    std::memcpy(host::PhysicalMemory::At(Address), Flash->FileHeader(), Size);
    return host::PhysicalMemory::At(Address);
  }

  // Declared first so that it is built before Loader, which is constructed from it, and destroyed
  // after both Loader and Flash.
  host::Platform Platform;
  host::EmulatedFileLoaderPpi Loader{Platform};
  std::unique_ptr<host::FlashModule> Flash;
};

TEST_F(FlashTest, VolumeLiesAtTheFlashBaseWithTheModuleInPlace) {
  std::vector<host::FvFileInfo> Files;
  std::string Error;
  ASSERT_TRUE(host::ParseVolume(host::PhysicalMemory::At(host::kFlashBase), Platform.FlashBytes(), &Files, &Error))
      << Error;
  ASSERT_FALSE(Files.empty());
  // The module is the last file in the volume.
  EXPECT_EQ(host::kFlashBase + Files.back().Offset, reinterpret_cast<uintptr_t>(Flash->FileHeader()));
  // 32 is the image's section alignment. In flash it gets no page alignment.
  EXPECT_EQ(Flash->Image().Base() % 32, 0u);
  EXPECT_TRUE(Platform.InFlash(host::PhysicalMemory::At(Flash->Image().Base()), Flash->Image().Size()));
  // Rebased for where it lies: its code runs there.
  auto *Compare = Flash->Image().Function<decltype(CompareBuffers)>("CompareBuffers");
  ASSERT_NE(Compare, nullptr);
  const uint8_t A[5] = {1, 2, 3, 4, 0x80}, B[5] = {1, 2, 3, 4, 0x7F};
  // The bytes are compared as signed: 0x80 is -128 and 0x7F is 127, which gives -255. An unsigned
  // comparison would give 1.
  EXPECT_EQ(Compare(A, B, 5), -255);
}

TEST_F(FlashTest, WriteToFlashKillsTheProcess) {
  volatile uint8_t *Byte = host::PhysicalMemory::At(host::kFlashBase + 0x100);
  const uint8_t Before = *Byte;  // readable
  // The statement runs in a child process, so the crash leaves this process and its mapping as
  // they were for the check that follows.
  EXPECT_DEATH({ *Byte = static_cast<uint8_t>(Before + 1); }, "");
  EXPECT_EQ(*Byte, Before);
}

TEST_F(FlashTest, ModuleWritingItsOwnFlagInFlashKillsTheProcess) {
  auto *Flag = static_cast<volatile uint8_t *>(Flash->Image().Symbol("ImageShadowed"));
  ASSERT_NE(Flag, nullptr);
  // Uses the image's own MoveBytes, so the faulting store is made by code running from flash and
  // not by the host build.
  auto *Move = Flash->Image().Function<decltype(MoveBytes)>("MoveBytes");
  const uint8_t One = 1;
  // The flash image's own code writing into the flash image.
  EXPECT_DEATH({ Move(const_cast<uint8_t *>(Flag), &One, 1); }, "");
  EXPECT_EQ(*Flag, 0);
}

TEST_F(FlashTest, PlacingAgainReplacesTheVolume) {
  std::vector<uint8_t> Small;
  std::string Error;
  // An empty volume of 0x1000 bytes, smaller than the one SetUp placed. Flash still describes the
  // module that gets overwritten, so it is not used after this.
  ASSERT_TRUE(host::BuildVolume({}, 0x1000, &Small, &Error)) << Error;
  const uint32_t Before = Platform.FlashBytes();
  ASSERT_TRUE(Platform.PlaceFlash(Small, &Error)) << Error;
  EXPECT_EQ(Platform.FlashBytes(), Before);  // the larger mapping stays, erased
  EXPECT_EQ(std::memcmp(host::PhysicalMemory::At(host::kFlashBase), Small.data(), Small.size()), 0);
  // Bytes past the new volume must read as erased, or the tail of the old volume would still be
  // there.
  for (uint32_t I = static_cast<uint32_t>(Small.size()); I < Platform.FlashBytes(); I++) {
    ASSERT_EQ(*host::PhysicalMemory::At(host::kFlashBase + I), 0xFF) << I;
  }
  // One byte more than the flash holds.
  EXPECT_FALSE(Platform.PlaceFlash(std::vector<uint8_t>(host::kFlashSize + 1, 0xFF), &Error));
}

TEST_F(FlashTest, FvLoadFileLoadsARelocatedExecutableCopy) {
  uint64_t Base = 0, Size = 0, Entry = 0;
  ASSERT_EQ(LoadFile(Flash->FileHeader(), &Base, &Size, &Entry), EFI_SUCCESS) << Loader.LastLoadError();
  EXPECT_EQ(Base % host::kPageSize, 0u);
  EXPECT_EQ(Size, Flash->Image().Size());
  // The entry point moves with the image, so its offset from the base is the same in both copies.
  EXPECT_EQ(Entry - Base, Flash->Image().EntryPoint() - Flash->Image().Base());
  EXPECT_FALSE(Platform.InFlash(host::PhysicalMemory::At(Base)));
  // The module's own page allocations are untouched: the pages are the platform's.
  EXPECT_TRUE(Platform.MemoryServices().PageAllocations().empty());
  ASSERT_EQ(Loader.LoadedImages().size(), 1u);
  EXPECT_EQ(Loader.LoadedImages()[0].Base, Base);
  std::string Error;
  auto Copy = host::ModuleImage::AtAddress(static_cast<uint32_t>(Base), static_cast<uint32_t>(Size), &Error);
  ASSERT_NE(Copy, nullptr) << Error;
  auto *Compare = Copy->Function<decltype(CompareBuffers)>("CompareBuffers");
  const uint8_t A[3] = {1, 2, 0x01}, B[3] = {1, 2, 0xFF};
  // Signed again: 0x01 is 1 and 0xFF is -1, so the result is 2. It also shows that the copy's code
  // runs at its new address.
  EXPECT_EQ(Compare(A, B, 3), 2);
  // Its data pointers point into the copy.
  const auto *Descriptor = static_cast<const EFI_PEI_PPI_DESCRIPTOR *>(Copy->Symbol("CapsulePpiDescriptor"));
  EXPECT_TRUE(Copy->Contains(Descriptor->Guid, 16));
  EXPECT_TRUE(Copy->Contains(Descriptor->Ppi, 16));
}

TEST_F(FlashTest, FvLoadFileFailureInjectedLeavesTheOutputs) {
  for (EFI_STATUS Failure : {EFI_OUT_OF_RESOURCES, EFI_LOAD_ERROR}) {
    Platform.InjectStatus(host::Service::FvLoadFile, Failure);
    // Distinct non-zero values, so that a write to an output, even of zero, is noticed.
    uint64_t Base = 7, Size = 8, Entry = 9;
    EXPECT_EQ(LoadFile(Flash->FileHeader(), &Base, &Size, &Entry), Failure);
    EXPECT_EQ(Base, 7u);
    EXPECT_EQ(Size, 8u);
    EXPECT_EQ(Entry, 9u);
    EXPECT_TRUE(Loader.LoadedImages().empty());
  }
  // Skip lets the first call through.
  Platform.InjectStatus(host::Service::FvLoadFile, EFI_OUT_OF_RESOURCES, 1);
  uint64_t Base = 0, Size = 0, Entry = 0;
  EXPECT_EQ(LoadFile(Flash->FileHeader(), &Base, &Size, &Entry), EFI_SUCCESS);
  EXPECT_EQ(LoadFile(Flash->FileHeader(), &Base, &Size, &Entry), EFI_OUT_OF_RESOURCES);
  // Two failures in the loop, then one success and one failure: calls with an injected status
  // count too.
  EXPECT_EQ(Platform.CallCount(host::Service::FvLoadFile), 4u);
}

TEST_F(FlashTest, FvLoadFileRefusesBadFiles) {
  struct Case {
    const char *Name;
    void (*Spoil)(uint8_t *File, uint32_t Size);
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"DataByteFlipped", [](uint8_t *F, uint32_t Size) { F[Size - 1] ^= 0x40; }, EFI_VOLUME_CORRUPTED},
      {"HeaderChecksum", [](uint8_t *F, uint32_t) { F[16] ^= 0x01; }, EFI_VOLUME_CORRUPTED},
      {"NotValid", [](uint8_t *F, uint32_t) { F[23] = 0xFE; }, EFI_VOLUME_CORRUPTED},
      {"NoPe32Section",
       [](uint8_t *F, uint32_t Size) {
         // Every section becomes RAW.
         for (uint32_t At = 24; At + 4 <= Size;) {
           const uint32_t Length = host::Size24(F + At);
           F[At + 3] = host::kSectionRaw;
           // Sections start on 4-byte boundaries, and the length does not include the padding.
           // From 24, a section of 21 bytes ends at 45 and the next one starts at 48.
           At = (At + Length + 3) & ~3u;
         }
         // Renews the checksums after the change. Without this the file would be refused as
         // EFI_VOLUME_CORRUPTED, as in the first cases, before its sections were looked at.
         host::SealFfsFile(F, Size);
       },
       EFI_NOT_FOUND},
      {"ImageNotPe",
       [](uint8_t *F, uint32_t Size) {
         host::FvSectionInfo Pe32;
         std::string Error;
         // A failed ASSERT here leaves the lambda, not the test, which then goes on to call
         // LoadFile.
         ASSERT_TRUE(host::FindSection(F, Size, host::kSectionPe32, &Pe32, &Error));
         // Spoils the first byte of the DOS signature, so the section is found but its content is
         // not a loadable image.
         F[Pe32.DataOffset] = 'N';
         host::SealFfsFile(F, Size);
       },
       EFI_LOAD_ERROR},
  };
  uint32_t Address = 0x00100000;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    uint8_t *File = FileCopyAt(Address);
    // The size is read before Spoil runs, so it is that of the intact file.
    C.Spoil(File, host::Size24(File + 20));
    uint64_t Base = 0, Size = 0, Entry = 0;
    EXPECT_EQ(LoadFile(File, &Base, &Size, &Entry), C.Expected);
    EXPECT_FALSE(Loader.LastLoadError().empty());
    // Moves on 1 MiB because the previous copy is still mapped.
    Address += 0x100000;
  }
  // None of the refused files may leave an entry behind.
  EXPECT_TRUE(Loader.LoadedImages().empty());
}

TEST_F(FlashTest, FvLoadFileChecksItsArguments) {
  uint64_t Base = 0, Size = 0, Entry = 0;
  // The file header, Base and Entry are passed as null in turn, with the other arguments valid, so
  // each refusal has a single cause.
  EXPECT_EQ(LoadFile(nullptr, &Base, &Size, &Entry), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LoadFile(Flash->FileHeader(), nullptr, &Size, &Entry), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LoadFile(Flash->FileHeader(), &Base, &Size, nullptr), EFI_INVALID_PARAMETER);
  // A header in memory nobody mapped.
  EXPECT_EQ(LoadFile(host::PhysicalMemory::At(0x3FF00000), &Base, &Size, &Entry), EFI_INVALID_PARAMETER);
}

}  // namespace
