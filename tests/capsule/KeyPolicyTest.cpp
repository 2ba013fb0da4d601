// The key policy on the host library and on the real image: which keys a
// key-1 signature is tried against, for each HOB list GetHobList can hand
// over, the policy HOB's byte, its length and its name, and the HOBs other
// modules leave in front of it, well-formed or not.
#include <optional>
#include <vector>

#include "AuthenticateTestSupport.h"

namespace capsule_test {
namespace {

// What GetHobList answers: the platform's list, a failure, or success with
// no list at all.
enum class HobListAnswer { List, Fails, Null };

// A HOB another module left in front of the policy HOB: made by CreateHob
// with Type and Length, then its header rewritten to say WrittenType and
// WrittenLength (CreateHob itself only makes well-formed HOBs).
struct FrontHob {
  uint16_t Type, Length;
  uint16_t WrittenType, WrittenLength;
};

struct PolicyCase {
  const char *Name;
  std::optional<std::vector<uint8_t>> PolicyData;  // the policy HOB's data, or no HOB
  bool OtherName;                                  // the HOB carries another GUID
  HobListAnswer HobList;
  EFI_STATUS Expected;
  std::vector<uint32_t> Asked;
  std::optional<FrontHob> Front = std::nullopt;
};

EMULATOR_ENTRY EFI_STATUS EFIAPI GetNullHobList(EFI_PEI_SERVICES **, VOID **HobList) {
  *HobList = nullptr;
  return EFI_SUCCESS;
}

using KeyPolicy = AuthenticateTable<PolicyCase>;

// The signature is key 1's: it verifies only where the policy lets key 1 be
// tried. A list the walk cannot trust allows key 0 alone, whatever the policy
// HOB behind the fault says.
TEST_P(KeyPolicy, DecidesWhetherTheSecondKeyIsTried) {
  const PolicyCase &Case = Param();
  if (Case.Front) {
    VOID *Hob = nullptr;
    ASSERT_EQ((*Platform.Services())->CreateHob(Platform.Services(), Case.Front->Type, Case.Front->Length, &Hob),
              EFI_SUCCESS);
    auto *Header = static_cast<EFI_HOB_GENERIC_HEADER *>(Hob);
    Header->HobType = Case.Front->WrittenType;
    Header->HobLength = Case.Front->WrittenLength;
  }
  if (Case.PolicyData) {
    ASSERT_NE(Platform.Hobs().AddGuidHob(Case.OtherName ? kNamespace : kPolicyName, *Case.PolicyData), 0u);
  }
  if (Case.HobList == HobListAnswer::Fails) {
    Platform.InjectStatus(host::Service::GetHobList, EFI_NOT_FOUND);
  } else if (Case.HobList == HobListAnswer::Null) {
    (*Platform.Services())->GetHobList = GetNullHobList;
  }
  ServeKeys({Modulus(0), Modulus(1)});
  EXPECT_EQ(host::StatusName(Check(Signed(1))), host::StatusName(Case.Expected));
  EXPECT_EQ(Asked(), Case.Asked);
}

constexpr uint16_t kGuidHob = EFI_HOB_TYPE_GUID_EXTENSION;
constexpr uint16_t kAllocationHob = EFI_HOB_TYPE_MEMORY_ALLOCATION;
constexpr HobListAnswer kList = HobListAnswer::List;
const std::vector<uint8_t> kBothKeys = {0}, kPrimaryOnly = {1};

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyPolicy,
    ::testing::Combine(
        BothModules(),
        ::testing::Values(
            PolicyCase{"NoPolicyHob", std::nullopt, false, kList, EFI_SUCCESS, {0, 1}},
            PolicyCase{"PrimaryKeyOnly0", kBothKeys, false, kList, EFI_SUCCESS, {0, 1}},
            PolicyCase{"PrimaryKeyOnly1", kPrimaryOnly, false, kList, EFI_SECURITY_VIOLATION, {0}},
            PolicyCase{"PrimaryKeyOnly0x80", std::vector<uint8_t>{0x80}, false, kList, EFI_SECURITY_VIOLATION, {0}},
            PolicyCase{
                "OnlyTheFirstDataByteCounts", std::vector<uint8_t>{0, 1, 1, 1}, false, kList, EFI_SUCCESS, {0, 1}},
            // Too short to say "both keys": key 0 only.
            PolicyCase{"PolicyHobWithoutADataByte", std::vector<uint8_t>{}, false, kList, EFI_SECURITY_VIOLATION, {0}},
            PolicyCase{"PrimaryKeyOnly1UnderAnotherGuid", kPrimaryOnly, true, kList, EFI_SUCCESS, {0, 1}},
            // No list to read a policy from: both keys, as callers rely on.
            PolicyCase{"HobListCannotBeHad", kPrimaryOnly, false, HobListAnswer::Fails, EFI_SUCCESS, {0, 1}},
            PolicyCase{
                "NullHobListFromASuccessfulGetHobList", std::nullopt, false, HobListAnswer::Null, EFI_SUCCESS, {0, 1}},
            // A GUID HOB too short for its name is stepped over by its length;
            // the policy HOB behind it decides.
            PolicyCase{"GuidHobOf8BytesThenPrimaryKeyOnly1",
                       kPrimaryOnly,
                       false,
                       kList,
                       EFI_SECURITY_VIOLATION,
                       {0},
                       FrontHob{kGuidHob, 8, kGuidHob, 8}},
            PolicyCase{"GuidHobOf8BytesThenPrimaryKeyOnly0",
                       kBothKeys,
                       false,
                       kList,
                       EFI_SUCCESS,
                       {0, 1},
                       FrontHob{kGuidHob, 8, kGuidHob, 8}},
            PolicyCase{"GuidHobOf16BytesThenPrimaryKeyOnly1",
                       kPrimaryOnly,
                       false,
                       kList,
                       EFI_SECURITY_VIOLATION,
                       {0},
                       FrontHob{kGuidHob, 16, kGuidHob, 16}},
            PolicyCase{"GuidHobOf16BytesThenPrimaryKeyOnly0",
                       kBothKeys,
                       false,
                       kList,
                       EFI_SUCCESS,
                       {0, 1},
                       FrontHob{kGuidHob, 16, kGuidHob, 16}},
            // A malformed list: key 0 only, whatever the policy HOB says.
            PolicyCase{"HobOf4BytesThenPrimaryKeyOnly1",
                       kPrimaryOnly,
                       false,
                       kList,
                       EFI_SECURITY_VIOLATION,
                       {0},
                       FrontHob{kAllocationHob, 8, kAllocationHob, 4}},
            PolicyCase{"HobOf4BytesThenPrimaryKeyOnly0",
                       kBothKeys,
                       false,
                       kList,
                       EFI_SECURITY_VIOLATION,
                       {0},
                       FrontHob{kAllocationHob, 8, kAllocationHob, 4}},
            PolicyCase{"HobOf0BytesThenNoPolicyHob",
                       std::nullopt,
                       false,
                       kList,
                       EFI_SECURITY_VIOLATION,
                       {0},
                       FrontHob{kAllocationHob, 8, kAllocationHob, 0}},
            PolicyCase{"HobOf12BytesThenPrimaryKeyOnly0",
                       kBothKeys,
                       false,
                       kList,
                       EFI_SECURITY_VIOLATION,
                       {0},
                       FrontHob{kAllocationHob, 16, kAllocationHob, 12}},
            // The end HOB ends the walk cleanly whatever its length says: the
            // policy HOB behind it is not part of the list.
            PolicyCase{"EndHobOf4BytesBeforePrimaryKeyOnly1",
                       kPrimaryOnly,
                       false,
                       kList,
                       EFI_SUCCESS,
                       {0, 1},
                       FrontHob{kAllocationHob, 8, EFI_HOB_TYPE_END_OF_HOB_LIST, 4}})),
    TableCaseName<PolicyCase>);

}  // namespace
}  // namespace capsule_test
