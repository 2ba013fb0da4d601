// CapsuleCreateState on the host library and on the real image: the pages it
// takes for each size, the capsule-volume HOB it leaves, the copy of exactly
// the data behind the header, and what it does when the record is not one or
// AllocatePages or CreateHob do not give what was asked. A services table of
// the test's own stands in where the emulator cannot: pages at or near 4 GiB,
// and CreateHob answering a warning without a HOB.
#include <cstring>

#include "CapsuleTestSupport.h"
#include "common/SignedCapsule.h"

namespace capsule_test {
namespace {

constexpr uint32_t kRecord = 0x800000;
constexpr uint32_t kRecordArea = 0x20000;
constexpr uint32_t kPage = host::kPageSize;

class CreateState : public CapsuleTest {
 protected:
  void SetUp() override {
    CapsuleTest::SetUp();
    Map(kRecord, kRecordArea);
  }

  // A "CapD" record of Size data bytes at kRecord, followed by bytes that
  // must not be copied.
  std::vector<uint8_t> PlaceRecord(uint32_t Size, uint32_t Seed = 3) {
    const std::vector<uint8_t> Data = Pattern(Size, Seed);
    const std::vector<uint8_t> Record = WithRecordHeader(Data);
    std::memcpy(host::PhysicalMemory::At(kRecord), Record.data(), Record.size());
    std::memset(host::PhysicalMemory::At(kRecord + Record.size()), 0x5A, kPage);
    return Data;
  }
  EFI_STATUS Create() {
    return MODULE_ROUTINE(CapsuleCreateState)(Platform.Services(), host::PhysicalMemory::At(kRecord));
  }

