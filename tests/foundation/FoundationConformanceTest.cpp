// One table of cases run against both PEI Foundations, the emulator's and the
// board's, through the services table as a module calls them: PPI install,
// reinstall, locate and notify with null and duplicate descriptors and at the
// database's capacity; the boot mode; the hand-off HOB and HOB creation at
// the limits of a HOB and of the list; pool and pages at the limits of their
// regions; CopyMem on every kind of overlap; status codes and the assertion
// record. Where the two once differed, the case holds what both now do.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "FoundationUnderTest.h"
#include "common/AssertRecord.h"
#include "platform-core/FoundationContract.h"
#include "platform-core/MemoryMap.h"
#include "support/Assert.h"

namespace {

using foundation_test::Backend;
using foundation_test::FoundationUnderTest;
using foundation_test::ReportedCode;

// The two GUIDs differ in their first field alone, so a comparison that skipped that field would
// take one for the other.
const EFI_GUID kGuidA = {0xA0A0A0A0, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
const EFI_GUID kGuidB = {0xB0B0B0B0, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
int PpiA1, PpiA2, PpiB1;  // interfaces: only their addresses matter

constexpr UINT32 kPpi = EFI_PEI_PPI_DESCRIPTOR_PPI;
// A list carries no count: it ends at the descriptor with this flag, which is or'ed onto the
// descriptor's kind. Without it a walk would run past the array. Alone it gives a descriptor with
// no kind, which the refusal cases use as the malformed one.
constexpr UINT32 kLast = EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINT32 kCallback = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;
constexpr UINT32 kDispatch = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH;

// The callbacks the Foundation ran, in order.
struct NotifyCall {
  // The address the Foundation passed to the callback. The cases compare it with the address of
  // the descriptor they registered, so a copy of the descriptor would fail them.
  const EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor;
  const void *Ppi;
};
// Global because a notification callback is a plain function with no argument for a context of the
// test's own. SetUp empties it before each case.
std::vector<NotifyCall> gCalls;
// What RecordAndInstall installs when it runs (once), null for nothing.
const EFI_PEI_PPI_DESCRIPTOR *gInstallFromCallback = nullptr;

EFI_STATUS EFIAPI Record(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi) {
  gCalls.push_back(NotifyCall{Descriptor, Ppi});
  return EFI_SUCCESS;
}

// The call is recorded before the install, because the install may run further callbacks: gCalls
// then holds the outer call first and the nested one after it.
EFI_STATUS EFIAPI RecordAndInstall(EFI_PEI_SERVICES **Services, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi) {
  gCalls.push_back(NotifyCall{Descriptor, Ppi});
  if (const EFI_PEI_PPI_DESCRIPTOR *Install = gInstallFromCallback) {
    // Cleared before InstallPpi, not after: the install runs callbacks while this one is still
    // active, and a nested run of this function that still saw the pointer would install again,
    // without end.
    gInstallFromCallback = nullptr;
    EXPECT_EQ((*Services)->InstallPpi(Services, Install), EFI_SUCCESS);
  }
  return EFI_SUCCESS;
}

// The calls of one case, on one Foundation.
class Calls {
 public:
  // Keeps a reference to the Foundation and its services pointer, so the Foundation must outlive
  // this object. Each call goes through the table and hands the same pointer back as its first
  // argument, as a module does.
  explicit Calls(FoundationUnderTest &F) : F_(F), S_(F.Services()) {}
  EFI_STATUS Install(const EFI_PEI_PPI_DESCRIPTOR *List) { return (*S_)->InstallPpi(S_, List); }
  EFI_STATUS Reinstall(const EFI_PEI_PPI_DESCRIPTOR *Old, const EFI_PEI_PPI_DESCRIPTOR *New) {
    return (*S_)->ReInstallPpi(S_, Old, New);
  }
  EFI_STATUS Notify(const EFI_PEI_NOTIFY_DESCRIPTOR *List) { return (*S_)->NotifyPpi(S_, List); }
  // LocatePpi's status; *Ppi and *Descriptor as it left them.
  EFI_STATUS Locate(const EFI_GUID *Guid, UINTN Instance, VOID **Ppi, EFI_PEI_PPI_DESCRIPTOR **Descriptor = nullptr) {
    return (*S_)->LocatePpi(S_, Guid, Instance, Descriptor, Ppi);
  }
  // The interface of instance Instance of Guid; null when LocatePpi fails.
  const void *Find(const EFI_GUID &Guid, UINTN Instance = 0) {
    VOID *Ppi = nullptr;
    // Any failure becomes null, so a caller can't tell a missing PPI from a refused argument;
    // cases that need the status use Locate. The interfaces installed here are addresses of
    // variables, so null can't be a real result.
    return Locate(&Guid, Instance, &Ppi) == EFI_SUCCESS ? Ppi : nullptr;
  }
  EFI_STATUS CreateHob(UINT16 Type, UINT16 Length, VOID **Hob) { return (*S_)->CreateHob(S_, Type, Length, Hob); }
  EFI_HOB_HANDOFF_INFO_TABLE *Handoff() {
    VOID *List = nullptr;
    // An ASSERT can't be used here: on failure it returns without a value, which a function with a
    // result can't do.
    EXPECT_EQ((*S_)->GetHobList(S_, &List), EFI_SUCCESS);
    return static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(List);
  }
  EFI_STATUS Pool(UINTN Size, VOID **Buffer) { return (*S_)->AllocatePool(S_, Size, Buffer); }
  EFI_STATUS Pages(UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
    return (*S_)->AllocatePages(S_, EfiBootServicesData, Pages, Memory);
  }
  EFI_PEI_SERVICES *Table() { return *S_; }
  EFI_PEI_SERVICES **Services() { return S_; }
  std::vector<ReportedCode> Codes() const { return F_.ReportedCodes(); }

 private:
  FoundationUnderTest &F_;
  EFI_PEI_SERVICES **S_;
};

struct Case {
  const char *Name;
  std::function<void(Calls &)> Run;
};

// A status code as a listener reads it: without an assertion, or with one.
ReportedCode Code(uint32_t Type, uint32_t Value, uint32_t Instance) {
  // Leaves the assertion fields as ReportedCode constructs them, so an expected plain code doesn't
  // match a reported one that was read as an assertion.
  ReportedCode R;
  R.Type = Type;
  R.Value = Value;
  R.Instance = Instance;
  return R;
}
ReportedCode AssertionCode(uint32_t Type, uint32_t Value, uint32_t Instance, const std::string &File, uint32_t Line,
                           const std::string &Description) {
  ReportedCode R = Code(Type, Value, Instance);
  R.Assertion = true;
  R.File = File;
  R.Line = Line;
  R.Description = Description;
  return R;
}

// Turns an address the Foundation reports into a pointer in the test's own process. The cases read
// and write through it, so the regions must be mapped at their fixed addresses.
uint8_t *At(uint64_t Address) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(Address)); }

// Walks the HOB list from the hand-off HOB to the end HOB; the HOBs between, in order.
std::vector<const EFI_HOB_GENERIC_HEADER *> HobsAfterHandoff(const EFI_HOB_HANDOFF_INFO_TABLE *Handoff) {
  std::vector<const EFI_HOB_GENERIC_HEADER *> Hobs;
  // The first HOB after the hand-off HOB is found by the length the hand-off HOB stores, not by
  // its type's size. This local hides the function At inside this walk.
  const uint8_t *At = reinterpret_cast<const uint8_t *>(Handoff) + Handoff->Header.HobLength;
  for (auto *H = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(At); H->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       H = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const uint8_t *>(H) + H->HobLength)) {
    // A zero length would step to the same HOB for ever, and the count stops a walk whose end HOB
    // was lost. ADD_FAILURE marks the test failed without returning, so the HOBs gathered so far
    // still reach the caller.
    if (H->HobLength == 0 || Hobs.size() > 1000) {
      ADD_FAILURE() << "the HOB list does not end";
      break;
    }
    Hobs.push_back(H);
  }
  return Hobs;
}

