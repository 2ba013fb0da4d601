// Layouts the host emulator cannot hold, on the board: descriptor arrays and
// blocks above 1 GiB, the caller's range at the top of RAM below the PCI
// hole, blocks and arrays that end where RAM ends or one byte below. Where RAM
// ends is QEMU's own answer (its memory map), not the driver's. Each layout
// is also replayed by the emulator moved down into its memory: the statuses,
// the image's place relative to the range and the hand-off copy must agree
// (the Foundations hand out the same pages), and both gathered images must be
// "CapD", the size, and the capsule.
#include <regex>

#include "BoardTestSupport.h"
#include "host/scenario/CapsuleScatter.h"
#include "support/Base.h"

namespace board_test {

namespace {

// Where RAM below 4 GiB ends in QEMU's pc machine with MemoryMiB of memory,
// read from the flat memory map QEMU's monitor shows (the RAM from 1 MiB on);
// 0 when QEMU does not tell.
uint64_t QemuLowRamEnd(uint32_t MemoryMiB) {
  const ToolRun Map = test_common::RunProgram(
      "sh", "-c " + Quote("printf 'info mtree -f\\nquit\\n' | qemu-system-i386 -machine pc -accel tcg -m " +
                          std::to_string(MemoryMiB) + " -bios " + Quote(CAPSULE_BOARD_ROM_PATH) +
                          " -nodefaults -display none -S -monitor stdio"));
  std::smatch Match;
  const std::regex Line("0000000000100000-([0-9a-f]{16}) \\(prio 0, ram\\): pc\\.ram");
  return std::regex_search(Map.Out, Match, Line) ? std::stoull(Match[1].str(), nullptr, 16) + 1 : 0;
}

// A layout in a frame of kFrame bytes: every address an offset from the
// frame's base. The emulator gets the frame at kHostFrame, the board at the
// end of its RAM.
constexpr uint64_t kFrame = 0x10000000;
constexpr uint64_t kHostFrame = 0x01000000;

struct Placement {
  uint64_t Offset;
  bool End;  // Offset is where the piece ends (the byte after it), not where it begins
};
constexpr Placement At(uint64_t Offset) { return {Offset, false}; }
constexpr Placement EndingAt(uint64_t Offset) { return {Offset, true}; }

struct TopOfRamCase {
  const char *Name;
  uint32_t MemoryMiB;
  uint64_t RamEnd;  // what QEMU must answer
  uint64_t RangeOffset, RangeSize;
  Placement Array;      // the one descriptor array (four entries)
  Placement Blocks[3];  // the capsule's first 1000 bytes, up to its half, the rest
};

constexpr uint64_t kArrayBytes = 4 * host::kDescriptorEntrySize;
constexpr uint64_t kMiB = 0x100000;

const TopOfRamCase kCases[] = {
    // The range ends one byte below RAM's end, the last block one byte below the range's.
    {"range-one-byte-below-the-end-of-ram",
     2048,
     0x80000000,
     0,
     kFrame - 1,
     At(0x0A000000),
     {At(0x08000000), At(0x00123455), EndingAt(kFrame - 2)}},
    // The range ends where RAM ends and the PCI hole begins, the last block
    // with it (inside the range, in the image's way); the array ends where the range begins.
    {"range-ends-at-the-pci-hole",
     3072,
     0xC0000000,
     kFrame - 16 * kMiB,
     16 * kMiB,
     EndingAt(kFrame - 16 * kMiB),
     {At(0x00010000), At(0x00800001), EndingAt(kFrame)}},
    // More than 3.5 GiB: RAM below 4 GiB still ends at 3 GiB, the rest lies
    // above 4 GiB. The range lower down; a block ends one byte below RAM's end.
    {"block-one-byte-below-the-end-of-ram",
     4096,
     0xC0000000,
     0x02000000,
     16 * kMiB,
     At(0x0F000000),
     {At(0x00100000), At(kFrame - kMiB + 5), EndingAt(kFrame - 1)}},
    // The descriptor array in RAM's last 96 bytes; the range ends 3 bytes
    // into the first block, the last block one byte below the array.
    {"array-at-the-end-of-ram",
     3584,
     0xC0000000,
     0x00100003,
     8 * kMiB,
     EndingAt(kFrame),
     {At(0x00900000), At(0x0E000000), EndingAt(kFrame - kArrayBytes - 1)}},
};

uint64_t Begin(Placement P, uint64_t Size) { return P.End ? P.Offset - Size : P.Offset; }

}  // namespace

TEST_F(BoardRun, QemusPcMachineEndsLowRamAtThePciHoleAndTheDriverKnowsWhere) {
  for (const auto &[MemoryMiB, RamEnd] :
       {std::pair<uint32_t, uint64_t>{2048, 0x80000000}, {3072, 0xC0000000}, {3584, 0xC0000000}, {4096, 0xC0000000}}) {
    SCOPED_TRACE(std::to_string(MemoryMiB) + " MiB");
    ASSERT_EQ(QemuLowRamEnd(MemoryMiB), RamEnd);
    // A region that reaches one byte past it is refused before QEMU starts.
    WriteLayout("past.json", 0x01000000, 0x01000000, 0, {{RamEnd - 1, Bytes(2, 1)}});
    const ToolRun Past = Board("replay " + Quote(Path("past.json")) + " --memory " + std::to_string(MemoryMiB));
    EXPECT_EQ(Past.Exit, 2);
    char Reason[64];
    std::snprintf(Reason, sizeof(Reason), "reaches past the end of RAM at 0x%08llX",
                  static_cast<unsigned long long>(RamEnd));
    EXPECT_NE(Past.Err.find(Reason), std::string::npos) << Past.Err;
  }
}

TEST_F(BoardRun, LayoutsAtTheTopOfRamGiveTheEmulatorsResultsMovedUp) {
  ASSERT_NE(MakeKey("signer"), nullptr);
  const Bytes Capsule = SignedCapsule("signer", "capsule.bin");
  ASSERT_FALSE(Capsule.empty());
  Bytes Image(8);
  const uint32_t Header[2] = {SignatureOf('C', 'a', 'p', 'D'), static_cast<uint32_t>(Capsule.size())};
  std::memcpy(Image.data(), Header, sizeof(Header));
  Image.insert(Image.end(), Capsule.begin(), Capsule.end());
  const std::string Rom = test_common::ReadText(CAPSULE_BOARD_ROM_PATH);

  for (const TopOfRamCase &C : kCases) {
    SCOPED_TRACE(C.Name);
    const uint64_t RamEnd = QemuLowRamEnd(C.MemoryMiB);
    ASSERT_EQ(RamEnd, C.RamEnd);
    const uint64_t BoardFrame = RamEnd - kFrame;
    const uint32_t Cuts[4] = {0, 1000, static_cast<uint32_t>(Capsule.size()) / 2,
                              static_cast<uint32_t>(Capsule.size())};
    for (const uint64_t Frame : {kHostFrame, BoardFrame}) {
      host::ScatterPlan Plan;
      for (int B = 0; B < 3; B++) {
        const uint32_t Length = Cuts[B + 1] - Cuts[B];
        Plan.Blocks.push_back({static_cast<uint32_t>(Frame + Begin(C.Blocks[B], Length)), Cuts[B], Length});
      }
      Plan.Arrays = {static_cast<uint32_t>(Frame + Begin(C.Array, kArrayBytes))};
      std::vector<std::pair<uint64_t, Bytes>> Regions;
      for (const host::ScatterBlock &B : Plan.Blocks) {
        Regions.push_back({B.Address, Bytes(Capsule.begin() + B.Offset, Capsule.begin() + B.Offset + B.Length)});
      }
      Regions.push_back({Plan.Arrays[0], host::DescriptorArrayBytes(Plan, 0)});
      ASSERT_EQ(Regions.back().second.size(), kArrayBytes);
      WriteLayout(Frame == kHostFrame ? "low.json" : "high.json", Frame + C.RangeOffset, C.RangeSize,
                  Plan.ListAddress(), Regions);
    }
    const std::string Key = " --key " + Quote(Path("signer.pub.pem")) + " --json --dump ";
    const ToolRun Host = PeiHost("replay " + Quote(Path("low.json")) + Key + Quote(Path("low")));
    const ToolRun OnBoard = Board("replay " + Quote(Path("high.json")) + Key + Quote(Path("high")) + " --memory " +
                                  std::to_string(C.MemoryMiB));
    ASSERT_EQ(Host.Exit, 0) << Host.Err;
    ASSERT_EQ(OnBoard.Exit, 0) << OnBoard.Err;
    json HostReport = json::parse(Host.Out), BoardReport = json::parse(OnBoard.Out);
    EXPECT_EQ(BoardReport["create_state"], "EFI_SUCCESS") << OnBoard.Out;
    EXPECT_EQ(BoardReport["memory_size"], Image.size());
    // The gathered image, where each machine's report says, is "CapD", the size, the capsule.
    const uint64_t BoardImage = BoardReport["memory_base"].get<uint64_t>() - (BoardFrame + C.RangeOffset);
    const uint64_t HostImage = HostReport["memory_base"].get<uint64_t>() - (kHostFrame + C.RangeOffset);
    EXPECT_EQ(BoardImage, HostImage);
    for (const auto &[Dir, Offset] : {std::pair<const char *, uint64_t>{"high", BoardImage}, {"low", HostImage}}) {
      const Bytes Range = Read(std::string(Dir) + "/range.bin");
      ASSERT_GE(Range.size(), Offset + Image.size()) << Dir;
      EXPECT_TRUE(std::equal(Image.begin(), Image.end(), Range.begin() + Offset)) << Dir << ": not the image";
      EXPECT_TRUE(Read(std::string(Dir) + "/handoff.bin") == Capsule) << Dir;
    }
    HostReport.erase("memory_base");
    BoardReport.erase("memory_base");
    EXPECT_EQ(HostReport, BoardReport);
    EXPECT_EQ(test_common::ReadText(Path("high/rom.bin")), Rom) << "the ROM changed";
  }
}

}  // namespace board_test
