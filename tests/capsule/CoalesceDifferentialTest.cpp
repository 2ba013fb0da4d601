// The module's coalescing against the literal reference (ReferenceCoalesce.h)
// on many random layouts with fixed seeds: blocks and descriptor arrays inside
// and outside the range, in the list area, under the image and across their
// edges; tight and roomy ranges, ranges starting below 1 MiB, random contents.
// Status, the caller's variables and every byte of the memory around the range
// must agree, except the bytes that coalescing leaves undefined (the flat
// list's Checksum fields, the free entry after it, the bytes above the image)
// and the header record's own address in the flat list.
#include <algorithm>
#include <cstring>
#include <random>

#include "CapsuleTestSupport.h"
#include "common/ReferenceCoalesce.h"

namespace capsule_test {
namespace {

struct Object {
  uint32_t Address;
  uint32_t Length;
};

struct RandomLayout {
  uint32_t WindowBase = 0;
  uint32_t WindowSize = 0;
  uint32_t CallerBase = 0;
  uint32_t CallerSize = 0;
  uint32_t List = 0;
  std::vector<uint8_t> Initial;  // the window's contents before the call
  std::vector<Object> Blocks;    // in list order
};

class Generator {
 public:
  explicit Generator(uint32_t Seed) : Rng_(Seed) {}

  uint32_t Below(uint32_t Bound) {
    return Bound == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, Bound - 1)(Rng_);
  }
  bool Chance(double P) { return std::uniform_real_distribution<double>(0, 1)(Rng_) < P; }

