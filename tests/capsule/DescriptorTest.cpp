// Discovery of the block-descriptor list: the variable, the checks made on
// each entry, loops, and the update check; counting a checked chain.
#include "CapsuleTestSupport.h"

namespace capsule_test {
namespace {

// Builds lists of 24-byte descriptor entries in mapped low memory, points the CapsuleUpdateData
// variable at them and calls the routines of each module under test. GetCapsuleDescriptors checks
// the whole chain before it hands out an address, CheckCapsuleUpdate only asks whether a usable
// variable exists, and CountCapsuleBlocks totals a chain given by pointer. The table runs the
// first two on the same list; the single tests cover lookup failures, long chains and counting.
// Memory must be mapped before entries are written to it, and the list and variable must be in
// place before the call.
constexpr uint32_t kArea = 0x200000;  // where the lists of these tests lie
constexpr uint32_t kAreaSize = 0x40000;
// Preloaded into the output pointer, so a failing call that writes to it, even just null, is
// noticed. It differs from the list addresses used here.
constexpr uint32_t kUntouched = 0xDEADBEEC;

// One contiguous run of entries. A chain is several of these joined by Link entries, whose target
// need not be the first entry of an array.
struct Array {
  uint32_t Address;
  std::vector<Entry> Entries;
};

struct DiscoveryCase {
  const char *Name;
  std::vector<Array> Arrays;
  std::optional<uint64_t> Variable;  // the variable's value; none: no variable
  EFI_STATUS Expected;               // of GetCapsuleDescriptors with a place
  // Not implied by Expected: a list of just the end entry gives EFI_NOT_FOUND and still has its
  // address stored.
  bool Stored;                       // the place receives the list's address
  // The check does not look at the entries, so a row with a variable expects EFI_SUCCESS here even
  // when its chain is broken.
  EFI_STATUS ExpectedCheck;          // of CheckCapsuleUpdate
};

// Joins case and module name, so that one case run against different modules gets distinct test
// names.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<Module, DiscoveryCase>> &Info) {
  return std::string(std::get<1>(Info.param).Name) + "_" + ModuleName(std::get<0>(Info.param));
}

// The starts lie 0x1000 bytes apart, room for 170 entries of 24 bytes, so the short arrays of a
// case cannot overlap. A + 24 is the second entry of the array at A.
const uint32_t A = kArea, B = kArea + 0x1000, C = kArea + 0x2000, D = kArea + 0x3000;

// Several rows sit right at a limit. A block of 0xFFF bytes at 0xFFFFF000 ends at 0xFFFFFFFF and
// passes; one byte more reaches 0x100000000 and fails. A length of all ones added to 0x300000
// wraps to 0x2FFFFF, so a test of the plain sum would miss it. A link to 0xFFFFFFF0 is aligned,
// but an entry there would run to 0x100000008. The variable 0x100200000 would name A if cut to 32
// bits, so its upper half has to be looked at.
const DiscoveryCase kCases[] = {
    {"NoVariable", {{A, {Data(0x300000, 16), End()}}}, std::nullopt, EFI_NOT_FOUND, false, EFI_NOT_FOUND},
    {"BadChecksumFailsDiscoveryButNotTheCheck",
     {{A, {Entry{16, 0x300000, 5}, End()}}},
     A,
     EFI_NOT_FOUND,
     false,
     EFI_SUCCESS},
    {"BadChecksumOnTheEndEntry", {{A, {Data(0x300000, 16), Entry{0, 0, 1}}}}, A, EFI_NOT_FOUND, false, EFI_SUCCESS},
    {"ListAddressTwoAboveAMultipleOfFour",
     {{A + 2, {Data(0x300000, 16), End()}}},
     A + 2,
     EFI_NOT_FOUND,
     false,
     EFI_SUCCESS},
    {"ListAddressZero", {}, 0, EFI_NOT_FOUND, false, EFI_SUCCESS},
    {"VariableWithUpperHalfSet",
     {{A, {Data(0x300000, 16), End()}}},
     0x100000000ull + A,
     EFI_NOT_FOUND,
     false,
     EFI_SUCCESS},
    {"OneAllZeroEntryIsEmptyButStored", {{A, {End()}}}, A, EFI_NOT_FOUND, true, EFI_SUCCESS},
    {"LinkToAnArrayOfOnlyTheEndEntry",
     {{A, {Data(0x300000, 16), Link(B)}}, {B, {End()}}},
     A,
     EFI_SUCCESS,
     true,
     EFI_SUCCESS},
    {"TwoChainedArrays",
     {{A, {Data(0x300000, 16), Data(0x310000, 32), Link(B)}}, {B, {Data(0x320000, 8), End()}}},
     A,
     EFI_SUCCESS,
     true,
     EFI_SUCCESS},
    {"ListStartingWithALink", {{A, {Link(B)}}, {B, {Data(0x300000, 8), End()}}}, A, EFI_SUCCESS, true, EFI_SUCCESS},
    {"LengthOfAllOnes", {{A, {Data(0x300000, ~0ull), End()}}}, A, EFI_NOT_FOUND, false, EFI_SUCCESS},
    {"BlockEndingAtFourGiB", {{A, {Data(0xFFFFF000, 0x1000), End()}}}, A, EFI_NOT_FOUND, false, EFI_SUCCESS},
    {"BlockEndingOneByteBelowFourGiB", {{A, {Data(0xFFFFF000, 0xFFF), End()}}}, A, EFI_SUCCESS, true, EFI_SUCCESS},
    {"LengthWithUpperHalfSet", {{A, {Data(0x1000, 0x100000000ull), End()}}}, A, EFI_NOT_FOUND, false, EFI_SUCCESS},
    {"EndEntryWithALength",
     {{A, {Data(0x300000, 16), Entry{0x100, 0, std::nullopt}}}},
     A,
     EFI_NOT_FOUND,
     false,
     EFI_SUCCESS},
    {"FirstEntryAnEndEntryWithALength", {{A, {Entry{0x100, 0, std::nullopt}}}}, A, EFI_NOT_FOUND, false, EFI_SUCCESS},
    {"DataAddressWithUpperHalfSet",
     {{A, {Data(0x100000000ull + 0x300000, 16), End()}}},
     A,
     EFI_NOT_FOUND,
     false,
     EFI_SUCCESS},
    {"LinkAddressWithUpperHalfSet",
     {{A, {Data(0x300000, 16), Link(0x100000000ull + B)}}, {B, {End()}}},
     A,
     EFI_NOT_FOUND,
     false,
     EFI_SUCCESS},
    {"MisalignedLinkTarget",
     {{A, {Data(0x300000, 16), Link(B + 2)}}, {B + 2, {End()}}},
     A,
     EFI_NOT_FOUND,
     false,
     EFI_SUCCESS},
    {"LinkToAnEntryCrossingFourGiB",
     {{A, {Data(0x300000, 16), Link(0xFFFFFFF0)}}},
     A,
     EFI_NOT_FOUND,
     false,
     EFI_SUCCESS},
    {"LoopOfOneArrayToItsFirstEntry",
     {{A, {Data(0x300000, 16), Data(0x310000, 16), Link(A)}}},
     A,
     EFI_NOT_FOUND,
     false,
     EFI_SUCCESS},
    {"LinkToItself", {{A, {Data(0x300000, 16), Link(A + 24)}}}, A, EFI_NOT_FOUND, false, EFI_SUCCESS},
    {"LinkIntoTheMiddleOfAWalkedArray",
     {{A, {Data(0x300000, 16), Data(0x310000, 16), Data(0x320000, 16), Link(B)}},
      {B, {Data(0x330000, 4), Link(A + 24)}}},
     A,
     EFI_NOT_FOUND,
     false,
     EFI_SUCCESS},
    {"LoopOfManyArrays",
     {{A, {Data(0x300000, 16), Link(B)}},
      {B, {Data(0x310000, 16), Link(C)}},
      {C, {Data(0x320000, 16), Link(D)}},
      {D, {Data(0x330000, 16), Link(B)}}},
     A,
     EFI_NOT_FOUND,
     false,
     EFI_SUCCESS},
    {"LinkIntoTheMiddleOfAnArrayNotYetWalked",
     {{A, {Data(0x300000, 16), Link(B + 48)}}, {B, {Data(0x1, 1), Data(0x2, 2), Data(0x310000, 16), End()}}},
     A,
     EFI_SUCCESS,
     true,
     EFI_SUCCESS},
};

// The module is the first half of the parameter, so SetUp unpacks it to start the environment.
class DiscoveryTable : public ::testing::TestWithParam<std::tuple<Module, DiscoveryCase>>, public CapsuleEnv {
 protected:
  void SetUp() override {
    Start(std::get<0>(GetParam()));
    Map(kArea, kAreaSize);
  }
};

// Runs discovery and then the update check on the same memory, so one row shows how differently
// the two treat the same list.
TEST_P(DiscoveryTable, GivesTheStatusAndPlaceOfTheCase) {
  const DiscoveryCase &Case = std::get<1>(GetParam());
  for (const Array &Each : Case.Arrays) {
    WriteEntries(Each.Address, Each.Entries);
  }
  // Leaving the variable absent is not the same as giving it the value 0: a variable holding 0 is
  // present, and the check accepts it.
  if (Case.Variable) {
    Variables.SetCapsuleUpdateData(*Case.Variable);
  }
  CAPSULE_BLOCK_DESCRIPTOR *Place = reinterpret_cast<CAPSULE_BLOCK_DESCRIPTOR *>(kUntouched);
  EXPECT_EQ(host::StatusName(MODULE_ROUTINE(GetCapsuleDescriptors)(Platform.Services(), &Place)),
            host::StatusName(Case.Expected));
  // A row with Stored set must also give Variable, because its value is read here. The address has
  // to come back exactly as the variable holds it.
  if (Case.Stored) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Place), static_cast<uintptr_t>(*Case.Variable));
  } else {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Place), kUntouched);
  }
  EXPECT_EQ(host::StatusName(MODULE_ROUTINE(CheckCapsuleUpdate)(Platform.Services())),
            host::StatusName(Case.ExpectedCheck));
}