// Each name becomes part of a test name, so it must be unique and made of letters, digits and
// underscores. Descriptors that get installed or registered are static, since the database refers
// to them by address after the call.
const Case kCases[] = {
    // PPIs
    {"InstallRefusesNullAndMalformedListsWhole",
     [](Calls &C) {
       EXPECT_EQ(C.Install(nullptr), EFI_INVALID_PARAMETER);
       // In both lists the first descriptor is good and the second is bad, so a Foundation that
       // installed while it checked would leave kGuidA behind. The whole list has to be checked
       // before anything is stored.
       const EFI_PEI_PPI_DESCRIPTOR NoFlag[] = {{kPpi, &kGuidA, &PpiA1}, {kLast, &kGuidB, &PpiB1}};
       const EFI_PEI_PPI_DESCRIPTOR NoGuid[] = {{kPpi, &kGuidA, &PpiA1}, {kPpi | kLast, nullptr, &PpiB1}};
       EXPECT_EQ(C.Install(NoFlag), EFI_INVALID_PARAMETER);
       EXPECT_EQ(C.Install(NoGuid), EFI_INVALID_PARAMETER);
       EXPECT_EQ(C.Find(kGuidA), nullptr);  // the good first descriptor was not installed either
     }},
    {"DuplicateDescriptorsAreInstancesInInstallationOrder",
     [](Calls &C) {
       static const EFI_PEI_PPI_DESCRIPTOR First = {kPpi | kLast, &kGuidA, &PpiA1};
       static const EFI_PEI_PPI_DESCRIPTOR Second[] = {{kPpi, &kGuidB, &PpiB1}, {kPpi | kLast, &kGuidA, &PpiA2}};
       ASSERT_EQ(C.Install(&First), EFI_SUCCESS);
       // The same descriptor at the same address a second time is a second instance, not an error
       // and not ignored. With Second the database then holds A, A, B, A: instance 2 of kGuidA is
       // the fourth entry, because the entry of kGuidB between them is not counted.
       ASSERT_EQ(C.Install(&First), EFI_SUCCESS);
       ASSERT_EQ(C.Install(Second), EFI_SUCCESS);
       EXPECT_EQ(C.Find(kGuidA, 0), &PpiA1);
       EXPECT_EQ(C.Find(kGuidA, 1), &PpiA1);
       EXPECT_EQ(C.Find(kGuidA, 2), &PpiA2);
       EXPECT_EQ(C.Find(kGuidA, 3), nullptr);
       EXPECT_EQ(C.Find(kGuidB, 0), &PpiB1);
       VOID *Ppi = nullptr;
       EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
       ASSERT_EQ(C.Locate(&kGuidA, 2, &Ppi, &Descriptor), EFI_SUCCESS);
       EXPECT_EQ(Descriptor, &Second[1]);
     }},
    {"LocateRefusesANullGuidOrPpiAndFindsNothingNotInstalled",
     [](Calls &C) {
       static const EFI_PEI_PPI_DESCRIPTOR A = {kPpi | kLast, &kGuidA, &PpiA1};
       ASSERT_EQ(C.Install(&A), EFI_SUCCESS);
       // Starts at an address that is neither null nor the right answer, so that a failing call
       // which wrote to it would show.
       VOID *Ppi = &PpiB1;
       EXPECT_EQ(C.Locate(nullptr, 0, &Ppi), EFI_INVALID_PARAMETER);
       EXPECT_EQ(C.Locate(&kGuidA, 0, nullptr), EFI_INVALID_PARAMETER);
       EXPECT_EQ(C.Locate(&kGuidB, 0, &Ppi), EFI_NOT_FOUND);
       EXPECT_EQ(Ppi, &PpiB1);  // untouched by the failures
       // The descriptor output is optional: null is accepted here, while a null interface output
       // was refused above.
       EXPECT_EQ(C.Locate(&kGuidA, 0, &Ppi, nullptr), EFI_SUCCESS);
       EXPECT_EQ(Ppi, &PpiA1);
     }},
    {"ReinstallReplacesTheFirstInstanceAndRunsTheNewGuidsCallbacks",
     [](Calls &C) {
       static const EFI_PEI_PPI_DESCRIPTOR Old = {kPpi | kLast, &kGuidA, &PpiA1};
       static const EFI_PEI_PPI_DESCRIPTOR New = {kPpi | kLast, &kGuidA, &PpiA2};
       static const EFI_PEI_NOTIFY_DESCRIPTOR OnA = {kCallback | kLast, &kGuidA, Record};
       ASSERT_EQ(C.Install(&Old), EFI_SUCCESS);
       ASSERT_EQ(C.Install(&Old), EFI_SUCCESS);
       ASSERT_EQ(C.Notify(&OnA), EFI_SUCCESS);  // runs twice at once, for both instances
       // Drops the two calls made at registration, so that the count below is that of the
       // reinstall alone.
       gCalls.clear();
       // Old is in the database twice. Only the first entry is replaced: instance 0 becomes PpiA2
       // and instance 1 stays PpiA1. The callback runs once, for the new interface, and not again
       // for the instance that stayed.
       ASSERT_EQ(C.Reinstall(&Old, &New), EFI_SUCCESS);
       EXPECT_EQ(C.Find(kGuidA, 0), &PpiA2);
       EXPECT_EQ(C.Find(kGuidA, 1), &PpiA1);
       ASSERT_EQ(gCalls.size(), 1u);
       EXPECT_EQ(gCalls[0].Descriptor, &OnA);
       EXPECT_EQ(gCalls[0].Ppi, &PpiA2);
     }},
    // The emulator's ReInstallPpi once took a New without a GUID, and the next
    // LocatePpi compared against the null GUID and crashed.
    {"ReinstallRefusesNullAndMalformedDescriptorsAndAnOldNotInstalled",
     [](Calls &C) {
       static const EFI_PEI_PPI_DESCRIPTOR Old = {kPpi | kLast, &kGuidA, &PpiA1};
       static const EFI_PEI_PPI_DESCRIPTOR NoGuid = {kPpi | kLast, nullptr, &PpiA2};
       static const EFI_PEI_PPI_DESCRIPTOR NoFlag = {kLast, &kGuidA, &PpiA2};
       // Well formed and of the same GUID as Old, but not installed. Reinstall must look for the
       // old descriptor by its address: a search by GUID would find Old and replace it instead of
       // returning EFI_NOT_FOUND.
       static const EFI_PEI_PPI_DESCRIPTOR Elsewhere = {kPpi | kLast, &kGuidA, &PpiA2};
       ASSERT_EQ(C.Install(&Old), EFI_SUCCESS);
       EXPECT_EQ(C.Reinstall(nullptr, &Elsewhere), EFI_INVALID_PARAMETER);
       EXPECT_EQ(C.Reinstall(&Old, nullptr), EFI_INVALID_PARAMETER);
       EXPECT_EQ(C.Reinstall(&Old, &NoGuid), EFI_INVALID_PARAMETER);
       EXPECT_EQ(C.Reinstall(&Old, &NoFlag), EFI_INVALID_PARAMETER);
       EXPECT_EQ(C.Reinstall(&Elsewhere, &Old), EFI_NOT_FOUND);
       EXPECT_EQ(C.Find(kGuidA), &PpiA1);
       // No descriptor here has kGuidB, so this search compares against every installed entry and
       // would meet a null GUID that a refused reinstall had left in the database.
       EXPECT_EQ(C.Find(kGuidB), nullptr);
     }},
    {"NotifyRefusesNullAndMalformedListsWhole",
     [](Calls &C) {
       EXPECT_EQ(C.Notify(nullptr), EFI_INVALID_PARAMETER);
       // Each list has a good callback first and then one fault: no kind, no GUID or no function.
       // A fault in the second entry must also keep the first from being registered.
       static const EFI_PEI_NOTIFY_DESCRIPTOR NoKind[] = {{kCallback, &kGuidA, Record}, {kLast, &kGuidA, Record}};
       static const EFI_PEI_NOTIFY_DESCRIPTOR NoGuid[] = {{kCallback, &kGuidA, Record},
                                                          {kCallback | kLast, nullptr, Record}};
       static const EFI_PEI_NOTIFY_DESCRIPTOR NoCallback[] = {{kCallback, &kGuidA, Record},
                                                              {kCallback | kLast, &kGuidA, nullptr}};
       EXPECT_EQ(C.Notify(NoKind), EFI_INVALID_PARAMETER);
       EXPECT_EQ(C.Notify(NoGuid), EFI_INVALID_PARAMETER);
       EXPECT_EQ(C.Notify(NoCallback), EFI_INVALID_PARAMETER);
       static const EFI_PEI_PPI_DESCRIPTOR A = {kPpi | kLast, &kGuidA, &PpiA1};
       // No PPI was installed while the lists were refused, so a wrongly registered callback would
       // have stayed silent. Installing kGuidA now would make it run.
       ASSERT_EQ(C.Install(&A), EFI_SUCCESS);
       EXPECT_TRUE(gCalls.empty());  // the good first descriptors were not registered
     }},
    // A dispatch notification waits for a dispatcher, which neither Foundation
    // has; the emulator once ran them as callbacks.
    {"CallbacksRunForPpisInstalledBeforeAndAfterDispatchNotificationsNever",
     [](Calls &C) {
       static const EFI_PEI_PPI_DESCRIPTOR A1 = {kPpi | kLast, &kGuidA, &PpiA1};
       static const EFI_PEI_PPI_DESCRIPTOR A2 = {kPpi | kLast, &kGuidA, &PpiA2};
       static const EFI_PEI_PPI_DESCRIPTOR B1 = {kPpi | kLast, &kGuidB, &PpiB1};
       // Both entries use the same function and GUID, so only the recorded descriptor tells which
       // of them ran. The dispatch entry comes first and must not hide the callback after it.
       static const EFI_PEI_NOTIFY_DESCRIPTOR List[] = {{kDispatch, &kGuidA, Record},
                                                        {kCallback | kLast, &kGuidA, Record}};
       ASSERT_EQ(C.Install(&A1), EFI_SUCCESS);
       ASSERT_EQ(C.Notify(List), EFI_SUCCESS);
       ASSERT_EQ(gCalls.size(), 1u);
       EXPECT_EQ(gCalls[0].Descriptor, &List[1]);
       EXPECT_EQ(gCalls[0].Ppi, &PpiA1);
       // Must add no call, being of another GUID. The count is checked after the next install,
       // where it is 2 and the second call is for PpiA2.
       ASSERT_EQ(C.Install(&B1), EFI_SUCCESS);
       ASSERT_EQ(C.Install(&A2), EFI_SUCCESS);
       ASSERT_EQ(gCalls.size(), 2u);
       EXPECT_EQ(gCalls[1].Descriptor, &List[1]);
       EXPECT_EQ(gCalls[1].Ppi, &PpiA2);
     }},
    {"ACallbackMayInstallAPpiWhoseCallbacksThenRun",
     [](Calls &C) {
       static const EFI_PEI_PPI_DESCRIPTOR A = {kPpi | kLast, &kGuidA, &PpiA1};
       static const EFI_PEI_PPI_DESCRIPTOR B = {kPpi | kLast, &kGuidB, &PpiB1};
       static const EFI_PEI_NOTIFY_DESCRIPTOR List[] = {{kCallback, &kGuidA, RecordAndInstall},
                                                        {kCallback | kLast, &kGuidB, Record}};
       // Set before Notify, but used only at the install of A: with no PPI of kGuidA present,
       // registration runs nothing. Installing A then runs RecordAndInstall, which installs B,
       // which runs Record, so the calls are A's and then B's.
       gInstallFromCallback = &B;
       ASSERT_EQ(C.Notify(List), EFI_SUCCESS);
       ASSERT_EQ(C.Install(&A), EFI_SUCCESS);
       ASSERT_EQ(gCalls.size(), 2u);
       EXPECT_EQ(gCalls[0].Ppi, &PpiA1);
       EXPECT_EQ(gCalls[1].Descriptor, &List[1]);
       EXPECT_EQ(gCalls[1].Ppi, &PpiB1);
       EXPECT_EQ(C.Find(kGuidB), &PpiB1);
     }},
    // The emulator's database once grew without bound; the board's holds 64 of each.
    {"TheDatabaseHoldsItsCapacityAndRefusesAListThatWouldPassItWhole",
     [](Calls &C) {
       // One descriptor more than fits, each a list of its own, so the last is the one to be
       // refused.
       static std::vector<EFI_PEI_PPI_DESCRIPTOR> Ppis(FOUNDATION_MAXIMUM_PPIS + 1, {kPpi | kLast, &kGuidA, &PpiA1});
       static const EFI_PEI_PPI_DESCRIPTOR Pair[] = {{kPpi, &kGuidB, &PpiB1}, {kPpi | kLast, &kGuidB, &PpiB1}};
       // Stops one short of the capacity. With 64 places, 63 are filled: Pair needs two and is
       // refused, the 64th descriptor then fits, and the 65th is refused.
       for (uint32_t I = 0; I + 1 < FOUNDATION_MAXIMUM_PPIS; I++) {
         ASSERT_EQ(C.Install(&Ppis[I]), EFI_SUCCESS) << I;
       }
       EXPECT_EQ(C.Install(Pair), EFI_OUT_OF_RESOURCES);
       // Pair's first descriptor would have fitted by itself. That it isn't found shows the room
       // was checked for the whole list before anything was stored, and the next install shows the
       // last place is still free.
       EXPECT_EQ(C.Find(kGuidB), nullptr);
       EXPECT_EQ(C.Install(&Ppis[FOUNDATION_MAXIMUM_PPIS - 1]), EFI_SUCCESS);
       EXPECT_EQ(C.Install(&Ppis[FOUNDATION_MAXIMUM_PPIS]), EFI_OUT_OF_RESOURCES);
       EXPECT_EQ(C.Find(kGuidA, FOUNDATION_MAXIMUM_PPIS - 1), &PpiA1);

       static std::vector<EFI_PEI_NOTIFY_DESCRIPTOR> Notifies(FOUNDATION_MAXIMUM_NOTIFICATIONS + 1,
                                                              {kCallback | kLast, &kGuidB, Record});
       static const EFI_PEI_NOTIFY_DESCRIPTOR NotifyPair[] = {{kCallback, &kGuidB, Record},
                                                              {kCallback | kLast, &kGuidB, Record}};
       // The same count for notifications, now with the PPIs full: the two capacities are
       // separate, and neither uses up the other's places.
       for (uint32_t I = 0; I + 1 < FOUNDATION_MAXIMUM_NOTIFICATIONS; I++) {
         ASSERT_EQ(C.Notify(&Notifies[I]), EFI_SUCCESS) << I;
       }
       EXPECT_EQ(C.Notify(NotifyPair), EFI_OUT_OF_RESOURCES);
       EXPECT_EQ(C.Notify(&Notifies[FOUNDATION_MAXIMUM_NOTIFICATIONS - 1]), EFI_SUCCESS);
       EXPECT_EQ(C.Notify(&Notifies[FOUNDATION_MAXIMUM_NOTIFICATIONS]), EFI_OUT_OF_RESOURCES);
       EXPECT_TRUE(gCalls.empty());  // no PPI of kGuidB was installed
     }},

    // Boot mode and the hand-off HOB. The emulator's GetBootMode and
    // GetHobList once wrote through a null pointer; its hand-off HOB held no
    // boot mode, the board's the size of RAM as the top of its memory.
    {"BootModeIsWhatWasSetAndTheHandoffHobHoldsIt",
     [](Calls &C) {
       // Starts at a value that is neither of the modes expected below, so a call that returned
       // success without writing would fail the next check.
       EFI_BOOT_MODE Mode = 0xFF;
       EXPECT_EQ(C.Table()->GetBootMode(C.Services(), nullptr), EFI_INVALID_PARAMETER);
       ASSERT_EQ(C.Table()->GetBootMode(C.Services(), &Mode), EFI_SUCCESS);
       EXPECT_EQ(Mode, BOOT_WITH_FULL_CONFIGURATION);
       EXPECT_EQ(C.Handoff()->BootMode, BOOT_WITH_FULL_CONFIGURATION);
       ASSERT_EQ(C.Table()->SetBootMode(C.Services(), BOOT_ON_FLASH_UPDATE), EFI_SUCCESS);
       ASSERT_EQ(C.Table()->GetBootMode(C.Services(), &Mode), EFI_SUCCESS);
       EXPECT_EQ(Mode, BOOT_ON_FLASH_UPDATE);
       // Read again after the change: SetBootMode must also update the hand-off HOB, which already
       // held the first mode.
       EXPECT_EQ(C.Handoff()->BootMode, BOOT_ON_FLASH_UPDATE);
     }},
    {"TheHobListStartsWithTheHandoffHobOfTheFoundationsMemory",
     [](Calls &C) {
       EXPECT_EQ(C.Table()->GetHobList(C.Services(), nullptr), EFI_INVALID_PARAMETER);
       const EFI_HOB_HANDOFF_INFO_TABLE *H = C.Handoff();
       // An ASSERT, since the checks below read through this pointer.
       ASSERT_EQ(reinterpret_cast<uintptr_t>(H), FOUNDATION_HOB_LIST_BASE);
       EXPECT_EQ(H->Header.HobType, EFI_HOB_TYPE_HANDOFF);
       EXPECT_EQ(H->Header.HobLength, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
       EXPECT_EQ(H->Version, HANDOFF_HOB_VERSION);
       EXPECT_EQ(H->EfiMemoryBottom, FOUNDATION_MEMORY_BASE);
       EXPECT_EQ(H->EfiMemoryTop, FOUNDATION_MEMORY_END);
       // Nothing has been allocated yet, so free memory starts at the first page. The page case
       // follows this field upwards as pages are handed out.
       EXPECT_EQ(H->EfiFreeMemoryBottom, FOUNDATION_PAGES_BASE);
       EXPECT_EQ(H->EfiFreeMemoryTop, FOUNDATION_MEMORY_END);
       // The field holds the address of the end HOB itself, not of the byte after it. In an empty
       // list that is right behind the hand-off HOB.
       EXPECT_EQ(H->EfiEndOfHobList, FOUNDATION_HOB_LIST_BASE + sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
       EXPECT_TRUE(HobsAfterHandoff(H).empty());
       EXPECT_EQ(C.Table()->Hdr.Signature, PEI_SERVICES_SIGNATURE);
       EXPECT_EQ(C.Table()->Hdr.Revision, PEI_SERVICES_REVISION);
       EXPECT_EQ(C.Table()->Hdr.HeaderSize, sizeof(EFI_PEI_SERVICES));
     }},
    {"CreateHobRefusesBadArgumentsAndLengthsPastTheLongestHob",
     [](Calls &C) {
       VOID *Hob = nullptr;
       EXPECT_EQ(C.CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 24, nullptr), EFI_INVALID_PARAMETER);
       EXPECT_EQ(C.CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GENERIC_HEADER) - 1, &Hob),
                 EFI_INVALID_PARAMETER);
       EXPECT_EQ(C.CreateHob(EFI_HOB_TYPE_END_OF_HOB_LIST, 24, &Hob), EFI_INVALID_PARAMETER);
       // The counter is 32 bits wide because a 16-bit one could never exceed 0xFFFF and the loop
       // would not end. The top lengths matter most: 0xFFFF rounded up to 8 is 0x10000, which is 0
       // in 16 bits and would pass for a tiny HOB.
       for (uint32_t Length = HOB_MAXIMUM_LENGTH + 1; Length <= 0xFFFF; Length++) {
         ASSERT_EQ(C.CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(Length), &Hob), EFI_OUT_OF_RESOURCES)
             << Length;
       }
       EXPECT_TRUE(HobsAfterHandoff(C.Handoff()).empty());
       // The shortest and the longest, rounded up to 8 and zeroed past the header.
       ASSERT_EQ(C.CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 9, &Hob), EFI_SUCCESS);
       ASSERT_EQ(C.CreateHob(EFI_HOB_TYPE_CV, HOB_MAXIMUM_LENGTH, &Hob), EFI_SUCCESS);
       const std::vector<const EFI_HOB_GENERIC_HEADER *> Hobs = HobsAfterHandoff(C.Handoff());
       ASSERT_EQ(Hobs.size(), 2u);
       // The 9 bytes asked for are stored as 16. The header must hold the rounded length, because
       // a walk steps by it: with 9 stored, the next HOB would be looked for 7 bytes too early.
       EXPECT_EQ(Hobs[0]->HobLength, 16u);
       EXPECT_EQ(Hobs[1], Hob);
       EXPECT_EQ(Hobs[1]->HobType, EFI_HOB_TYPE_CV);
       EXPECT_EQ(Hobs[1]->HobLength, HOB_MAXIMUM_LENGTH);
       const uint8_t *Body = reinterpret_cast<const uint8_t *>(Hobs[1]) + sizeof(EFI_HOB_GENERIC_HEADER);
       EXPECT_EQ(std::vector<uint8_t>(Body, Body + HOB_MAXIMUM_LENGTH - sizeof(EFI_HOB_GENERIC_HEADER)),
                 std::vector<uint8_t>(HOB_MAXIMUM_LENGTH - sizeof(EFI_HOB_GENERIC_HEADER), 0));
     }},
    {"HobsFillTheListToItsLastByteAndTheEndHobStaysLast",
     [](Calls &C) {
       // The list's room: its region less the hand-off HOB and the end HOB.
       constexpr uint32_t Room = FOUNDATION_HOB_LIST_SIZE - sizeof(EFI_HOB_HANDOFF_INFO_TABLE) - 8;
       VOID *Hob = nullptr;
       uint32_t Left = Room;
       // Fills the room with the longest HOBs and leaves a remainder shorter than one of them,
       // which the steps below use up exactly.
       for (; Left >= HOB_MAXIMUM_LENGTH; Left -= HOB_MAXIMUM_LENGTH) {
         ASSERT_EQ(C.CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, HOB_MAXIMUM_LENGTH, &Hob), EFI_SUCCESS);
       }
       // The remainder is split into Left - 8 and 8 bytes, and each part has to hold at least the
       // 8-byte header.
       ASSERT_GE(Left, 16u);
       // Left is below the longest HOB here, so Left + 1 is not too long in itself: it is refused
       // for want of room. The refusal must use nothing up, or the next two HOBs would not fit.
       EXPECT_EQ(C.CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(Left + 1), &Hob), EFI_OUT_OF_RESOURCES);
       ASSERT_EQ(C.CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(Left - 8), &Hob), EFI_SUCCESS);
       // A HOB of a header alone, the smallest there is. It takes the last free bytes, so the same
       // request fails right after.
       ASSERT_EQ(C.CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 8, &Hob), EFI_SUCCESS);
       EXPECT_EQ(C.CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 8, &Hob), EFI_OUT_OF_RESOURCES);
       const EFI_HOB_HANDOFF_INFO_TABLE *H = C.Handoff();
       EXPECT_EQ(H->EfiEndOfHobList, FOUNDATION_HOB_LIST_BASE + FOUNDATION_HOB_LIST_SIZE - 8);
       EXPECT_EQ(reinterpret_cast<uintptr_t>(Hob) + 8, H->EfiEndOfHobList);
       const std::vector<const EFI_HOB_GENERIC_HEADER *> Hobs = HobsAfterHandoff(H);
       // The full-length HOBs, then the two that filled the remainder.
       EXPECT_EQ(Hobs.size(), Room / HOB_MAXIMUM_LENGTH + 2);
       // Reads the 16-bit type from the address the hand-off HOB gives, low byte first, to show
       // that the end HOB was really moved there.
       EXPECT_EQ(At(H->EfiEndOfHobList)[0] | (At(H->EfiEndOfHobList)[1] << 8), EFI_HOB_TYPE_END_OF_HOB_LIST);
     }},

    // Pool and pages.
    {"PoolIsHandedOutInOrderFilledAndToTheLastByteOfItsRegion",
     [](Calls &C) {
       VOID *Buffer = nullptr;
       EXPECT_EQ(C.Pool(8, nullptr), EFI_INVALID_PARAMETER);
       EXPECT_EQ(C.Pool(0xFFFFFFFFu, &Buffer), EFI_OUT_OF_RESOURCES);  // no wrap when rounded up
       VOID *First = nullptr, *Second = nullptr;
       // 13 bytes take 16 and 3 bytes take 8, so Second lies 16 bytes after First and 24 bytes are
       // used. That First is at the region's base also shows that the two refused requests took
       // nothing.
       ASSERT_EQ(C.Pool(13, &First), EFI_SUCCESS);
       ASSERT_EQ(C.Pool(3, &Second), EFI_SUCCESS);
       EXPECT_EQ(reinterpret_cast<uintptr_t>(First), FOUNDATION_POOL_BASE);
       EXPECT_EQ(static_cast<uint8_t *>(Second), static_cast<uint8_t *>(First) + 16);
       // Covers all 24 bytes, so the padding behind each request (3 and 5 bytes) must hold the
       // fill byte too.
       EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(First), static_cast<uint8_t *>(First) + 24),
                 std::vector<uint8_t>(24, POOL_FILL_BYTE));
       constexpr uint32_t Left = FOUNDATION_POOL_SIZE - 24;
       // One byte more than is left is refused and must not move the pool on: the next two
       // requests, Left - 8 and 8, then end exactly at the region's end.
       EXPECT_EQ(C.Pool(Left + 1, &Buffer), EFI_OUT_OF_RESOURCES);
       ASSERT_EQ(C.Pool(Left - 8, &Buffer), EFI_SUCCESS);
       ASSERT_EQ(C.Pool(8, &Buffer), EFI_SUCCESS);
       EXPECT_EQ(reinterpret_cast<uintptr_t>(Buffer) + 8, FOUNDATION_POOL_BASE + FOUNDATION_POOL_SIZE);
       EXPECT_EQ(C.Pool(1, &Buffer), EFI_OUT_OF_RESOURCES);
     }},
    // The board once zeroed the pages it handed the module, on the module's time.
    {"PagesAreHandedOutInOrderUnwrittenAndToTheLastPageOfTheRegion",
     [](Calls &C) {
       EFI_PHYSICAL_ADDRESS Memory = 0;
       EXPECT_EQ(C.Pages(1, nullptr), EFI_INVALID_PARAMETER);
       EXPECT_EQ(C.Pages(0, &Memory), EFI_INVALID_PARAMETER);
       EXPECT_EQ(C.Pages(0xFFFFFFFFu, &Memory), EFI_OUT_OF_RESOURCES);  // no wrap in bytes
       // Written before the allocation, straight to where the first two pages will be. A
       // Foundation that cleared or filled its pages would destroy the pattern.
       std::memset(At(FOUNDATION_PAGES_BASE), 0x5A, 2 * MEMORY_PAGE_SIZE);
       ASSERT_EQ(C.Pages(2, &Memory), EFI_SUCCESS);
       EXPECT_EQ(Memory, FOUNDATION_PAGES_BASE);
       EXPECT_EQ(std::vector<uint8_t>(At(Memory), At(Memory) + 2 * MEMORY_PAGE_SIZE),
                 std::vector<uint8_t>(2 * MEMORY_PAGE_SIZE, 0x5A));
       EXPECT_EQ(C.Handoff()->EfiFreeMemoryBottom, FOUNDATION_PAGES_BASE + 2 * MEMORY_PAGE_SIZE);
       // The pages still free after the two above. Left + 1 is refused, Left - 1 leaves a single
       // page, and that page must end at the end of the Foundation's memory.
       constexpr uint32_t Left = FOUNDATION_PAGES_SIZE / MEMORY_PAGE_SIZE - 2;
       EXPECT_EQ(C.Pages(Left + 1, &Memory), EFI_OUT_OF_RESOURCES);
       ASSERT_EQ(C.Pages(Left - 1, &Memory), EFI_SUCCESS);
       // Follows directly on the first two pages, so the refused request did not advance the
       // allocator.
       EXPECT_EQ(Memory, FOUNDATION_PAGES_BASE + 2 * MEMORY_PAGE_SIZE);
       ASSERT_EQ(C.Pages(1, &Memory), EFI_SUCCESS);
       EXPECT_EQ(Memory + MEMORY_PAGE_SIZE, FOUNDATION_MEMORY_END);
       EXPECT_EQ(C.Handoff()->EfiFreeMemoryBottom, FOUNDATION_MEMORY_END);
       EXPECT_EQ(C.Pages(1, &Memory), EFI_OUT_OF_RESOURCES);
     }},
    {"CopyMemMovesOnEveryOverlapAsMemmoveAndSetMemFillsExactly",
     [](Calls &C) {
       struct Move {
         size_t To, From, Length;
       };
       // The first move goes up by 8 over itself: copied forwards, bytes 8 to 31 would be
       // overwritten before they were read. The second goes down and breaks a copy made backwards.
       // The others are a move onto itself, halves that touch without overlapping, shifts by one,
       // no bytes, a single byte into the last place, and an odd offset that ends at byte 64.
       const Move Moves[] = {{8, 0, 32}, {0, 8, 32}, {5, 5, 16}, {0, 32, 32}, {32, 0, 32},
                             {1, 0, 63}, {0, 1, 63}, {40, 0, 0}, {63, 0, 1},  {3, 2, 61}};
       for (const Move &M : Moves) {
         uint8_t Bytes[64], Expected[64];
         for (size_t I = 0; I < sizeof(Bytes); I++) {
           // No two of the 64 bytes are equal, since 7 is odd and the values are taken modulo 256,
           // so a byte taken from the wrong place shows.
           Bytes[I] = Expected[I] = static_cast<uint8_t>(I * 7 + 1);
         }
         std::memmove(Expected + M.To, Expected + M.From, M.Length);
         C.Table()->CopyMem(Bytes + M.To, Bytes + M.From, M.Length);
         // Compares the whole buffer, not just the target, so a write outside the move is caught
         // too.
         EXPECT_EQ(0, std::memcmp(Bytes, Expected, sizeof(Bytes))) << M.To << " <- " << M.From << " x " << M.Length;
       }
       uint8_t Bytes[16] = {};
       // The length comes before the value: 9 bytes from index 3, so 3 to 11 change and their
       // neighbours stay 0.
       C.Table()->SetMem(Bytes + 3, 9, 0xE7);
       for (size_t I = 0; I < sizeof(Bytes); I++) {
         EXPECT_EQ(Bytes[I], (I >= 3 && I < 12) ? 0xE7 : 0) << I;
       }
     }},

    // Status codes. The board once read an assertion by the code's type and
    // printed an unterminated one to the end of the reporter's buffer; the
    // record is known by its data type and read only when its strings end in
    // the buffer.
    {"StatusCodesAreReportedInOrderAndTheAssertionRecordRead",
     [](Calls &C) {
       static const EFI_GUID Caller = kGuidB;
       // Everything behind the record is non-zero, so its strings end only at their own zeros, not
       // by luck at bytes that follow them.
       std::vector<uint8_t> Buffer(ASSERT_REPORT_BUFFER_SIZE, 0x41);
       const std::vector<uint8_t> Record = test_common::ExpectedAssertRecord("Dir/File.cpp", 77, "X != 0", 0x00);
       std::memcpy(Buffer.data(), Record.data(), Record.size());
       const auto *Data = reinterpret_cast<const EFI_STATUS_CODE_DATA *>(Buffer.data());
       EFI_PEI_SERVICES **S = C.Services();
       // A code with neither caller nor data is accepted and reported as a plain one.
       EXPECT_EQ((*S)->ReportStatusCode(S, 0x01000000, 0x00010001, 3, nullptr, nullptr), EFI_SUCCESS);
       EXPECT_EQ((*S)->ReportStatusCode(S, ASSERT_STATUS_CODE_TYPE, ASSERT_STATUS_CODE_VALUE, 0, &Caller, Data),
                 EFI_SUCCESS);
       // The record under another code type is still an assertion record.
       EXPECT_EQ((*S)->ReportStatusCode(S, 0x02000000, 5, 1, &Caller, Data), EFI_SUCCESS);
       EXPECT_EQ(C.Codes(), (std::vector<ReportedCode>{Code(0x01000000, 0x00010001, 3),
                                                       AssertionCode(ASSERT_STATUS_CODE_TYPE, ASSERT_STATUS_CODE_VALUE,
                                                                     0, "Dir/File.cpp", 77, "X != 0"),
                                                       AssertionCode(0x02000000, 5, 1, "Dir/File.cpp", 77, "X != 0")}));
     }},
    {"DataThatIsNoWholeAssertionRecordIsNotReadAsOne",
     [](Calls &C) {
       EFI_PEI_SERVICES **S = C.Services();
       const std::vector<uint8_t> Record = test_common::ExpectedAssertRecord("File.cpp", 9, "Y", 0x00);
       std::vector<uint8_t> OtherType(ASSERT_REPORT_BUFFER_SIZE, 0x00);
       std::memcpy(OtherType.data(), Record.data(), Record.size());
       // Byte 4 is the first of the data type's GUID, behind the header's two 16-bit sizes. The
       // rest is a whole, well-formed record, so the type alone must keep it from being read as an
       // assertion.
       OtherType[4] ^= 0xFF;  // another data type
       std::vector<uint8_t> Unterminated(ASSERT_REPORT_BUFFER_SIZE, 0x41);
       // Copies only what comes before the file name. From there to the end of the buffer there is
       // no zero, so the name never ends.
       std::memcpy(Unterminated.data(), Record.data(), ASSERT_RECORD_FILE_OFFSET);
       std::vector<uint8_t> NoDescription(ASSERT_REPORT_BUFFER_SIZE, 0x41);
       std::memcpy(NoDescription.data(), Record.data(), ASSERT_RECORD_FILE_OFFSET + 9);  // "File.cpp" and its zero
       for (const std::vector<uint8_t> *Bytes : {&OtherType, &Unterminated, &NoDescription}) {
         EXPECT_EQ((*S)->ReportStatusCode(S, ASSERT_STATUS_CODE_TYPE, ASSERT_STATUS_CODE_VALUE, 0, nullptr,
                                          reinterpret_cast<const EFI_STATUS_CODE_DATA *>(Bytes->data())),
                   EFI_SUCCESS);
       }
       // Each is still reported, with success, but as a plain code: bad data costs the assertion's
       // text, not the status code.
       EXPECT_EQ(C.Codes(), (std::vector<ReportedCode>(3, Code(ASSERT_STATUS_CODE_TYPE, ASSERT_STATUS_CODE_VALUE, 0))));
     }},
    {"ServicesTheFoundationDoesNotProvideAreUnsupported",
     [](Calls &C) {
       EFI_PEI_SERVICES *T = C.Table();
       for (EFI_PEI_UNUSED_SERVICE Service :
            {T->FfsFindNextVolume, T->FfsFindNextFile, T->FfsFindSectionData, T->InstallPeiMemory, T->ResetSystem}) {
         // An unsupported service still has a function in its slot, so a module that calls it gets
         // a status instead of a jump through null.
         ASSERT_NE(Service, nullptr);
         EXPECT_EQ(Service(C.Services()), EFI_UNSUPPORTED);
       }
     }},
};