  RandomLayout Make() {
    RandomLayout L;
    const uint32_t Count = Chance(0.4) ? 1 + Below(8) : (Chance(0.85) ? 9 + Below(32) : 41 + Below(80));
    std::vector<uint32_t> Lengths(Count);
    uint64_t Total = 0;
    for (uint32_t &Length : Lengths) {
      const double R = std::uniform_real_distribution<double>(0, 1)(Rng_);
      Length = R < 0.3 ? 1 + Below(16) : (R < 0.8 ? 17 + Below(0x1F0) : 0x200 + Below(0x1600));
      Total += Length;
    }
    // Arrays: data entries split into runs, each closed by a link; the last
    // closed by the end entry, sometimes in an array of its own.
    std::vector<uint32_t> Runs;
    for (uint32_t Left = Count; Left > 0;) {
      uint32_t Run = Chance(0.1) ? 0 : 1 + Below(std::min<uint32_t>(Left, 7));
      Run = std::min(Run, Left);
      Runs.push_back(Run);
      Left -= Run;
    }
    if (Chance(0.3)) {
      Runs.push_back(0);
    }

    const uint64_t ImageSize = Total + 8;
    const uint64_t Minimum = ImageSize + 24ull * (Count + 3);
    uint32_t Base = 0x100000 + Below(0x3000);
    const double A = std::uniform_real_distribution<double>(0, 1)(Rng_);
    Base = A < 0.4 ? Base & ~0xFFFu : (A < 0.8 ? Base & ~3u : Base);
    uint64_t Size;
    const double S = std::uniform_real_distribution<double>(0, 1)(Rng_);
    if (S < 0.3) {
      Size = Minimum + Below(8) - 3;
    } else if (S < 0.65) {
      Size = Minimum + Below(0x400);
    } else {
      Size = Minimum + Below(static_cast<uint32_t>(3 * Total) + 0x2000);
    }
    L.CallerBase = Base;
    L.CallerSize = static_cast<uint32_t>(Size);
    if (Chance(0.15)) {
      Base = 0x100000;
      const uint32_t Lower = 1 + Below(0x8000);
      L.CallerBase = Base - Lower;
      L.CallerSize = static_cast<uint32_t>(Size + Lower);
    }
    const uint64_t End = Base + Size;
    const uint64_t ListEnd = Base + 24ull * (Count + 2);
    const uint64_t Area2 = ListEnd + 24;
    const uint64_t ImageStart = Size > ImageSize ? ((End - ImageSize) & ~3ull) : Base;

    uint64_t ArrayBytes = 0;
    for (uint32_t Run : Runs) {
      ArrayBytes += 24ull * (Run + 1);
    }
    const uint64_t Low = (std::min<uint64_t>(L.CallerBase, Base) - 0x2000) & ~0xFFFull;
    const uint64_t High = End + 0x2000;
    const uint64_t Spill = High;  // objects that found no random place go here, in a row
    const uint64_t Top = (Spill + Total + ArrayBytes + 8 * Count + 0x1000 + 0xFFF) & ~0xFFFull;
    L.WindowBase = static_cast<uint32_t>(Low);
    L.WindowSize = static_cast<uint32_t>(Top - Low);
    L.Initial.resize(L.WindowSize);
    for (uint8_t &Byte : L.Initial) {
      Byte = static_cast<uint8_t>(Rng_());
    }

    Taken_.clear();
    SpillNext_ = Spill;
    const uint64_t Edges[] = {Base, ListEnd, Area2, ImageStart, End};
    // Blocks that overlap one another are not rejected; some layouts have them.
    const bool BlocksMayOverlap = Chance(0.15);
    auto Place = [&](uint32_t Length, uint32_t Align, bool Block) -> uint32_t {
      for (int Try = 0; Try < 40; Try++) {
        uint64_t Start = 0;
        const uint32_t Zone = Below(7);
        auto In = [&](uint64_t From, uint64_t To) {
          return From + Below(static_cast<uint32_t>(To > From ? To - From : 1));
        };
        switch (Zone) {
          case 0:
            Start = In(Base, ListEnd);
            break;
          case 1:
            Start = In(ImageStart, End);
            break;
          case 2:
            Start = In(Base, End);
            break;
          case 3:
            Start = In(Area2, ImageStart);
            break;
          case 4:
            Start = In(Low, Base);
            break;
          case 5:
            Start = In(End, High);
            break;
          default: {
            const uint64_t Edge = Edges[Below(5)];
            Start = Edge - std::min<uint64_t>(Edge - Low, Below(Length + 1));
            break;
          }
        }
        Start &= ~static_cast<uint64_t>(Align - 1);
        if (Start >= Low && Start + Length <= Spill && IsFree(Start, Length, Block && BlocksMayOverlap)) {
          Taken_.push_back({Start, Start + Length, Block});
          return static_cast<uint32_t>(Start);
        }
      }
      SpillNext_ = (SpillNext_ + Align - 1) & ~static_cast<uint64_t>(Align - 1);
      const uint64_t Start = SpillNext_;
      SpillNext_ += Length;
      Taken_.push_back({Start, Start + Length, Block});
      return static_cast<uint32_t>(Start);
    };
    for (uint32_t Length : Lengths) {
      L.Blocks.push_back(Object{Place(Length, 1, true), Length});
    }
    std::vector<uint32_t> ArrayAt;
    for (uint32_t Run : Runs) {
      ArrayAt.push_back(Place(24 * (Run + 1), 4, false));
    }
    size_t Block = 0;
    for (size_t R = 0; R < Runs.size(); R++) {
      std::vector<Entry> Entries;
      for (uint32_t I = 0; I < Runs[R]; I++, Block++) {
        Entries.push_back(Data(L.Blocks[Block].Address, L.Blocks[Block].Length));
      }
      Entries.push_back(R + 1 < Runs.size() ? Link(ArrayAt[R + 1]) : capsule_test::End());
      for (size_t I = 0; I < Entries.size(); I++) {
        const uint64_t Words[3] = {Entries[I].Length, Entries[I].Address,
                                   ChecksumFor(Entries[I].Length, Entries[I].Address)};
        std::memcpy(&L.Initial[ArrayAt[R] + 24 * I - L.WindowBase], Words, 24);
      }
    }
    L.List = ArrayAt[0];
    return L;
  }

 private:
  struct Taken {
    uint64_t From, To;
    bool Block;
  };
  // Free of everything, or with OnlyArrays, of descriptor arrays.
  bool IsFree(uint64_t Start, uint64_t Length, bool OnlyArrays) const {
    for (const auto &[From, To, Block] : Taken_) {
      if (Start < To && From < Start + Length && !(OnlyArrays && Block)) {
        return false;
      }
    }
    return true;
  }
  std::mt19937 Rng_;
  std::vector<Taken> Taken_;
  uint64_t SpillNext_ = 0;
};

class CoalesceDifferential : public ::testing::TestWithParam<std::tuple<Module, uint32_t>>, public CapsuleEnv {
 protected:
  void SetUp() override { Start(std::get<0>(GetParam())); }