// The order given to Combine, module and then case, must match the tuple that the fixture and
// CaseName take apart.
INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryTable, ::testing::Combine(BothModules(), ::testing::ValuesIn(kCases)),
                         CaseName);

class Discovery : public CapsuleTest {
 protected:
  void SetUp() override {
    CapsuleTest::SetUp();
    Map(kArea, kAreaSize);
  }
};

// The first entry's checksum is wrong (0xFFCFFFF0 would be right), so success proves that a null
// place skips the walk. The call count shows that the variable is still read, and only once.
TEST_P(Discovery, WithoutAPlaceOnlyReadsTheVariable) {
  WriteEntries(A, {Entry{16, 0x300000, 7}, End()});
  Variables.SetCapsuleUpdateData(A);
  EXPECT_EQ(MODULE_ROUTINE(GetCapsuleDescriptors)(Platform.Services(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Variables.GetVariableCalls(), 1u);
}

// List and variable are both good, so the failure can come only from the PPI lookup. The zero
// count at the end covers both calls: neither gets as far as GetVariable.
TEST_P(Discovery, MissingVariablePpiIsNotFound) {
  WriteEntries(A, {Data(0x300000, 16), End()});
  Variables.SetCapsuleUpdateData(A);
  Platform.InjectStatus(host::Service::LocatePpi, EFI_NOT_FOUND);
  CAPSULE_BLOCK_DESCRIPTOR *Place = reinterpret_cast<CAPSULE_BLOCK_DESCRIPTOR *>(kUntouched);
  EXPECT_EQ(MODULE_ROUTINE(GetCapsuleDescriptors)(Platform.Services(), &Place), EFI_NOT_FOUND);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Place), kUntouched);
  EXPECT_EQ(MODULE_ROUTINE(CheckCapsuleUpdate)(Platform.Services()), EFI_NOT_FOUND);
  EXPECT_EQ(Variables.GetVariableCalls(), 0u);
}

