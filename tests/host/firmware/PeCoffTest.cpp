// The PE/COFF loader: what it refuses, how it relocates, and the module's
// image as the build makes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "HostTestSupport.h"
#include "host/firmware/PeCoff.h"
#include "host/platform/ModuleImage.h"

namespace {

using host_test::RealImage;

// Offsets of the headers of a well-formed image, for the corruptions.
struct Layout {
  uint32_t Pe;        // "PE\0\0"
  uint32_t File;      // file header
  uint32_t Optional;  // optional header
  uint32_t Sections;  // section table
  host::PeInfo Info;
};

// Must run on the intact image: the offsets are followed without bounds checks, before ParsePe32
// has looked at anything. With 0x80 stored at 0x3C and an optional header of 224 bytes, File is
// 0x84, Optional 0x98 and Sections 0x178. A parse failure marks the test as failed, but the Layout
// is still returned.
Layout LayoutOf(const std::vector<uint8_t> &Image) {
  Layout L;
  std::memcpy(&L.Pe, &Image[0x3C], 4);
  L.File = L.Pe + 4;
  L.Optional = L.File + 20;
  uint16_t OptionalSize;
  std::memcpy(&OptionalSize, &Image[L.File + 16], 2);
  L.Sections = L.Optional + OptionalSize;
  std::string Error;
  EXPECT_TRUE(host::ParsePe32(Image.data(), Image.size(), &L.Info, &Error)) << Error;
  return L;
}

// Copies through memcpy because a field may lie at an odd offset in the byte vector. The offset is
// not checked, so the caller must keep the whole value inside Image.
void Put16(std::vector<uint8_t> &Image, uint64_t At, uint16_t Value) { std::memcpy(&Image[At], &Value, 2); }
void Put32(std::vector<uint8_t> &Image, uint64_t At, uint32_t Value) { std::memcpy(&Image[At], &Value, 4); }
uint32_t Get32(const uint8_t *At) {
  uint32_t Value;
  std::memcpy(&Value, At, 4);
  return Value;
}

// File offset of the relocation directory (file layout is memory layout).
uint32_t RelocationsAt(const Layout &L) { return L.Info.Directory(host::kPeDirectoryBaseRelocation).Rva; }

// One way to spoil a good image. Apply gets the Layout read before the damage, so its offsets and
// Info still describe the intact image. Name ends up in the gtest test name, which limits it to
// letters, digits and underscores and requires it to be unique.
struct Corruption {
  const char *Name;
  std::function<void(std::vector<uint8_t> &, const Layout &)> Apply;
  const char *Reason;  // a word of the expected error text
};

class PeCorruption : public ::testing::TestWithParam<Corruption> {};

// Each corruption goes through both entry points, the parser alone and the full load, since a
// caller may use either. Checking the reason as well as the refusal shows that the intended check
// fired and not some other one.
TEST_P(PeCorruption, IsRefusedWithAReason) {
  std::vector<uint8_t> Image = RealImage();
  ASSERT_FALSE(Image.empty());
  // Taken before Apply, because the headers may no longer lead anywhere afterwards.
  const Layout L = LayoutOf(Image);
  GetParam().Apply(Image, L);
  host::PeInfo Info;
  std::string Error;
  EXPECT_FALSE(host::ParsePe32(Image.data(), Image.size(), &Info, &Error));
  EXPECT_NE(Error.find(GetParam().Reason), std::string::npos) << "error: " << Error;
  // The loader refuses it as well, and writes nothing beyond its destination.
  std::vector<uint8_t> Destination(L.Info.SizeOfImage + 64, 0xCC);
  // The loader is told of SizeOfImage bytes, while the buffer has 64 more filled with 0xCC. A
  // write past the stated size lands in those and shows up in the loop below.
  EXPECT_FALSE(
      host::LoadPe32(Image.data(), Image.size(), Destination.data(), L.Info.SizeOfImage, 0x200000, &Info, &Error));
  for (size_t I = L.Info.SizeOfImage; I < Destination.size(); I++) {
    ASSERT_EQ(Destination[I], 0xCC) << I;
  }
}

// Offsets are relative to the headers in Layout: a data directory entry is 8 bytes starting at
// Optional + 96, its RVA first and its size 4 bytes later, so directory 5 has its size at Optional
// + 100 + 40. A section header is 40 bytes, with virtual size at 8, virtual address at 12, raw
// size at 16 and raw pointer at 20. A case must pass the checks that come before the one it aims
// at, or the error text will not hold its Reason.
const Corruption kCorruptions[] = {
    {"Truncated", [](auto &I, auto &) { I.resize(40); }, "DOS header"},
    {"NoMz", [](auto &I, auto &) { I[0] = 'N'; }, "DOS header"},
    {"LfanewFarOutside", [](auto &I, auto &) { Put32(I, 0x3C, 0xFFFFFFF0u); }, "e_lfanew"},
    {"LfanewNearTheEnd", [](auto &I, auto &) { Put32(I, 0x3C, static_cast<uint32_t>(I.size() - 10)); }, "e_lfanew"},
    {"NoPeSignature", [](auto &I, auto &L) { I[L.Pe + 1] = 'X'; }, "PE signature"},
    {"MachineX64", [](auto &I, auto &L) { Put16(I, L.File, 0x8664); }, "machine"},
    {"OptionalHeaderTooSmall", [](auto &I, auto &L) { Put16(I, L.File + 16, 64); }, "SizeOfOptionalHeader"},
    {"OptionalHeaderPastTheFile",
     [](auto &I, auto &L) {
       I.resize(std::min<size_t>(I.size(), L.Optional + 0x1000));  // shorter than the header, whatever the image's size
       // The header now claims 65535 bytes, while at most 0x1000 remain in the file after
       // Optional.
       Put16(I, L.File + 16, 0xFFFF);
     },
     "optional header"},
    {"Pe32PlusMagic", [](auto &I, auto &L) { Put16(I, L.Optional, 0x20B); }, "magic"},
    {"SeventeenDirectories", [](auto &I, auto &L) { Put32(I, L.Optional + 92, 17); }, "NumberOfRvaAndSizes"},
    {"DirectoriesPastTheOptionalHeader",
     [](auto &I, auto &L) {
       Put16(I, L.File + 16, 96 + 8);  // room for one directory only
       // Two directories need 96 + 2 * 8 = 112 bytes, but the header size just written is 104.
       Put32(I, L.Optional + 92, 2);
     },
     "NumberOfRvaAndSizes"},
    {"FileAlignmentNotAPowerOfTwo", [](auto &I, auto &L) { Put32(I, L.Optional + 36, 48); }, "alignments"},
    {"SectionAlignmentBelowFileAlignment", [](auto &I, auto &L) { Put32(I, L.Optional + 32, 16); }, "alignments"},
    {"NoSections", [](auto &I, auto &L) { Put16(I, L.File + 2, 0); }, "NumberOfSections"},
    {"TooManySections", [](auto &I, auto &L) { Put16(I, L.File + 2, 97); }, "NumberOfSections"},
    {"SectionTablePastTheFile", [](auto &I, auto &L) { I.resize(L.Sections + 20); }, "section table"},
    {"HeadersShorterThanTheTable", [](auto &I, auto &L) { Put32(I, L.Optional + 60, L.Sections); }, "SizeOfHeaders"},
    {"HeadersShorterThanTheOptionalHeader", [](auto &I, auto &L) { Put32(I, L.Optional + 60, L.Pe); }, "SizeOfHeaders"},
    {"HeadersBeyondTheImage", [](auto &I, auto &L) { Put32(I, L.Optional + 60, L.Info.SizeOfImage + 32); },
     "SizeOfHeaders"},
    {"RawDataPastTheFile", [](auto &I, auto &L) { Put32(I, L.Sections + 20, static_cast<uint32_t>(I.size() - 16)); },
     "raw data"},
    {"RawSizeWrapsAround", [](auto &I, auto &L) { Put32(I, L.Sections + 16, 0xFFFFFFE0u); }, "raw data"},
    {"SectionVirtualAddressMisaligned",
     [](auto &I, auto &L) { Put32(I, L.Sections + 12, L.Info.Sections[0].VirtualAddress + 4); }, "not aligned"},
    {"SectionsOverlap", [](auto &I, auto &L) { Put32(I, L.Sections + 40 + 12, L.Info.Sections[0].VirtualAddress); },
     "overlaps"},
    {"SectionOverTheHeaders", [](auto &I, auto &L) { Put32(I, L.Sections + 12, 0); }, "overlaps"},
    {"SectionBeyondSizeOfImage",
     [](auto &I, auto &L) {
       // The last section is the one to grow, since no section follows it that it could overlap.
       // Its start lies above zero, so a virtual size equal to SizeOfImage ends beyond the image.
       const size_t Last = L.Info.Sections.size() - 1;
       Put32(I, L.Sections + 40 * Last + 8, L.Info.SizeOfImage);
     },
     "exceeds SizeOfImage"},
    {"EntryPointOutsideTheImage", [](auto &I, auto &L) { Put32(I, L.Optional + 16, L.Info.SizeOfImage + 64); },
     "entry point"},
    {"EntryPointInData",
     [](auto &I, auto &L) {
       // Looks the section up by name because its index depends on the build. If the image had no
       // .rdata, nothing would be changed and the test would fail, as the image would then parse.
       for (const host::PeSection &S : L.Info.Sections) {
         if (S.Name == ".rdata") {
           Put32(I, L.Optional + 16, S.VirtualAddress);
         }
       }
     },
     "entry point"},
    {"ExportDirectoryOutsideTheImage", [](auto &I, auto &L) { Put32(I, L.Optional + 96, L.Info.SizeOfImage); },
     "data directory 0"},
    {"RelocationDirectoryOutsideTheImage",
     [](auto &I, auto &L) { Put32(I, L.Optional + 96 + 8 * 5, L.Info.SizeOfImage - 4); }, "data directory 5"},
    {"RelocationDirectoryInTheHeaders", [](auto &I, auto &L) { Put32(I, L.Optional + 96 + 8 * 5, 0x40); },
     "file data of one section"},
    {"RelocationDirectoryTooShortForABlock", [](auto &I, auto &L) { Put32(I, L.Optional + 100 + 8 * 5, 4); },
     "fewer than 8 bytes"},
    {"RelocationBlockBelowItsHeader", [](auto &I, auto &L) { Put32(I, RelocationsAt(L) + 4, 4); },
     "below the 8-byte header"},
    {"RelocationBlockPastTheDirectory", [](auto &I, auto &L) { Put32(I, RelocationsAt(L) + 4, 0x10000); },
     "past the end of the directory"},
    {"RelocationBlockOddSize", [](auto &I, auto &L) { Put32(I, RelocationsAt(L) + 4, 9); }, "16-bit entries"},
    {"RelocationPageOutsideTheImage", [](auto &I, auto &L) { Put32(I, RelocationsAt(L), 0x7FFFF000u); }, "page"},
    {"RelocationOfType64Bit", [](auto &I, auto &L) { Put16(I, RelocationsAt(L) + 8, 0xA010); }, "type 10"},
    {"RelocationOfTypeHigh", [](auto &I, auto &L) { Put16(I, RelocationsAt(L) + 8, 0x1010); }, "type 1"},
    {"RelocationTargetInsideTheDirectory",
     [](auto &I, auto &L) {
       // Makes the first relocation block patch its own directory. For a directory at 0x5240 the
       // page becomes 0x5000 and the first entry 0x3240: type 3 (a 32-bit HIGHLOW fix-up) in the
       // top four bits, offset 0x240 in the low twelve.
       const uint32_t Directory = RelocationsAt(L);
       Put32(I, Directory, Directory & ~0xFFFu);
       Put16(I, Directory + 8, static_cast<uint16_t>(0x3000 | (Directory & 0xFFF)));
     },
     "inside the relocation directory"},
    {"RelocationTargetStraddlesTheEnd",
     [](auto &I, auto &L) {
       // A 32-bit word starting two bytes before the end has its upper half outside. With
       // SizeOfImage 0x6000, Last is 0x5FFE, the page 0x5000 and the entry 0x3FFE. The page itself
       // is inside the image, so a check of the page alone would let this through.
       const uint32_t Last = L.Info.SizeOfImage - 2;
       Put32(I, RelocationsAt(L), Last & ~0xFFFu);
       Put16(I, RelocationsAt(L) + 8, static_cast<uint16_t>(0x3000 | (Last & 0xFFF)));
     },
     "outside the image"},
};

INSTANTIATE_TEST_SUITE_P(Loader, PeCorruption, ::testing::ValuesIn(kCorruptions),
                         [](const ::testing::TestParamInfo<Corruption> &Info) { return Info.param.Name; });

// Loads the same file at two bases and compares the copies byte by byte. A missed relocation shows
// as a word with the wrong difference, a surplus one as a difference outside the known targets.
TEST(PeLoader, RelocatesExactlyTheHighLowTargets) {
  const std::vector<uint8_t> Image = RealImage();
  const Layout L = LayoutOf(Image);
  ASSERT_FALSE(L.Info.HighLowRelocations.empty());
  // B - A is 0x7FD31000. The arithmetic on 32-bit words is unsigned, so the comparisons below hold
  // modulo 2^32 even where a word wraps.
  const uint32_t A = 0x00200000, B = 0x7FF31000;
  std::vector<uint8_t> AtA(L.Info.SizeOfImage), AtB(L.Info.SizeOfImage);
  host::PeInfo InfoA, InfoB;
  std::string Error;
  ASSERT_TRUE(host::LoadPe32(Image.data(), Image.size(), AtA.data(), AtA.size(), A, &InfoA, &Error)) << Error;
  ASSERT_TRUE(host::LoadPe32(Image.data(), Image.size(), AtB.data(), AtB.size(), B, &InfoB, &Error)) << Error;
  // The returned PeInfo reports the base the image was loaded for, not the one it was linked at.
  EXPECT_EQ(InfoA.ImageBase, A);
  EXPECT_EQ(Get32(&AtA[L.Info.ImageBaseOffset]), A);
  EXPECT_EQ(Get32(&AtB[L.Info.ImageBaseOffset]), B);
  // One flag for each byte of the image that may differ between the two copies.
  std::vector<bool> Target(L.Info.SizeOfImage, false);
  // The targets are RVAs, yet they also index the file in the check against Image[T]. That works
  // because this image has the same layout on disk as in memory.
  for (uint32_t T : L.Info.HighLowRelocations) {
    EXPECT_EQ(Get32(&AtB[T]) - Get32(&AtA[T]), B - A) << "target " << T;
    // Each word, less the delta, is what the file holds there.
    EXPECT_EQ(Get32(&AtA[T]) - (A - L.Info.ImageBase), Get32(&Image[T])) << "target " << T;
    for (int K = 0; K < 4; K++) {
      Target[T + K] = true;
    }
  }
  // The loader rewrites the ImageBase header field too, but no relocation entry names it, so its
  // four bytes are marked by hand.
  Target[L.Info.ImageBaseOffset] = Target[L.Info.ImageBaseOffset + 1] = Target[L.Info.ImageBaseOffset + 2] =
      Target[L.Info.ImageBaseOffset + 3] = true;
  for (size_t I = 0; I < AtA.size(); I++) {
    if (!Target[I]) {
      ASSERT_EQ(AtA[I], AtB[I]) << "byte " << I << " moved but is no relocation target";
    }
  }
}

TEST(PeLoader, ZeroesWhatTheFileDoesNotFill) {
  const std::vector<uint8_t> Image = RealImage();
  const Layout L = LayoutOf(Image);
  // Filled with 0xEE so that a byte the loader should have cleared but left alone is not zero by
  // chance. The extra 4096 bytes are part of the capacity passed in, so the loader has to stop at
  // SizeOfImage by itself.
  std::vector<uint8_t> Loaded(L.Info.SizeOfImage + 4096, 0xEE);
  host::PeInfo Info;
  std::string Error;
  ASSERT_TRUE(host::LoadPe32(Image.data(), Image.size(), Loaded.data(), Loaded.size(), L.Info.ImageBase, &Info, &Error))
      << Error;
  // Loaded where it was linked: the bytes are the file's, the gaps zero.
  for (const host::PeSection &S : L.Info.Sections) {
    // Raw data can be longer than the virtual size because it is padded to the file alignment, and
    // shorter when the section ends in zeroes. The smaller of the two is what must come from the
    // file.
    const uint32_t FromFile = std::min(S.SizeOfRawData, S.VirtualSize);
    EXPECT_EQ(std::memcmp(&Loaded[S.VirtualAddress], &Image[S.PointerToRawData], FromFile), 0) << S.Name;
  }
  // The gap between the end of the headers and the first section belongs to neither, so no file
  // bytes may show up there.
  for (uint32_t I = L.Info.SizeOfHeaders; I < L.Info.Sections[0].VirtualAddress; I++) {
    ASSERT_EQ(Loaded[I], 0) << I;
  }
  const host::PeSection &Last = L.Info.Sections.back();
  // The same for the tail that rounding SizeOfImage up can leave behind the last section.
  for (uint32_t I = Last.VirtualAddress + Last.VirtualSize; I < L.Info.SizeOfImage; I++) {
    ASSERT_EQ(Loaded[I], 0) << I;
  }
  EXPECT_EQ(Loaded[L.Info.SizeOfImage], 0xEE);  // nothing beyond the image
}

// Relocating a copy of the file where it lies must give the same sections as loading it elsewhere
// for the same base.
TEST(PeLoader, InPlaceRebaseMatchesALoad) {
  const std::vector<uint8_t> Image = RealImage();
  const Layout L = LayoutOf(Image);
  ASSERT_TRUE(L.Info.FileLayoutIsMemoryLayout());
  // A multiple of 32 (0xA0 is 5 * 32) but not of the page size: an image in flash is placed by its
  // section alignment, so the loader may not insist on pages.
  const uint32_t Base = 0x4F0000A0;
  std::vector<uint8_t> InPlace = Image;
  std::vector<uint8_t> Loaded(L.Info.SizeOfImage);
  host::PeInfo Info;
  std::string Error;
  ASSERT_TRUE(host::RebasePe32InPlace(InPlace.data(), InPlace.size(), Base, &Info, &Error)) << Error;
  ASSERT_TRUE(host::LoadPe32(Image.data(), Image.size(), Loaded.data(), Loaded.size(), Base, &Info, &Error)) << Error;
  // Compares the sections alone. Rebasing in place leaves the bytes between them as the file has
  // them, while a load clears such gaps.
  for (const host::PeSection &S : L.Info.Sections) {
    EXPECT_EQ(std::memcmp(&InPlace[S.VirtualAddress], &Loaded[S.VirtualAddress], S.VirtualSize), 0) << S.Name;
  }
  // This field sits in the headers, outside the ranges just compared.
  EXPECT_EQ(Get32(&InPlace[L.Info.ImageBaseOffset]), Base);
}

TEST(PeLoader, RefusesWhatItCannotLoad) {
  const std::vector<uint8_t> Image = RealImage();
  const Layout L = LayoutOf(Image);
  std::vector<uint8_t> Destination(L.Info.SizeOfImage);
  host::PeInfo Info;
  std::string Error;
  // Too small a destination.
  EXPECT_FALSE(
      host::LoadPe32(Image.data(), Image.size(), Destination.data(), L.Info.SizeOfImage - 1, 0x100000, &Info, &Error));
  EXPECT_NE(Error.find("smaller than SizeOfImage"), std::string::npos) << Error;
  // Imports: nothing here binds them.
  std::vector<uint8_t> Importing = Image;
  // Directory 1 is the import directory. It is pointed at a real section with a plausible size of
  // 20, so the range checks pass and the refusal is about the imports themselves.
  Put32(Importing, L.Optional + 96 + 8, L.Info.Sections[1].VirtualAddress);
  Put32(Importing, L.Optional + 100 + 8, 20);
  EXPECT_FALSE(host::LoadPe32(Importing.data(), Importing.size(), Destination.data(), Destination.size(), 0x100000,
                              &Info, &Error));
  EXPECT_NE(Error.find("imports"), std::string::npos) << Error;
  // No relocations: it can stay where it was linked, nowhere else.
  std::vector<uint8_t> Fixed = Image;
  // Clears the size of directory 5, the base relocations, and leaves the sections as they were.
  Put32(Fixed, L.Optional + 100 + 8 * 5, 0);
  EXPECT_FALSE(
      host::LoadPe32(Fixed.data(), Fixed.size(), Destination.data(), Destination.size(), 0x100000, &Info, &Error));
  EXPECT_NE(Error.find("no base relocations"), std::string::npos) << Error;
  // At the linked base the delta is zero and no word needs patching, so the missing directory does
  // no harm.
  EXPECT_TRUE(host::LoadPe32(Fixed.data(), Fixed.size(), Destination.data(), Destination.size(), L.Info.ImageBase,
                             &Info, &Error))
      << Error;
  // In place needs the file layout to be the memory layout.
  std::vector<uint8_t> Shifted = Image;
  // Moving the raw pointer by 32 keeps it a multiple of the file alignment, so the header still
  // parses, but the section's file offset no longer equals its RVA.
  Put32(Shifted, L.Sections + 20, L.Info.Sections[0].PointerToRawData + 32);
  EXPECT_FALSE(host::RebasePe32InPlace(Shifted.data(), Shifted.size(), 0x100000, &Info, &Error));
  EXPECT_NE(Error.find("execute in place"), std::string::npos) << Error;
}

// Corruptions of the export directory of a loaded image.
TEST(PeExports, MalformedDirectoryIsRefused) {
  const std::vector<uint8_t> Image = RealImage();
  const Layout L = LayoutOf(Image);
  const host::PeDirectory Exports = L.Info.Directory(host::kPeDirectoryExport);
  // The fixed part of the directory is 40 bytes. The fields patched below lie within it.
  ASSERT_GE(Exports.Size, 40u);
  struct Case {
    const char *Name;
    uint32_t Field;  // offset in the export directory
    uint32_t Value;
    const char *Reason;
  };
  // Fields by offset: 20 counts the functions, 24 the names, 28 and 32 hold the RVAs of their
  // tables. Only one 4-byte entry fits at SizeOfImage - 4. A count of 0x40000000 names times 4
  // bytes is 2^32, which is 0 in 32-bit arithmetic, so the table size must be computed wider. With
  // a function count of 1, an ordinal index above 0 is out of range.
  const Case Cases[] = {
      {"FunctionsOutside", 28, L.Info.SizeOfImage - 4, "export tables"},
      {"NamesOutside", 32, 0xFFFFFFF0u, "export tables"},
      {"TooManyNames", 24, 0x40000000u, "export tables"},
      {"FunctionCountBelowOrdinals", 20, 1, "ordinal"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Loaded afresh for each case, so that one corruption does not hide the next.
    std::vector<uint8_t> Loaded(L.Info.SizeOfImage);
    host::PeInfo Info;
    std::string Error;
    ASSERT_TRUE(host::LoadPe32(Image.data(), Image.size(), Loaded.data(), Loaded.size(), 0x100000, &Info, &Error));
    // Patched after loading, because FindPe32Export reads the directory from the loaded image and
    // not from the file.
    Put32(Loaded, Exports.Rva + C.Field, C.Value);
    uint32_t Rva = 0;
    EXPECT_FALSE(host::FindPe32Export(Loaded.data(), Info, "CapsuleAuthenticate", &Rva, &Error));
    EXPECT_NE(Error.find(C.Reason), std::string::npos) << Error;
  }
}

// Both lookups ask for a name other than the spoiled one, so the refusal has to come from walking
// the directory and not from a match.
TEST(PeExports, ForwardedAndUnterminatedNamesAreRefused) {
  const std::vector<uint8_t> Image = RealImage();
  const Layout L = LayoutOf(Image);
  const host::PeDirectory Exports = L.Info.Directory(host::kPeDirectoryExport);
  std::vector<uint8_t> Loaded(L.Info.SizeOfImage);
  host::PeInfo Info;
  std::string Error;
  ASSERT_TRUE(host::LoadPe32(Image.data(), Image.size(), Loaded.data(), Loaded.size(), 0x100000, &Info, &Error));
  const uint32_t Functions = Get32(&Loaded[Exports.Rva + 28]);
  const uint32_t Names = Get32(&Loaded[Exports.Rva + 32]);
  uint32_t Rva = 0;
  std::vector<uint8_t> Forwarded = Loaded;
  uint16_t FirstOrdinal;  // the function the first name stands for
  // The table at offset 36 holds 16-bit indexes into the function table, parallel to the names. If
  // the first is 3, the first name's function RVA is at Functions + 12.
  std::memcpy(&FirstOrdinal, &Loaded[Get32(&Loaded[Exports.Rva + 36])], 2);
  // In the PE format a function RVA inside the export directory is not code but the address of a
  // forwarder string.
  Put32(Forwarded, Functions + 4u * FirstOrdinal, Exports.Rva + 4);  // it points into the directory
  EXPECT_FALSE(host::FindPe32Export(Forwarded.data(), Info, "NoSuchName", &Rva, &Error));
  EXPECT_NE(Error.find("forwarded"), std::string::npos) << Error;
  std::vector<uint8_t> Unterminated = Loaded;
  const uint32_t LastByte = L.Info.SizeOfImage - 1;
  // Name 0 becomes the last byte of the image, and that byte is not zero. The vector ends there
  // too, so a string scan must be bounded by the image size.
  Unterminated[LastByte] = 'A';
  Put32(Unterminated, Names, LastByte);
  EXPECT_FALSE(host::FindPe32Export(Unterminated.data(), Info, "NoSuchName", &Rva, &Error));
  EXPECT_NE(Error.find("not terminated"), std::string::npos) << Error;
}

// The image the build makes: what the platform requires of a PEIM that
// executes in place and is shadowed.
TEST(ModuleImageFormat, IsAPe32BootServiceDriverForI386) {
  const std::vector<uint8_t> Image = RealImage();
  const Layout L = LayoutOf(Image);
  // These three are the PE32 magic, the i386 machine and the EFI boot service driver subsystem.
  EXPECT_EQ(L.Info.Magic, 0x10B);
  EXPECT_EQ(L.Info.Machine, 0x14C);
  EXPECT_EQ(L.Info.Subsystem, 11);
}

TEST(ModuleImageFormat, HasRelocationsAndNoImports) {
  const std::vector<uint8_t> Image = RealImage();
  const Layout L = LayoutOf(Image);
  EXPECT_GT(L.Info.Directory(host::kPeDirectoryBaseRelocation).Size, 0u);
  // A directory can be non-empty and still hold nothing but padding entries, so the parsed list is
  // checked as well as the size.
  EXPECT_FALSE(L.Info.HighLowRelocations.empty());
  EXPECT_EQ(L.Info.Directory(host::kPeDirectoryImport).Rva, 0u);
  EXPECT_EQ(L.Info.Directory(host::kPeDirectoryImport).Size, 0u);
  EXPECT_EQ(L.Info.Directory(12).Size, 0u);  // no import address table either
  EXPECT_EQ(L.Info.Directory(13).Size, 0u);  // nor delay-load imports
  // Every relocated word lies inside a section.
  for (uint32_t Target : L.Info.HighLowRelocations) {
    bool Inside = false;
    for (const host::PeSection &S : L.Info.Sections) {
      // All four bytes must fit in one section: a target two bytes before a section's end does not
      // count.
      Inside |= Target >= S.VirtualAddress && Target + 4 <= S.VirtualAddress + S.VirtualSize;
    }
    EXPECT_TRUE(Inside) << "relocation target " << Target;
  }
}

// Code that runs from flash cannot store to its own image there, so a writable section would have
// no working home.
TEST(ModuleImageFormat, ExecutesInPlaceWithNoWritableData) {
  const std::vector<uint8_t> Image = RealImage();
  const Layout L = LayoutOf(Image);
  // Equal alignments let each section have the same offset in the file as in memory, which running
  // in place depends on.
  EXPECT_EQ(L.Info.SectionAlignment, 32u);
  EXPECT_EQ(L.Info.FileAlignment, 32u);
  EXPECT_TRUE(L.Info.FileLayoutIsMemoryLayout());
  for (const host::PeSection &S : L.Info.Sections) {
    EXPECT_EQ(S.Characteristics & host::kPeSectionWritable, 0u) << S.Name << " is writable";
    // Checked by name as well, so that such a section is caught even when its writable flag is
    // clear.
    EXPECT_NE(S.Name, ".data");
    EXPECT_NE(S.Name, ".bss");
  }
}

}  // namespace