// Cases print as their names in test listings.
void PrintTo(const Case &C, std::ostream *Out) { *Out << C.Name; }

// The parameter pairs a Foundation with a case: element 0 is the backend, element 1 the case.
class FoundationConformance : public ::testing::TestWithParam<std::tuple<Backend, Case>> {
 protected:
  void SetUp() override {
    // These globals outlive a test, so calls left by one case, or an install it never used, would
    // otherwise leak into the next.
    gCalls.clear();
    gInstallFromCallback = nullptr;
  }
};

TEST_P(FoundationConformance, Holds) {
  // A new Foundation for every test: the cases count on an empty database, an empty HOB list, and
  // pool and pages that start at their bases. Declared before Calls, it is also destroyed after
  // it.
  const std::unique_ptr<FoundationUnderTest> F = foundation_test::StartFoundation(std::get<0>(GetParam()));
  Calls C(*F);
  // A failed ASSERT inside a case returns only from its lambda. Nothing follows this call, so that
  // still ends the test.
  std::get<1>(GetParam()).Run(C);
}

// Every case runs once on each backend, so a case added to kCases must hold for both.
INSTANTIATE_TEST_SUITE_P(BothFoundations, FoundationConformance,
                         ::testing::Combine(::testing::Values(Backend::Emulator, Backend::Board),
                                            ::testing::ValuesIn(kCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Backend, Case>> &Info) {
                           // The backend's name is needed in the test's name: without it the two
                           // runs of a case would be named alike, and googletest requires unique
                           // names.
                           return std::string(std::get<1>(Info.param).Name) + "_" +
                                  foundation_test::BackendName(std::get<0>(Info.param));
                         });

}  // namespace