// Sixteen zero bytes cut to eight would read as address 0, which the check accepts in the
// ListAddressZero row. EFI_NOT_FOUND therefore shows that the size itself is refused.
TEST_P(Discovery, VariableLongerThanEightBytesIsNotFound) {
  WriteEntries(A, {Data(0x300000, 16), End()});
  Variables.Set(u"CapsuleUpdateData", CapsuleVendorGuid, std::vector<uint8_t>(16, 0));
  EXPECT_EQ(MODULE_ROUTINE(CheckCapsuleUpdate)(Platform.Services()), EFI_NOT_FOUND);
}

TEST_P(Discovery, VariableUnderAnotherVendorIsNotFound) {
  WriteEntries(A, {Data(0x300000, 16), End()});
  // The bytes are 0x200000 in little-endian order, the address of the good list, so the check
  // would succeed if the vendor GUID were left out of the lookup.
  Variables.Set(u"CapsuleUpdateData", ReadOnlyVariablePpiGuid, {0, 0, 0x20, 0, 0, 0, 0, 0});
  EXPECT_EQ(MODULE_ROUTINE(CheckCapsuleUpdate)(Platform.Services()), EFI_NOT_FOUND);
}

// The list stays in memory and only the variable goes away between the calls, so a remembered
// answer would show up as a second EFI_SUCCESS.
TEST_P(Discovery, ReadsTheVariableAfreshOnEveryCall) {
  WriteEntries(A, {Data(0x300000, 16), End()});
  Variables.SetCapsuleUpdateData(A);
  EXPECT_EQ(MODULE_ROUTINE(CheckCapsuleUpdate)(Platform.Services()), EFI_SUCCESS);
  Variables.RemoveCapsuleUpdateData();
  EXPECT_EQ(MODULE_ROUTINE(CheckCapsuleUpdate)(Platform.Services()), EFI_NOT_FOUND);
}