  // Runs one layout through both and reports the first disagreement.
  void Compare(const RandomLayout &L, int Index) {
    Map(L.WindowBase, L.WindowSize);
    ASSERT_TRUE(Platform.Memory().Write(L.WindowBase, L.Initial.data(), L.Initial.size()));
    const ReferenceOutcome Expected = ReferenceCoalesce(BOOT_ON_FLASH_UPDATE, L.List, L.CallerBase, L.CallerSize);
    ASSERT_FALSE(Expected.OverlappingCopy);
    const std::vector<uint8_t> ExpectedBytes = Platform.Memory().Read(L.WindowBase, L.WindowSize);

    ASSERT_TRUE(Platform.Memory().Write(L.WindowBase, L.Initial.data(), L.Initial.size()));
    Variables.SetCapsuleUpdateData(L.List);
    const uint64_t OverlapsBefore = Platform.MemoryServices().OverlappingCopies();
    VOID *MemoryBase = reinterpret_cast<VOID *>(static_cast<uintptr_t>(L.CallerBase));
    UINTN MemorySize = L.CallerSize;
    const EFI_STATUS Status = MODULE_ROUTINE(CapsuleCoalesce)(Platform.Services(), &MemoryBase, &MemorySize);
    const std::vector<uint8_t> Bytes = Platform.Memory().Read(L.WindowBase, L.WindowSize);
    LastStatus = Status;

    const std::string What = "layout " + std::to_string(Index) + " (base " + std::to_string(L.CallerBase) + ", size " +
                             std::to_string(L.CallerSize) + ", blocks " + std::to_string(L.Blocks.size()) + ")";
    ASSERT_EQ(host::StatusName(Status), host::StatusName(Expected.Status)) << What;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(MemoryBase), Expected.MemoryBase) << What;
    ASSERT_EQ(MemorySize, Expected.MemorySize) << What;
    ASSERT_EQ(Platform.MemoryServices().OverlappingCopies(), OverlapsBefore) << What;

    std::vector<bool> Undefined(L.WindowSize, false);
    auto Mask = [&](uint64_t From, uint64_t Length) {
      for (uint64_t A = From; A < From + Length; A++) {
        if (A >= L.WindowBase && A < static_cast<uint64_t>(L.WindowBase) + L.WindowSize) {
          Undefined[A - L.WindowBase] = true;
        }
      }
    };
    if (Expected.FlatListWritten) {
      for (uint32_t K = 0; K < Expected.FlatEntries; K++) {
        Mask(Expected.FlatBase + 24ull * K + 16, 8);
      }
      Mask(Expected.FlatBase + 8, 8);
      Mask(Expected.GapStart, 24);
      Mask(Expected.ImageEnd, Expected.RangeEnd - Expected.ImageEnd);
    }
    for (uint32_t I = 0; I < L.WindowSize; I++) {
      if (!Undefined[I] && Bytes[I] != ExpectedBytes[I]) {
        FAIL() << What << ": byte at " << std::hex << (L.WindowBase + I) << " is " << int(Bytes[I]) << ", expected "
               << int(ExpectedBytes[I]);
      }
    }
    if (Status == EFI_SUCCESS) {
      // Independently of the oracle: the image is "CapD", the size, the blocks.
      std::vector<uint8_t> Image = {'C', 'a', 'p', 'D'};
      uint32_t Total = 0;
      for (const Object &B : L.Blocks) {
        Total += B.Length;
      }
      for (int I = 0; I < 4; I++) {
        Image.push_back(static_cast<uint8_t>(Total >> (8 * I)));
      }
      for (const Object &B : L.Blocks) {
        Image.insert(Image.end(), L.Initial.begin() + (B.Address - L.WindowBase),
                     L.Initial.begin() + (B.Address - L.WindowBase + B.Length));
      }
      ASSERT_EQ(MemorySize, Image.size()) << What;
      ASSERT_TRUE(Platform.Memory().Read(reinterpret_cast<uintptr_t>(MemoryBase), MemorySize) == Image) << What;
    }
  }
  EFI_STATUS LastStatus = EFI_SUCCESS;
};

