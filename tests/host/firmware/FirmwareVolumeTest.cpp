// PI firmware files and volumes: the layout and checksums the builders
// produce, checked here by independent sums, and what the parser refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "HostTestSupport.h"
#include "host/firmware/FileBytes.h"
#include "host/firmware/FirmwareVolume.h"
#include "host/firmware/PeCoff.h"
#include "host/platform/ModuleImage.h"
#include "host/platform/Platform.h"

namespace {

using host_test::RealImage;

// The cast keeps the sum modulo 256, so a region whose checksum byte balances it comes out as 0.
uint8_t Sum8(const uint8_t *Bytes, size_t Length) {
  unsigned Sum = 0;
  for (size_t I = 0; I < Length; I++) {
    Sum += Bytes[I];
  }
  return static_cast<uint8_t>(Sum);
}

// File sizes are three bytes, low byte first: 0x20, 0x01, 0x00 reads as 0x120.
uint32_t Get24(const uint8_t *At) { return At[0] | (At[1] << 8) | (At[2] << 16); }
// Copied with memcpy because a field in a byte vector need not be aligned; like Get64, it takes
// the host's byte order and so expects a little-endian host.
uint32_t Get32(const uint8_t *At) {
  uint32_t V;
  std::memcpy(&V, At, 4);
  return V;
}
uint64_t Get64(const uint8_t *At) {
  uint64_t V;
  std::memcpy(&V, At, 8);
  return V;
}

// Has to differ from kCapsulePeiFileGuid, since SampleVolume holds a file of each name and the
// parser refuses a name that occurs twice.
const EFI_GUID kOtherName = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};

// The checks of the PI specification, computed here from the bytes.
void ExpectSealed(const uint8_t *File) {
  // The size is read from the file's own header, so the caller must have that many bytes behind
  // File.
  const uint32_t Size = Get24(File + 20);
  uint8_t Header[24];
  std::memcpy(Header, File, 24);
  Header[17] = 0;  // IntegrityCheck.File and State count as 0
  Header[23] = 0;
  EXPECT_EQ(Sum8(Header, 24), 0) << "header checksum";
  // The attribute bit decides what byte 17 holds. With it set, the byte balances the body: a body
  // of 1 to 8 sums to 0x24 and needs 0xDC, as 0x24 + 0xDC = 0x100. Without it the byte is a fixed
  // 0xAA.
  if (File[19] & 0x40) {
    EXPECT_EQ(static_cast<uint8_t>(Sum8(File + 24, Size - 24) + File[17]), 0) << "data checksum";
  } else {
    EXPECT_EQ(File[17], 0xAA);
  }
  // State bits are stored inverted when erased bytes are 0xFF, so 0xF8 is ~0x07: the bits for
  // construction begun, header valid and data valid.
  EXPECT_EQ(File[23], 0xF8);  // valid, erase polarity 1
}

TEST(FirmwareFile, PeimFileHoldsDepexThenAlignedPe32) {
  const std::vector<uint8_t> Image = RealImage();
  const std::vector<uint8_t> File = host::BuildPeimFile(host::kCapsulePeiFileGuid, Image);
  ASSERT_GE(File.size(), 24 + Image.size());
  EXPECT_EQ(std::memcmp(File.data(), &host::kCapsulePeiFileGuid, 16), 0);
  EXPECT_EQ(File[18], 0x06);  // PEIM
  EXPECT_EQ(File[19], 0x40);  // FFS_ATTRIB_CHECKSUM
  EXPECT_EQ(Get24(&File[20]), File.size());
  ExpectSealed(File.data());

  std::vector<host::FvSectionInfo> Sections;
  std::string Error;
  ASSERT_TRUE(host::ParseSections(File.data(), static_cast<uint32_t>(File.size()), &Sections, &Error)) << Error;
  // The order matters to the checks below: the dependency expression comes first and the image
  // last, with padding allowed between them.
  ASSERT_GE(Sections.size(), 2u);
  EXPECT_EQ(Sections.front().Type, 0x1B);  // PEI_DEPEX: TRUE, END
  EXPECT_EQ(Sections.front().DataSize, 2u);
  EXPECT_EQ(File[Sections.front().DataOffset], 0x06);
  EXPECT_EQ(File[Sections.front().DataOffset + 1], 0x08);
  const host::FvSectionInfo &Pe32 = Sections.back();
  EXPECT_EQ(Pe32.Type, 0x10);
  // This offset counts from the start of the file, so the image is aligned in a volume only if the
  // file itself is placed on a multiple of 32.
  EXPECT_EQ(Pe32.DataOffset % 32, 0u);
  EXPECT_EQ(Pe32.DataSize, Image.size());
  EXPECT_EQ(std::memcmp(&File[Pe32.DataOffset], Image.data(), Image.size()), 0);
  // Anything between them only pads.
  for (size_t I = 1; I + 1 < Sections.size(); I++) {
    EXPECT_EQ(Sections[I].Type, 0x19);
  }
  // The file ends with the image.
  EXPECT_EQ(Pe32.DataOffset + Pe32.DataSize, File.size());
}