TEST_P(Discovery, LongValidListHasNoCap) {
  // 9000 entries in 3000 arrays of two data entries and a link: far more
  // than any small fixed bound, and every array only once.
  Map(0x400000, 3000 * 0x60);
  const uint32_t Arrays = 3000;
  for (uint32_t I = 0; I < Arrays; I++) {
    const uint32_t Here = 0x400000 + I * 0x60;
    WriteEntries(Here,
                 {Data(0x300000 + I * 2, 1), Data(0x300001 + I * 2, 1), I + 1 < Arrays ? Link(Here + 0x60) : End()});
  }
  Variables.SetCapsuleUpdateData(0x400000);
  CAPSULE_BLOCK_DESCRIPTOR *Place = nullptr;
  EXPECT_EQ(MODULE_ROUTINE(GetCapsuleDescriptors)(Platform.Services(), &Place), EFI_SUCCESS);
  UINTN Count = 0;
  UINT64 Total = 0;
  EXPECT_EQ(MODULE_ROUTINE(CountCapsuleBlocks)(Place, &Count, &Total), EFI_SUCCESS);
  // Links and the end entry are not counted, so 3000 arrays give 6000 blocks, and at one byte each
  // the total is 6000 as well.
  EXPECT_EQ(Count, 2 * Arrays);
  EXPECT_EQ(Total, 2u * Arrays);
}

TEST_P(Discovery, LongLoopIsFound) {
  // 2000 arrays, the last linking back to the 1000th.
  Map(0x400000, 2000 * 0x30);
  for (uint32_t I = 0; I < 2000; I++) {
    const uint32_t Here = 0x400000 + I * 0x30;
    // The last link goes to index 999, at 0x40BB50. The loop spans 1001 arrays and leaves out the
    // first 999, so a walk that compared only against the start of the list would never end.
    WriteEntries(Here, {Data(0x300000 + I, 1), Link(I + 1 < 2000 ? Here + 0x30 : 0x400000 + 999 * 0x30)});
  }
  Variables.SetCapsuleUpdateData(0x400000);
  CAPSULE_BLOCK_DESCRIPTOR *Place = nullptr;
  EXPECT_EQ(MODULE_ROUTINE(GetCapsuleDescriptors)(Platform.Services(), &Place), EFI_NOT_FOUND);
}

// The counter takes the first entry directly, so no variable is set. The array at B holds nothing
// but a link and adds nothing: 0x10 + 0x20 + 0x30 is 0x60 over 3 blocks. Both outputs are
// optional.
TEST_P(Discovery, CountsBlocksAndSumsTheirLengthsAcrossArrays) {
  WriteEntries(A, {Data(0x300000, 0x10), Data(0x310000, 0x20), Link(B)});
  WriteEntries(B, {Link(C)});
  WriteEntries(C, {Data(0x320000, 0x30), End()});
  UINTN Count = 0;
  UINT64 Total = 0;
  const auto *List = reinterpret_cast<const CAPSULE_BLOCK_DESCRIPTOR *>(A);
  EXPECT_EQ(MODULE_ROUTINE(CountCapsuleBlocks)(List, &Count, &Total), EFI_SUCCESS);
  EXPECT_EQ(Count, 3u);
  EXPECT_EQ(Total, 0x60u);
  EXPECT_EQ(MODULE_ROUTINE(CountCapsuleBlocks)(List, nullptr, nullptr), EFI_SUCCESS);
}

// Three times 0xF0000000 is 0x2D0000000, which 32 bits would cut to 0xD0000000. The blocks share
// one address, which does not matter for counting.
TEST_P(Discovery, SumOfLengthsDoesNotWrapAt4GiB) {
  WriteEntries(A, {Data(0x1000, 0xF0000000), Data(0x1000, 0xF0000000), Data(0x1000, 0xF0000000), End()});
  UINTN Count = 0;
  UINT64 Total = 0;
  EXPECT_EQ(MODULE_ROUTINE(CountCapsuleBlocks)(reinterpret_cast<const CAPSULE_BLOCK_DESCRIPTOR *>(A), &Count, &Total),
            EFI_SUCCESS);
  EXPECT_EQ(Total, 3ull * 0xF0000000);
}

// A chain without data fails whether it reaches the end entry through a link or starts with it. On
// failure the count keeps its old value, here 77.
TEST_P(Discovery, CountOfAChainWithoutDataIsNotFound) {
  WriteEntries(A, {Link(B)});
  WriteEntries(B, {End()});
  UINTN Count = 77;
  EXPECT_EQ(MODULE_ROUTINE(CountCapsuleBlocks)(reinterpret_cast<const CAPSULE_BLOCK_DESCRIPTOR *>(A), &Count, nullptr),
            EFI_NOT_FOUND);
  EXPECT_EQ(Count, 77u);
  EXPECT_EQ(MODULE_ROUTINE(CountCapsuleBlocks)(reinterpret_cast<const CAPSULE_BLOCK_DESCRIPTOR *>(B), &Count, nullptr),
            EFI_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Backends, Discovery, BothModules(), ModuleTestName);

}  // namespace
}  // namespace capsule_test