TEST_P(CoalesceDifferential, AgreesWithTheOracleOnRandomLayouts) {
  const auto [Which, Seed] = GetParam();
  const int Layouts = Which == Module::HostLibrary ? 2500 : 400;
  Generator Make(Seed);
  int Gathered = 0;
  for (int I = 0; I < Layouts; I++) {
    const RandomLayout L = Make.Make();
    Compare(L, I);
    if (HasFatalFailure()) {
      return;
    }
    Gathered += LastStatus == EFI_SUCCESS;
  }
  // The layouts must exercise both outcomes, or the comparison says little.
  EXPECT_GT(Gathered, Layouts / 5);
  EXPECT_LT(Gathered, Layouts);
}

// The layout of an operating system's capsule loader, at a size the oracle
// can still follow: every block one 4 KiB page, descriptor arrays one page of
// up to 169 data entries and a link, all pages at random distinct pages of a
// region; Dense puts the region exactly on a range of three times the
// capsule, otherwise the range is a quarter of a region four times as large.
RandomLayout PageLayout(uint32_t Pages, bool Dense, uint32_t Seed) {
  constexpr uint32_t kPage = 4096, kPerArray = 169;
  std::mt19937 Rng(Seed);
  const uint32_t Arrays = (Pages + kPerArray - 1) / kPerArray;
  RandomLayout L;
  const uint32_t RegionPages = Dense ? 3 * Pages : 12 * Pages;
  L.WindowBase = 0x1000000;
  L.WindowSize = RegionPages * kPage;
  L.CallerBase = Dense ? L.WindowBase : L.WindowBase + L.WindowSize / 4;
  L.CallerSize = Dense ? L.WindowSize : L.WindowSize / 4;
  std::vector<uint32_t> Slots(RegionPages);
  for (uint32_t I = 0; I < RegionPages; I++) {
    Slots[I] = I;
  }
  std::shuffle(Slots.begin(), Slots.end(), Rng);
  auto At = [&](uint32_t K) { return L.WindowBase + Slots[K] * kPage; };
  L.Initial.resize(L.WindowSize);
  for (uint8_t &Byte : L.Initial) {
    Byte = static_cast<uint8_t>(Rng());
  }
  for (uint32_t I = 0; I < Pages; I++) {
    L.Blocks.push_back(Object{At(Arrays + I), kPage});
  }
  for (uint32_t A = 0; A < Arrays; A++) {
    const uint32_t First = A * kPerArray;
    const uint32_t Count = std::min(kPerArray, Pages - First);
    for (uint32_t I = 0; I <= Count; I++) {
      const Entry E =
          I < Count ? Data(At(Arrays + First + I), kPage) : (A + 1 < Arrays ? Link(At(A + 1)) : capsule_test::End());
      const uint64_t Words[3] = {E.Length, E.Address, ChecksumFor(E.Length, E.Address)};
      std::memcpy(&L.Initial[At(A) + 24 * I - L.WindowBase], Words, 24);
    }
  }
  L.List = At(0);
  return L;
}

TEST_P(CoalesceDifferential, AgreesWithTheOracleOnPageLayouts) {
  const auto [Which, Seed] = GetParam();
  const uint32_t Pages = 300 + 150 * (Seed % 6);
  const RandomLayout L = PageLayout(Pages, Seed % 2 == 0, Seed);
  Compare(L, 0);
  EXPECT_EQ(LastStatus, EFI_SUCCESS);
}

std::string SeedName(const ::testing::TestParamInfo<std::tuple<Module, uint32_t>> &Info) {
  return std::string(ModuleName(std::get<0>(Info.param))) + "_Seed" + std::to_string(std::get<1>(Info.param));
}

INSTANTIATE_TEST_SUITE_P(HostLibrary, CoalesceDifferential,
                         ::testing::Combine(::testing::Values(Module::HostLibrary), ::testing::Range<uint32_t>(1, 9)),
                         SeedName);
INSTANTIATE_TEST_SUITE_P(Image, CoalesceDifferential,
                         ::testing::Combine(::testing::Values(Module::Image), ::testing::Range<uint32_t>(101, 104)),
                         SeedName);

}  // namespace
}  // namespace capsule_test