  std::vector<const EFI_HOB_UEFI_CAPSULE *> CapsuleHobs() const {
    std::vector<const EFI_HOB_UEFI_CAPSULE *> Hobs;
    for (const EFI_HOB_GENERIC_HEADER *Header : Platform.Hobs().OfType(EFI_HOB_TYPE_CV)) {
      Hobs.push_back(reinterpret_cast<const EFI_HOB_UEFI_CAPSULE *>(Header));
    }
    return Hobs;
  }
  // The pages of the last allocation, whole.
  std::vector<uint8_t> LastPages() {
    const host::PageAllocation &A = Platform.MemoryServices().PageAllocations().back();
    return Platform.Memory().Read(A.Address, A.Pages * kPage);
  }
};

struct PagesCase {
  uint32_t Size;
  uint32_t Pages;
};

TEST_P(CreateState, CopiesTheDataIntoWholePagesAndDescribesItExactly) {
  for (const PagesCase &Case : {PagesCase{1, 1}, PagesCase{4095, 1}, PagesCase{4096, 1}, PagesCase{4097, 2},
                                PagesCase{8192, 2}, PagesCase{3 * kPage + 5, 4}}) {
    SCOPED_TRACE("size " + std::to_string(Case.Size));
    const size_t HobsBefore = CapsuleHobs().size();
    const std::vector<uint8_t> Data = PlaceRecord(Case.Size, Case.Size);
    ASSERT_EQ(host::StatusName(Create()), "EFI_SUCCESS");
    const host::PageAllocation &A = Platform.MemoryServices().PageAllocations().back();
    EXPECT_EQ(A.Pages, Case.Pages);
    EXPECT_EQ(A.MemoryType, EfiBootServicesData);

    ASSERT_EQ(CapsuleHobs().size(), HobsBefore + 1);
    const EFI_HOB_UEFI_CAPSULE *Hob = CapsuleHobs().back();
    EXPECT_EQ(Hob->Header.HobType, EFI_HOB_TYPE_CV);
    EXPECT_EQ(Hob->Header.HobLength, 24);
    EXPECT_EQ(Hob->BaseAddress, A.Address);
    EXPECT_EQ(Hob->Length, Case.Size);  // the data's size, not the pages'

    // The copy starts with the first data byte (the header stays behind) and
    // ends with the last: the rest of the pages is as AllocatePages gave it.
    std::vector<uint8_t> Expected = Data;
    Expected.resize(Case.Pages * kPage, 0);
    EXPECT_EQ(LastPages(), Expected);
  }
}

TEST_P(CreateState, EveryCallMakesItsOwnCopyAndHob) {
  const std::vector<uint8_t> First = PlaceRecord(100, 1);
  ASSERT_EQ(Create(), EFI_SUCCESS);
  const std::vector<uint8_t> Second = PlaceRecord(200, 2);
  ASSERT_EQ(Create(), EFI_SUCCESS);
  const auto Hobs = CapsuleHobs();
  ASSERT_EQ(Hobs.size(), 2u);
  EXPECT_NE(Hobs[0]->BaseAddress, Hobs[1]->BaseAddress);
  EXPECT_EQ(Platform.Memory().Read(Hobs[0]->BaseAddress, 100), First);
  EXPECT_EQ(Platform.Memory().Read(Hobs[1]->BaseAddress, 200), Second);
}

TEST_P(CreateState, NoDataAsksForNoPages) {
  // Size 0 makes no pages: AllocatePages is asked for 0 of them, and the
  // emulator, as a Foundation may, refuses; that status comes back.
  PlaceRecord(0);
  EXPECT_EQ(host::StatusName(Create()), "EFI_INVALID_PARAMETER");
  EXPECT_EQ(Platform.CallCount(host::Service::AllocatePages), 1u);
  EXPECT_EQ(Platform.CallCount(host::Service::CopyMem), 0u);
  EXPECT_TRUE(CapsuleHobs().empty());
}

TEST_P(CreateState, RecordWithoutTheSignatureCallsNoService) {
  for (const char *Signature : {"CapE", "capD", "DpaC", "\0\0\0\0"}) {
    SCOPED_TRACE(Signature);
    PlaceRecord(64);
    std::memcpy(host::PhysicalMemory::At(kRecord), Signature, 4);
    const uint32_t Calls = Platform.TotalCalls();
    EXPECT_EQ(host::StatusName(Create()), "EFI_VOLUME_CORRUPTED");
    EXPECT_EQ(Platform.TotalCalls(), Calls);
  }
  EXPECT_TRUE(Platform.MemoryServices().PageAllocations().empty());
  EXPECT_TRUE(CapsuleHobs().empty());
}

TEST_P(CreateState, AllocatePagesErrorsAndWarningsAreReturnedWithNothingCopied) {
  // A warning is no success here: the pages it came with are left unused.
  for (EFI_STATUS Status :
       {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR, EFI_WARN_BUFFER_TOO_SMALL, EFI_WARN_UNKNOWN_GLYPH}) {
    SCOPED_TRACE(host::StatusName(Status));
    PlaceRecord(5000);
    const size_t Allocations = Platform.MemoryServices().PageAllocations().size();
    const uint32_t Copies = Platform.CallCount(host::Service::CopyMem);
    Platform.InjectStatus(host::Service::AllocatePages, Status);
    EXPECT_EQ(host::StatusName(Create()), host::StatusName(Status));
    Platform.ClearFaults();
    EXPECT_EQ(Platform.CallCount(host::Service::CopyMem), Copies);
    EXPECT_EQ(Platform.CallCount(host::Service::CreateHob), 0u);
    if (Platform.MemoryServices().PageAllocations().size() > Allocations) {
      EXPECT_EQ(LastPages(), std::vector<uint8_t>(2 * kPage, 0));
    }
  }
  EXPECT_TRUE(CapsuleHobs().empty());
}

TEST_P(CreateState, CreateHobErrorLeavesTheCopyButNoHob) {
  for (EFI_STATUS Status : {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}) {
    SCOPED_TRACE(host::StatusName(Status));
    std::vector<uint8_t> Data = PlaceRecord(300, Status & 0xFF);
    Platform.InjectStatus(host::Service::CreateHob, Status);
    EXPECT_EQ(host::StatusName(Create()), host::StatusName(Status));
    Platform.ClearFaults();
    Data.resize(kPage, 0);
    EXPECT_EQ(LastPages(), Data);
  }
  EXPECT_TRUE(CapsuleHobs().empty());
}

TEST_P(CreateState, CreateHobWarningWithAHobStillSucceeds) {
  const std::vector<uint8_t> Data = PlaceRecord(300);
  Platform.InjectStatus(host::Service::CreateHob, EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(host::StatusName(Create()), "EFI_SUCCESS");
  ASSERT_EQ(CapsuleHobs().size(), 1u);
  EXPECT_EQ(CapsuleHobs()[0]->BaseAddress, Platform.MemoryServices().PageAllocations().back().Address);
  EXPECT_EQ(CapsuleHobs()[0]->Length, 300u);
}

// The services table of the test's own: AllocatePages answers with a chosen
// address and status, CreateHob with a chosen status and HOB (or none), and
// CopyMem only records. Every other slot is empty, so that a call through it
// faults.
struct FakeServices {
  EFI_PHYSICAL_ADDRESS PagesAt = 0;
  EFI_STATUS PagesStatus = EFI_SUCCESS;
  EFI_STATUS HobStatus = EFI_SUCCESS;
  bool GiveHob = true;

  std::vector<std::string> Calls;
  EFI_HOB_UEFI_CAPSULE Hob = {};
  EFI_PEI_SERVICES Table = {};
  EFI_PEI_SERVICES *TablePointer = &Table;

  FakeServices();
  ~FakeServices();
  EFI_PEI_SERVICES **Services() { return &TablePointer; }
};

FakeServices *gFake = nullptr;

EMULATOR_ENTRY EFI_STATUS EFIAPI FakeAllocatePages(EFI_PEI_SERVICES **, UINT32 MemoryType, UINTN Pages,
                                                   EFI_PHYSICAL_ADDRESS *Memory) {
  gFake->Calls.push_back("AllocatePages(" + std::to_string(MemoryType) + ", " + std::to_string(Pages) + ")");
  *Memory = gFake->PagesAt;
  return gFake->PagesStatus;
}

EMULATOR_ENTRY VOID EFIAPI FakeCopyMem(VOID *Destination, const VOID *, UINTN Length) {
  gFake->Calls.push_back("CopyMem(" + std::to_string(reinterpret_cast<uintptr_t>(Destination)) + ", " +
                         std::to_string(Length) + ")");
}

EMULATOR_ENTRY EFI_STATUS EFIAPI FakeCreateHob(EFI_PEI_SERVICES **, UINT16 Type, UINT16 Length, VOID **Hob) {
  gFake->Calls.push_back("CreateHob(" + std::to_string(Type) + ", " + std::to_string(Length) + ")");
  if (gFake->GiveHob) {
    gFake->Hob.Header.HobType = Type;
    gFake->Hob.Header.HobLength = Length;
    *Hob = &gFake->Hob;
  } else {
    *Hob = nullptr;
  }
  return gFake->HobStatus;
}

FakeServices::FakeServices() {
  Table.AllocatePages = FakeAllocatePages;
  Table.CopyMem = FakeCopyMem;
  Table.CreateHob = FakeCreateHob;
  gFake = this;
}
FakeServices::~FakeServices() { gFake = nullptr; }

TEST_P(CreateState, CreateHobWarningWithoutAHobIsOutOfResources) {
  for (EFI_STATUS Status : {EFI_WARN_BUFFER_TOO_SMALL, EFI_SUCCESS}) {
    SCOPED_TRACE(host::StatusName(Status));
    PlaceRecord(300);
    FakeServices Fake;
    Fake.PagesAt = 0x00200000;
    Fake.HobStatus = Status;
    Fake.GiveHob = false;
    EXPECT_EQ(host::StatusName(MODULE_ROUTINE(CapsuleCreateState)(Fake.Services(), host::PhysicalMemory::At(kRecord))),
              "EFI_OUT_OF_RESOURCES");
    EXPECT_EQ(Fake.Calls,
              (std::vector<std::string>{"AllocatePages(4, 1)", "CopyMem(2097152, 300)", "CreateHob(8, 24)"}));
  }
}

struct AddressCase {
  const char *Name;
  uint64_t PagesAt;
  uint32_t Size;
  bool Refused;
};

TEST_P(CreateState, PagesTheProcessorCannotAddressAreRefused) {
  // A 32-bit processor cannot reach pages at or above 4 GiB, nor copy into
  // pages that run into 4 GiB; the address would be truncated.
  for (const AddressCase &Case : {
           AddressCase{"at 4 GiB", 0x100000000ull, 300, true},
           AddressCase{"far above 4 GiB", 0x0000123400000000ull, 300, true},
           AddressCase{"copy running past 4 GiB", 0xFFFFF000ull, kPage + 1, true},
           AddressCase{"copy ending at 4 GiB", 0xFFFFF000ull, kPage, false},
       }) {
    SCOPED_TRACE(Case.Name);
    PlaceRecord(Case.Size);
    FakeServices Fake;
    Fake.PagesAt = Case.PagesAt;
    const EFI_STATUS Status = MODULE_ROUTINE(CapsuleCreateState)(Fake.Services(), host::PhysicalMemory::At(kRecord));
    const std::string Pages = "AllocatePages(4, " + std::to_string((Case.Size + kPage - 1) / kPage) + ")";
    if (Case.Refused) {
      EXPECT_EQ(host::StatusName(Status), "EFI_OUT_OF_RESOURCES");
      EXPECT_EQ(Fake.Calls, (std::vector<std::string>{Pages}));
    } else {
      EXPECT_EQ(host::StatusName(Status), "EFI_SUCCESS");
      EXPECT_EQ(Fake.Calls,
                (std::vector<std::string>{
                    Pages, "CopyMem(" + std::to_string(Case.PagesAt) + ", " + std::to_string(Case.Size) + ")",
                    "CreateHob(8, 24)"}));
      EXPECT_EQ(Fake.Hob.BaseAddress, Case.PagesAt);
      EXPECT_EQ(Fake.Hob.Length, Case.Size);
    }
  }
}

TEST_P(CreateState, PageCountsForSizesNearFourGiBDoNotWrap) {
  // Only the header is read before the pages are asked for; they are refused,
  // so nothing of the (absent) data is copied. Rounding up by adding 4095
  // first would wrap these sizes to 0 pages.
  for (const PagesCase &Case :
       {PagesCase{0xFFFFF000u, 0xFFFFF}, PagesCase{0xFFFFF001u, 0x100000}, PagesCase{0xFFFFFFFFu, 0x100000}}) {
    SCOPED_TRACE("size " + std::to_string(Case.Size));
    std::memcpy(host::PhysicalMemory::At(kRecord), "CapD", 4);
    std::memcpy(host::PhysicalMemory::At(kRecord + 4), &Case.Size, 4);
    FakeServices Fake;
    Fake.PagesStatus = EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(host::StatusName(MODULE_ROUTINE(CapsuleCreateState)(Fake.Services(), host::PhysicalMemory::At(kRecord))),
              "EFI_OUT_OF_RESOURCES");
    EXPECT_EQ(Fake.Calls, (std::vector<std::string>{"AllocatePages(4, " + std::to_string(Case.Pages) + ")"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CreateState, BothModules(), ModuleTestName);

}  // namespace
}  // namespace capsule_test
