// Both Foundations dispatch a volume's PEIMs by their dependency expressions:
// one table of volumes, each PEIM entered by the test, which installs the PPIs
// the case names for it through the Foundation's own InstallPpi, and the
// order of entry and every file's state held against the case's.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "FoundationUnderTest.h"
#include "host/firmware/FirmwareVolume.h"
#include "platform-core/PeimDispatch.h"

namespace {

using foundation_test::Backend;

// Tag is also the GUID's last byte, offset 15, which is where EnterPeim reads it back from the
// file.
EFI_GUID Named(uint8_t Tag) { return {0xF11E0000u | Tag, 0x1111, 0x2222, {3, 3, 4, 4, 5, 5, 6, Tag}}; }
// Differs from Named only in the first field, so a PPI and a file with the same tag never share a
// GUID.
EFI_GUID Ppi(uint8_t Tag) { return {0x99100000u | Tag, 0x1111, 0x2222, {3, 3, 4, 4, 5, 5, 6, Tag}}; }

std::vector<uint8_t> GuidBytes(const EFI_GUID &G) {
  const auto *B = reinterpret_cast<const uint8_t *>(&G);
  return {B, B + sizeof(G)};
}
// 17 bytes, the opcode and a PPI's GUID, with no DEPEX_END, so that Cat can put operators after
// it; the case has to end the expression itself.
std::vector<uint8_t> Push(uint8_t Tag) {
  std::vector<uint8_t> E = {DEPEX_PUSH};
  const std::vector<uint8_t> G = GuidBytes(Ppi(Tag));
  E.insert(E.end(), G.begin(), G.end());
  return E;
}
// A whole expression, DEPEX_END included; its GUID names a file, not a PPI.
std::vector<uint8_t> Order(uint8_t Op, uint8_t Target) {
  std::vector<uint8_t> E = {Op};
  const std::vector<uint8_t> G = GuidBytes(Named(Target));
  E.insert(E.end(), G.begin(), G.end());
  E.push_back(DEPEX_END);
  return E;
}
std::vector<uint8_t> Cat(std::vector<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> E;
  for (const auto &P : Parts) E.insert(E.end(), P.begin(), P.end());
  return E;
}

struct Peim {
  uint8_t Tag;
  // False builds a file with no dependency section, which is entered (file 2 of the first case);
  // true with an empty Depex builds a section without opcodes, which ends REFUSED (file 4 of the
  // last case).
  bool HasDepex;
  std::vector<uint8_t> Depex;
  std::vector<uint8_t> Installs;  // tags of the PPIs its entry installs
};

struct Case {
  const char *Name;
  std::vector<Peim> Peims;
  std::vector<uint8_t> Entered;          // tags, in the order entered
  std::map<uint8_t, PEIM_STATE> States;  // of the files never entered
};

const std::vector<uint8_t> kTrue = {DEPEX_TRUE, DEPEX_END};

// In the AND case only file 3 can run at first; its PPI 7 satisfies file 2's OR although 9 never
// comes, and file 2's PPI 8 completes file 1's AND, hence 3, 2, 1. In the NOT case file 1 comes
// before PPI 7 exists, while file 3 comes after file 2 has installed it and stays PENDING. In the
// surrounding case files 1 and 2 wait until file 4's PPI 7 lets file 3 run.
std::vector<Case> Cases() {
  return {
      {"TrueAndNoExpressionRunInVolumeOrder",
       {{1, true, kTrue, {}}, {2, false, {}, {}}, {3, true, kTrue, {}}},
       {1, 2, 3},
       {}},
      {"PushWaitsForALaterFilesPpi", {{1, true, Cat({Push(7), {DEPEX_END}}), {}}, {2, true, kTrue, {7}}}, {2, 1}, {}},
      {"AndWaitsForBothOrForOne",
       {{1, true, Cat({Push(7), Push(8), {DEPEX_AND, DEPEX_END}}), {}},
        {2, true, Cat({Push(7), Push(9), {DEPEX_OR, DEPEX_END}}), {8}},
        {3, true, kTrue, {7}}},
       {3, 2, 1},
       {}},
      {"NotRunsWhileThePpiIsMissing",
       {{1, true, Cat({Push(7), {DEPEX_NOT, DEPEX_END}}), {}},
        {2, true, kTrue, {7}},
        {3, true, Cat({Push(7), {DEPEX_NOT, DEPEX_END}}), {}}},
       {1, 2},
       {{3, PEIM_STATE::PENDING}}},
      {"BeforeAndAfterSurroundTheirTarget",
       {{1, true, Order(DEPEX_AFTER, 3), {}},
        {2, true, Order(DEPEX_BEFORE, 3), {}},
        {3, true, Cat({Push(7), {DEPEX_END}}), {}},
        {4, true, kTrue, {7}}},
       {4, 2, 3, 1},
       {}},
      {"OrderOfAMissingFileNeverRuns",
       {{1, true, Order(DEPEX_BEFORE, 9), {}}, {2, true, kTrue, {}}},
       {2},
       {{1, PEIM_STATE::PENDING}}},
      {"SorFalseAndMalformedNeverRun",
       {{1, true, {DEPEX_SOR, DEPEX_TRUE, DEPEX_END}, {}},
        {2, true, {DEPEX_FALSE, DEPEX_END}, {}},
        {3, true, {DEPEX_TRUE, DEPEX_TRUE, DEPEX_END}, {}},
        {4, true, {}, {}}},
       {},
       {{1, PEIM_STATE::ON_REQUEST}, {2, PEIM_STATE::PENDING}, {3, PEIM_STATE::REFUSED}, {4, PEIM_STATE::REFUSED}}},
  };
}

// What the test's entry point sees: the Foundation and the case.
struct Entering {
  foundation_test::FoundationUnderTest *F;
  const Case *C;
  std::vector<uint8_t> Entered;
  // Descriptors point into this vector, so it must not reallocate while a case runs.
  std::vector<EFI_GUID> Guids;
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Descriptors;
};

EFI_STATUS EnterPeim(const UINT8 *File, UINT32, VOID *Context) {
  auto *E = static_cast<Entering *>(Context);
  // An FFS file begins with its name GUID, so byte 15 is the tag Named put there.
  const uint8_t Tag = File[15];
  E->Entered.push_back(Tag);
  for (const Peim &P : E->C->Peims) {
    if (P.Tag != Tag) continue;
    for (uint8_t Installs : P.Installs) {
      E->Guids.push_back(Ppi(Installs));
      // The flags make this single descriptor a complete list. The GUID's address doubles as the
      // interface pointer, since the cases only ask whether a PPI is present.
      E->Descriptors.push_back(
          {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &E->Guids.back(), &E->Guids.back()});
      EFI_PEI_SERVICES **S = E->F->Services();
      EXPECT_EQ((*S)->InstallPpi(S, &E->Descriptors.back()), EFI_SUCCESS);
    }
  }
  return EFI_SUCCESS;
}

class FoundationDispatch : public ::testing::TestWithParam<Backend> {};

TEST_P(FoundationDispatch, EntersEachPeimAsItsExpressionSays) {
  for (const Case &C : Cases()) {
    SCOPED_TRACE(C.Name);
    // A new Foundation for each case, as a PPI 7 left from an earlier one would satisfy the next
    // case's Push(7) too early.
    const std::unique_ptr<foundation_test::FoundationUnderTest> F = foundation_test::StartFoundation(GetParam());
    std::vector<host::VolumeFile> Files;
    for (const Peim &P : C.Peims) {
      const std::vector<uint8_t> Image(64, 0xCC);
      if (P.HasDepex) {
        Files.push_back({host::BuildPeimFile(Named(P.Tag), Image, P.Depex), 8});
      } else {
        // Built from a PE32 section alone, since BuildPeimFile is given an expression even when it
        // is empty.
        std::vector<uint8_t> Body;
        host::AppendSection(&Body, host::kSectionPe32, Image);
        Files.push_back({host::BuildFfsFile(Named(P.Tag), host::kFvFileTypePeim, Body), 8});
      }
    }
    std::vector<uint8_t> Bytes;
    std::string Error;
    ASSERT_TRUE(host::BuildVolume(Files, 0x10000, &Bytes, &Error)) << Error;
    FV_VOLUME Volume;
    ASSERT_EQ(FvParseVolume(Bytes.data(), static_cast<UINT32>(Bytes.size()), &Volume, nullptr), FV_FAULT::NONE);
    // Static, so shared by the cases and both backends; each case relies on DispatchStart to reset
    // it.
    static DISPATCH_STATE State;
    ASSERT_TRUE(DispatchStart(Volume, &State));
    Entering E{F.get(), &C, {}, {}, {}};
    // Room for 16 installs keeps the addresses handed to InstallPpi valid; the present cases make
    // at most two.
    E.Guids.reserve(16);
    E.Descriptors.reserve(16);
    EXPECT_EQ(F->Dispatch(Volume, &State, EnterPeim, &E), C.Entered.size());
    EXPECT_EQ(E.Entered, C.Entered);
    // A second call finds nothing new to enter.
    EXPECT_EQ(F->Dispatch(Volume, &State, EnterPeim, &E), 0u);
    for (const auto &[Tag, Expected] : C.States) {
      const PEIM_RECORD *R = DispatchFind(State, Named(Tag));
      ASSERT_NE(R, nullptr);
      EXPECT_EQ(R->State, Expected) << "file " << int(Tag);
    }
    // Order counts from 1: in the surrounding case file 4 has 1 and file 1 has 4. EntryStatus is
    // what EnterPeim returned.
    for (size_t I = 0; I < C.Entered.size(); I++) {
      const PEIM_RECORD *R = DispatchFind(State, Named(C.Entered[I]));
      ASSERT_NE(R, nullptr);
      EXPECT_EQ(R->Order, I + 1);
      EXPECT_EQ(R->EntryStatus, EFI_SUCCESS);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothFoundations, FoundationDispatch, ::testing::Values(Backend::Emulator, Backend::Board),
                         [](const ::testing::TestParamInfo<Backend> &Info) {
                           return std::string(foundation_test::BackendName(Info.param));
                         });

}  // namespace