// Compares two products of the build on disk, so it also fails when the .ffs was wrapped from
// another image than the present one.
TEST(FirmwareFile, BuiltFfsIsTheWrappedImage) {
  std::vector<uint8_t> Built, Image = RealImage();
  std::string Error;
  ASSERT_TRUE(host::ReadFileBytes(host::DefaultFfsPath(), &Built, &Error)) << Error;
  EXPECT_EQ(Built, host::BuildPeimFile(host::kCapsulePeiFileGuid, Image));
}

TEST(FirmwareFile, FileWithoutChecksumAttributeCarries0xAA) {
  // Put together by hand so that the attribute byte at 19 stays 0. The total of 24 + 8 = 32 bytes
  // fits in the lowest size byte, and SealFfsFile fills in the checksums and the state.
  std::vector<uint8_t> File(24, 0);
  std::memcpy(File.data(), &kOtherName, 16);
  File[18] = 0x01;
  File.insert(File.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  File[20] = static_cast<uint8_t>(File.size());
  host::SealFfsFile(File.data(), File.size());
  ExpectSealed(File.data());
  std::string Error;
  EXPECT_TRUE(host::CheckFfsFile(File.data(), File.size(), true, &Error)) << Error;
}

// The size of the sample volume: whole blocks, at least 64 KiB, with room for
// the module's PEIM file, the raw file before it and free space after it, so
// that the tests hold however the module grows.
uint64_t SampleVolumeSize() {
  return host::VolumeSizeForModule(host::BuildPeimFile(host::kCapsulePeiFileGuid, RealImage()).size() + 0x1000);
}

// A volume holding a small raw file and the module's PEIM file, 32-aligned.
std::vector<uint8_t> SampleVolume() {
  std::vector<uint8_t> Volume;
  std::string Error;
  // Five bytes of body make a file of 24 + 5 = 29 bytes. Placed first, at offset 72, it ends at
  // 101, and the next multiple of 8 is 104, which leaves three gap bytes. Other tests count on
  // this layout and on the PEIM file coming last.
  const std::vector<uint8_t> Raw = host::BuildFfsFile(kOtherName, host::kFvFileTypeRaw, {9, 8, 7, 6, 5});
  EXPECT_TRUE(host::BuildVolume({{Raw, 8}, {host::BuildPeimFile(host::kCapsulePeiFileGuid, RealImage()), 32}},
                                SampleVolumeSize(), &Volume, &Error))
      << Error;
  return Volume;
}

TEST(FirmwareVolume, HeaderAsThePiSpecificationLaysItOut) {
  const std::vector<uint8_t> V = SampleVolume();
  ASSERT_EQ(V.size(), SampleVolumeSize());
  EXPECT_EQ(std::vector<uint8_t>(V.begin(), V.begin() + 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(host::GuidToString(*reinterpret_cast<const EFI_GUID *>(&V[16])), "8C8CE578-8A3D-4F1C-9935-896185C32DD3");
  EXPECT_EQ(Get64(&V[32]), SampleVolumeSize());
  EXPECT_EQ(std::memcmp(&V[40], "_FVH", 4), 0);
  EXPECT_NE(Get32(&V[44]) & 0x800, 0u);  // erase polarity 1
  const uint16_t HeaderLength = V[48] | (V[49] << 8);
  // 56 fixed bytes, then two 8-byte block map entries: one run of blocks and the zero terminator.
  EXPECT_EQ(HeaderLength, 72);
  // The sum takes in the checksum field at offset 50, which is chosen so that all 16-bit words of
  // the header add up to 0 modulo 0x10000.
  uint16_t Sum = 0;
  for (int I = 0; I < HeaderLength; I += 2) {
    Sum = static_cast<uint16_t>(Sum + (V[I] | (V[I + 1] << 8)));
  }
  EXPECT_EQ(Sum, 0);
  EXPECT_EQ(V[55], 2);                                                     // revision
  // Widened before multiplying so that the product of count and block size cannot wrap at 32 bits.
  EXPECT_EQ(uint64_t{Get32(&V[56])} * Get32(&V[60]), SampleVolumeSize());  // one run of blocks
  EXPECT_EQ(Get64(&V[64]), 0u);                                            // and the terminator
}

TEST(FirmwareVolume, ModuleVolumeGrowsWithTheModuleAndStaysMinimal) {
  // The build's volume must keep holding the module as it grows past 64 KiB.
  for (size_t ImageSize : {1000u, 64000u, 65536u, 70000u, 200000u}) {
    const std::vector<uint8_t> File =
        host::BuildPeimFile(host::kCapsulePeiFileGuid, std::vector<uint8_t>(ImageSize, 0x5A));
    const uint64_t Size = host::VolumeSizeForModule(File.size());
    EXPECT_EQ(Size % host::kFvBlockSize, 0u);
    EXPECT_GE(Size, 0x10000u);
    std::vector<uint8_t> Volume;
    std::string Error;
    EXPECT_TRUE(host::BuildVolume({{File, 32}}, static_cast<uint32_t>(Size), &Volume, &Error))
        << ImageSize << ": " << Error;
    // A volume one block smaller must be too small, which shows that the size is minimal. At the
    // 64 KiB floor this does not apply, as a small module leaves room to spare there. An image of
    // 65536 bytes or more cannot fit the floor once the headers are added, so those sizes reach
    // this check.
    if (Size > 0x10000) {
      EXPECT_FALSE(host::BuildVolume({{File, 32}}, static_cast<uint32_t>(Size - host::kFvBlockSize), &Volume, &Error))
          << ImageSize << " fits a smaller volume";
    }
  }
}

TEST(FirmwareVolume, FilesLieAlignedWithPadFilesAndErasedGaps) {
  const std::vector<uint8_t> V = SampleVolume();
  std::vector<host::FvFileInfo> Files;
  std::string Error;
  ASSERT_TRUE(host::ParseVolume(V.data(), V.size(), &Files, &Error)) << Error;
  ASSERT_GE(Files.size(), 2u);
  EXPECT_EQ(Files.front().Offset, 72u);
  EXPECT_EQ(Files.front().Type, host::kFvFileTypeRaw);
  const host::FvFileInfo &Peim = Files.back();
  EXPECT_EQ(Peim.Type, host::kFvFileTypePeim);
  EXPECT_EQ(Peim.Offset % 32, 0u);
  // End follows the end of the last file seen. Pad files are listed like any other file, so what
  // lies between End and the next offset is bare gap and must still be erased.
  uint32_t End = 72;  // the header with its block map
  for (const host::FvFileInfo &F : Files) {
    EXPECT_EQ(F.Offset % 8, 0u);
    // A pad file may appear anywhere but first, where the raw file belongs.
    EXPECT_TRUE(F.Type != host::kFvFileTypePad || &F != &Files.front());
    ExpectSealed(&V[F.Offset]);
    for (uint32_t I = End; I < F.Offset; I++) {
      ASSERT_EQ(V[I], 0xFF) << "gap byte " << I;
    }
    End = F.Offset + F.Size;
  }
  for (uint32_t I = End; I < V.size(); I++) {
    ASSERT_EQ(V[I], 0xFF) << "free byte " << I;
  }
  host::FvSectionInfo Pe32;
  ASSERT_TRUE(host::FindSection(&V[Peim.Offset], Peim.Size, host::kSectionPe32, &Pe32, &Error)) << Error;
  // Adds the file's place in the volume to the image's place in the file, since the sum is what
  // decides the alignment in flash.
  EXPECT_EQ((Peim.Offset + Pe32.DataOffset) % 32, 0u);
}

TEST(FirmwareVolume, DeletedFilesAreSkipped) {
  std::vector<uint8_t> V = SampleVolume();
  // Adds the deleted bit 0x10 to 0x07, turning 0xF8 into 0xE8. The header checksum counts the
  // state byte as 0, so the file needs no resealing.
  V[72 + 23] = static_cast<uint8_t>(~0x17);  // the raw file, marked deleted
  std::vector<host::FvFileInfo> Files;
  std::string Error;
  ASSERT_TRUE(host::ParseVolume(V.data(), V.size(), &Files, &Error)) << Error;
  for (const host::FvFileInfo &F : Files) {
    EXPECT_NE(F.Offset, 72u);
  }
  // The parser still has to step over the deleted file by its size to find this one.
  EXPECT_EQ(Files.back().Type, host::kFvFileTypePeim);
}

TEST(FirmwareVolume, DoesNotBuildWhatDoesNotFit) {
  std::vector<uint8_t> Volume;
  std::string Error;
  // Passes the bare image where a wrapped file is expected, and checks only that the call fails;
  // the text of the error is tested for the next call alone.
  EXPECT_FALSE(host::BuildVolume({{RealImage(), 8}}, 0x1800, &Volume, &Error));
  // A volume of 0x1000 bytes leaves 4024 after its 72-byte header, and the test relies on the PEIM
  // file being larger than that.
  EXPECT_FALSE(
      host::BuildVolume({{host::BuildPeimFile(host::kCapsulePeiFileGuid, RealImage()), 32}}, 0x1000, &Volume, &Error));
  EXPECT_NE(Error.find("does not fit"), std::string::npos) << Error;
}

// Corruptions of a volume; HeaderChecksum renews the header checksum so that
// the field itself, not the checksum, is what the parser meets.
struct VolumeCorruption {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char *Name;
  // Edits a fresh sample volume in place, and may shorten it.
  std::function<void(std::vector<uint8_t> &)> Apply;
  // Must be false when Apply cuts the volume below 72 bytes, because the resealing reads and
  // writes inside that range.
  bool ResealHeader;
  // A part of the expected error text, so that a refusal for some other cause does not pass.
  const char *Reason;
};

// Sums the full 72 bytes even when a case has changed HeaderLength. The old checksum is zeroed
// first so that it does not count; then a sum of 0x1234 gives 0xEDCC, and a sum of 0 gives
// 0x10000, which the cast turns into 0.
void ResealVolumeHeader(std::vector<uint8_t> &V) {
  V[50] = V[51] = 0;
  uint16_t Sum = 0;
  for (int I = 0; I < 72; I += 2) {
    Sum = static_cast<uint16_t>(Sum + (V[I] | (V[I + 1] << 8)));
  }
  const uint16_t Check = static_cast<uint16_t>(0x10000 - Sum);
  std::memcpy(&V[50], &Check, 2);
}

// The raw file of SampleVolume lies at 72; renews its checksums after a change.
void ResealRawFile(std::vector<uint8_t> &V) { host::SealFfsFile(&V[72], Get24(&V[72 + 20])); }

class VolumeCorruptionTest : public ::testing::TestWithParam<VolumeCorruption> {};

TEST_P(VolumeCorruptionTest, IsRefusedWithAReason) {
  std::vector<uint8_t> V = SampleVolume();
  // The corruption comes before the resealing, or the new checksum would not cover it.
  GetParam().Apply(V);
  if (GetParam().ResealHeader) {
    ResealVolumeHeader(V);
  }
  std::vector<host::FvFileInfo> Files;
  std::string Error;
  EXPECT_FALSE(host::ParseVolume(V.data(), V.size(), &Files, &Error));
  EXPECT_NE(Error.find(GetParam().Reason), std::string::npos) << "error: " << Error;
}

// Offsets of the form 72 + n lie in the raw file: 16 is its header checksum, 17 its data checksum,
// 19 its attributes, 20 to 22 its size, 23 its state and 24 its first body byte. Setting byte 22
// to 0x10 turns the size of 29 into 0x10001D, over 1 MiB. Byte 72 + 29 is the first gap byte after
// the file.
const VolumeCorruption kVolumeCorruptions[] = {
    {"Short", [](auto &V) { V.resize(40); }, false, "fewer than 56"},
    {"ZeroVectorSet", [](auto &V) { V[3] = 1; }, true, "ZeroVector"},
    {"Ffs3", [](auto &V) { V[16] = 0x7A; }, true, "not FFS2"},
    {"NoSignature", [](auto &V) { V[40] = 'X'; }, true, "_FVH"},
    {"LengthBeyondTheBytes", [](auto &V) { V[34] = 2; }, true, "FvLength"},
    {"HeaderLengthBelowTheBlockMap", [](auto &V) { V[48] = 56; }, true, "HeaderLength"},
    {"HeaderChecksumWrong", [](auto &V) { V[50] ^= 1; }, false, "header checksum"},
    {"RevisionOne", [](auto &V) { V[55] = 1; }, true, "revision"},
    {"BlockMapShort", [](auto &V) { V[56] = 1; }, true, "block map"},
    {"BlockMapEntryZero", [](auto &V) { V[60] = V[61] = V[62] = V[63] = 0; }, true, "zero count"},
    {"FileHeaderChecksum", [](auto &V) { V[72 + 16] ^= 0x01; }, false, "header checksum"},
    {"FileDataChecksum", [](auto &V) { V[72 + 24] ^= 0x01; }, false, "data checksum"},
    {"FileUnderConstruction", [](auto &V) { V[72 + 23] = static_cast<uint8_t>(~0x01); }, false, "state"},
    {"FileHeaderInvalid", [](auto &V) { V[72 + 23] = static_cast<uint8_t>(~0x27); }, false, "state"},
    // The size is checked before any checksum.
    {"FileSizeBelowItsHeader", [](auto &V) { V[72 + 20] = 8; }, false, "size"},
    {"FileSizePastTheVolume", [](auto &V) { V[72 + 22] = 0x10; }, false, "size"},
    {"LargeFileAttribute",
     [](auto &V) {
       V[72 + 19] |= 0x01;
       // With the checksums renewed, the attribute is all that is left to refuse.
       ResealRawFile(V);
     },
     false, "large files"},
    {"FixedChecksumNotAA",
     [](auto &V) {
       V[72 + 19] = 0;  // no FFS_ATTRIB_CHECKSUM, so IntegrityCheck.File must be 0xAA
       ResealRawFile(V);
       // Set after resealing, which would write 0xAA again. The header checksum counts this byte
       // as 0 and so still holds.
       V[72 + 17] = 0x55;
     },
     false, "0xAA"},
    {"DuplicateName",
     [](auto &V) {
       // Parsing first shows that the volume is accepted until the raw file takes the PEIM file's
       // name. A failed ASSERT_TRUE leaves only this lambda, and the test body goes on.
       std::vector<host::FvFileInfo> Files;
       std::string Error;
       ASSERT_TRUE(host::ParseVolume(V.data(), V.size(), &Files, &Error));
       std::memcpy(&V[72], &host::kCapsulePeiFileGuid, 16);
       ResealRawFile(V);
     },
     false, "twice"},
    {"GapNotErased", [](auto &V) { V[72 + 29] = 0x00; }, false, "gap"},
    {"FreeSpaceNotErased", [](auto &V) { V[V.size() - 16] = 0x12; }, false, "free space"},
};

INSTANTIATE_TEST_SUITE_P(Parser, VolumeCorruptionTest, ::testing::ValuesIn(kVolumeCorruptions),
                         [](const ::testing::TestParamInfo<VolumeCorruption> &Info) { return Info.param.Name; });

TEST(FirmwareSections, MalformedSectionsAreRefused) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Body;  // after the 24-byte file header
    const char *Reason;
  };
  // A section starts with a 3-byte size, which counts its 4-byte header, and a type byte. The
  // cases claim 16 bytes where 8 exist, claim 2 where the header alone takes 4, use the 0xFFFFFF
  // size that announces an extended size field, and leave 2 bytes after a complete 4-byte section,
  // too few for another header.
  const Case Cases[] = {
      {"PastTheFile", {0x10, 0, 0, 0x19, 1, 2, 3, 4}, "past the file"},
      {"BelowItsHeader", {0x02, 0, 0, 0x19}, "below its header"},
      {"ExtendedSize", {0xFF, 0xFF, 0xFF, 0x10, 0, 0, 0, 0}, "extended size"},
      {"CutOffHeader", {0x04, 0, 0, 0x19, 0x08, 0}, "cut off"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::vector<uint8_t> File = host::BuildFfsFile(kOtherName, host::kFvFileTypeRaw, C.Body);
    std::vector<host::FvSectionInfo> Sections;
    std::string Error;
    EXPECT_FALSE(host::ParseSections(File.data(), static_cast<uint32_t>(File.size()), &Sections, &Error));
    EXPECT_NE(Error.find(C.Reason), std::string::npos) << Error;
  }
  // A well-formed body: one section of 6 bytes, 4 of header and 2 of data. The search can
  // therefore fail only because the type asked for is absent.
  const std::vector<uint8_t> NoPe32 = host::BuildFfsFile(kOtherName, host::kFvFileTypePeim, {6, 0, 0, 0x1B, 6, 8});
  host::FvSectionInfo Section;
  std::string Error;
  EXPECT_FALSE(
      host::FindSection(NoPe32.data(), static_cast<uint32_t>(NoPe32.size()), host::kSectionPe32, &Section, &Error));
  EXPECT_NE(Error.find("no section of type 0x10"), std::string::npos) << Error;
}

TEST(FirmwareVolume, RebaseForExecuteInPlaceRelocatesTheImageAndRenewsTheChecksum) {
  std::vector<uint8_t> V = SampleVolume();
  // Rebasing works in place, so this copy supplies the old words to compare against.
  const std::vector<uint8_t> Before = V;
  std::string Error;
  ASSERT_TRUE(host::RebaseVolumeForExecuteInPlace(&V, host::kFlashBase, &Error)) << Error;
  std::vector<host::FvFileInfo> Files;
  ASSERT_TRUE(host::ParseVolume(V.data(), V.size(), &Files, &Error)) << Error;
  const host::FvFileInfo &Peim = Files.back();
  // The image is part of the file's body, so relocating it changes the data checksum as well.
  ExpectSealed(&V[Peim.Offset]);
  host::FvSectionInfo Pe32;
  ASSERT_TRUE(host::FindSection(&V[Peim.Offset], Peim.Size, host::kSectionPe32, &Pe32, &Error)) << Error;
  const uint32_t Address = host::kFlashBase + Peim.Offset + Pe32.DataOffset;
  const uint8_t *Image = &V[Peim.Offset + Pe32.DataOffset];
  const uint8_t *Original = &Before[Peim.Offset + Pe32.DataOffset];
  host::PeInfo Info;
  // Parsed from the copy because the rebased image already carries the new base, while the
  // difference below needs the old one.
  ASSERT_TRUE(host::ParsePe32(Original, Pe32.DataSize, &Info, &Error)) << Error;
  EXPECT_EQ(Get32(Image + Info.ImageBaseOffset), Address);
  for (uint32_t Target : Info.HighLowRelocations) {
    // Each relocated word moves by the same distance as the base: from base 0 to 0xFF800060, a
    // word of 0x240 becomes 0xFF8002A0. Unsigned subtraction wraps, so the comparison also holds
    // when the new base is the lower one.
    EXPECT_EQ(Get32(Image + Target) - Get32(Original + Target), Address - Info.ImageBase) << Target;
  }
  // The other file is untouched.
  EXPECT_EQ(std::memcmp(&V[72], &Before[72], Files.front().Size), 0);
}

TEST(FirmwareVolume, RebaseRefusesAMisalignedImage) {
  // Placed 8-aligned at 72, the PEIM file's image cannot be 32-aligned.
  std::vector<uint8_t> V;
  std::string Error;
  // Building succeeds, since an alignment of 8 is valid for a file. The image lies at a multiple
  // of 32 within the file and 72 leaves a remainder of 8, so it ends up 8 bytes past a 32-byte
  // boundary, which only the rebasing objects to.
  ASSERT_TRUE(host::BuildVolume({{host::BuildPeimFile(host::kCapsulePeiFileGuid, RealImage()), 8}}, SampleVolumeSize(),
                                &V, &Error));
  EXPECT_FALSE(host::RebaseVolumeForExecuteInPlace(&V, host::kFlashBase, &Error));
  EXPECT_NE(Error.find("aligned"), std::string::npos) << Error;
}

}  // namespace
