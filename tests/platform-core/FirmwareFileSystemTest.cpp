// The platform core's firmware-file walker as the board runs it: the module's
// file is the first valid PEIM file of the volume and its image the file's
// PE32 section, with deleted files passed over, under either erase polarity.
// The rules themselves, worded, are in tests/host/firmware/FirmwareVolumeTest.cpp,
// which reaches the same walker through the host's wrapper.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/firmware/FirmwareVolume.h"
#include "platform-core/FirmwareFileSystem.h"

namespace {

const EFI_GUID kFirst = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 1}};
const EFI_GUID kSecond = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 2}};
const EFI_GUID kThird = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 3}};
const EFI_GUID kRawName = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 4}};

uint16_t ReadHeaderLength(const std::vector<uint8_t> &Volume) {
  uint16_t Length;
  std::memcpy(&Length, &Volume[FV_OFFSET_HEADER_LENGTH], 2);
  return Length;
}

std::vector<uint8_t> Pe32Bytes(uint8_t Fill) { return std::vector<uint8_t>(0x40, Fill); }

// A volume of a PEIM file marked deleted, a raw file, then two PEIM files.
std::vector<uint8_t> VolumeWithADeletedModule() {
  std::vector<uint8_t> Deleted = host::BuildPeimFile(kFirst, Pe32Bytes(0x11));
  Deleted[FFS_OFFSET_STATE] = static_cast<uint8_t>(
      ~(host::kFileHeaderConstruction | host::kFileHeaderValid | host::kFileDataValid | host::kFileDeleted));
  std::vector<uint8_t> Volume;
  std::string Error;
  EXPECT_TRUE(host::BuildVolume({{Deleted, 8},
                                 {host::BuildFfsFile(kRawName, host::kFvFileTypeRaw, {1, 2, 3}), 8},
                                 {host::BuildPeimFile(kSecond, Pe32Bytes(0x22)), 32},
                                 {host::BuildPeimFile(kThird, Pe32Bytes(0x33)), 32}},
                                0x2000, &Volume, &Error))
      << Error;
  return Volume;
}

// The volume under erase polarity 0: the attribute bit cleared, erased bytes
// (gaps, free space, pad files' bodies) 0x00 and every state byte inverted.
std::vector<uint8_t> WithErasePolarityZero(const std::vector<uint8_t> &Volume) {
  FV_VOLUME V;
  EXPECT_EQ(FvParseVolume(Volume.data(), static_cast<UINT32>(Volume.size()), &V, nullptr), FV_FAULT::NONE);
  std::vector<uint8_t> Out(Volume.size(), 0x00);
  std::memcpy(Out.data(), Volume.data(), V.FirstFile);
  Out[FV_OFFSET_ATTRIBUTES + 1] &= static_cast<uint8_t>(~(FVB_ERASE_POLARITY >> 8));
  // Every file, deleted ones too, copied with its state inverted.
  for (UINT32 At = V.FirstFile; At + FFS_FILE_HEADER_SIZE <= Volume.size() && Volume[At] != 0xFF;) {
    const UINT32 Size = FvSize24(&Volume[At + FFS_OFFSET_SIZE]);
    const bool Pad = Volume[At + FFS_OFFSET_TYPE] == FV_FILE_TYPE_PAD;
    std::memcpy(&Out[At], &Volume[At], Pad ? FFS_FILE_HEADER_SIZE : Size);
    Out[At + FFS_OFFSET_STATE] = static_cast<uint8_t>(~Volume[At + FFS_OFFSET_STATE]);
    At = (At + Size + 7) & ~7u;
  }
  Out[FV_OFFSET_CHECKSUM] = Out[FV_OFFSET_CHECKSUM + 1] = 0;
  const uint16_t Check = static_cast<uint16_t>(0x10000 - FvSum16(Out.data(), ReadHeaderLength(Out)));
  std::memcpy(&Out[FV_OFFSET_CHECKSUM], &Check, 2);
  return Out;
}

class ModuleFile : public ::testing::TestWithParam<bool> {};

TEST_P(ModuleFile, IsTheFirstValidPeimFileAndItsImageThePe32Section) {
  std::vector<uint8_t> Volume = VolumeWithADeletedModule();
  if (!GetParam()) {
    Volume = WithErasePolarityZero(Volume);
  }
  FV_VOLUME V;
  FV_REPORT Report;
  ASSERT_EQ(FvParseVolume(Volume.data(), static_cast<UINT32>(Volume.size()), &V, &Report), FV_FAULT::NONE)
      << host::FvFaultText(Report);
  EXPECT_EQ(V.ErasePolarity, GetParam());
  FV_FILE Module;
  ASSERT_EQ(FvFindFile(V, FV_FILE_TYPE_PEIM, &Module, &Report), FV_FAULT::NONE);
  EXPECT_EQ(0, std::memcmp(&Module.Name, &kSecond, sizeof(EFI_GUID)));
  EXPECT_EQ(Module.Offset % 32, 0u);
  FV_SECTION Image;
  ASSERT_EQ(FvFindSection(V.Data + Module.Offset, Module.Size, FFS_SECTION_PE32, &Image, &Report), FV_FAULT::NONE);
  EXPECT_EQ(Image.DataSize, 0x40u);
  EXPECT_EQ(std::vector<uint8_t>(V.Data + Module.Offset + Image.DataOffset,
                                 V.Data + Module.Offset + Image.DataOffset + Image.DataSize),
            Pe32Bytes(0x22));
  // Walking the volume gives every file but the deleted one, in order.
  std::vector<EFI_GUID> Names;
  FV_FILE F;
  for (UINT32 Cursor = 0; FvNextFile(V, &Cursor, &F);) {
    if (F.Type != FV_FILE_TYPE_PAD) {
      Names.push_back(F.Name);
    }
  }
  ASSERT_EQ(Names.size(), 3u);
  EXPECT_EQ(0, std::memcmp(&Names[0], &kRawName, sizeof(EFI_GUID)));
  EXPECT_EQ(0, std::memcmp(&Names[2], &kThird, sizeof(EFI_GUID)));
}

INSTANTIATE_TEST_SUITE_P(ErasePolarity, ModuleFile, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &Info) { return Info.param ? "One" : "Zero"; });

TEST(ModuleFile, AVolumeWithoutAPeimFileHasNone) {
  std::vector<uint8_t> Volume;
  std::string Error;
  ASSERT_TRUE(
      host::BuildVolume({{host::BuildFfsFile(kRawName, host::kFvFileTypeRaw, {1, 2, 3}), 8}}, 0x1000, &Volume, &Error));
  FV_VOLUME V;
  ASSERT_EQ(FvParseVolume(Volume.data(), static_cast<UINT32>(Volume.size()), &V, nullptr), FV_FAULT::NONE);
  FV_FILE Module;
  FV_REPORT Report;
  EXPECT_EQ(FvFindFile(V, FV_FILE_TYPE_PEIM, &Module, &Report), FV_FAULT::NO_SUCH_FILE);
}

}  // namespace
