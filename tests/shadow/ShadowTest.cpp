// Entry and shadowing on the real image: the module's firmware file lies in
// the emulator's read-only flash, the image executes in place there, and the
// file loader copies it into memory.
#include <gtest/gtest.h>

#include "common/AssertRecord.h"

#include <sys/mman.h>

#include <cstring>

#include "Platform/Generic/Pei/Capsule/CapsulePpi.h"
#include "common/SignedCapsule.h"
#include "host/platform/Boot.h"
#include "host/platform/EmulatedFileLoaderPpi.h"
#include "host/platform/EmulatedKeyProviderPpi.h"

namespace shadow_test {
namespace {

// Places the module's file in emulated flash, enters it there and follows how its services move
// into memory. Entry publishes CapsulePpi from flash and registers a notification; installing
// Loader runs that callback, which loads a copy, sets the copy's ImageShadowed flag and
// re-installs the PPI from the copy. Enter therefore comes before Loader.Install, and a fault
// injected between the two reaches the callback and not the entry. The published descriptor, the
// flags, the call counts and the notification runs show how far the module got.
constexpr uint32_t kPpiLast = 0x80000010u;
constexpr uint32_t kNotifyLast = 0x80000020u;
// Stored low byte first, the bytes are 63 61 70 70, which spell the name.
constexpr uint32_t kCappSignature = 0x70706163u;  // "capp"

const void *PhysicalMemoryAt(uint32_t Address) { return host::PhysicalMemory::At(Address); }

class ShadowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Error;
    Flash = host::FlashModule::PlaceFile(Platform, host::DefaultFfsPath(), &Error);
    ASSERT_NE(Flash, nullptr) << Error;
  }

  const host::ModuleImage &InFlash() const { return Flash->Image(); }
  const EFI_PEI_PPI_DESCRIPTOR *FlashDescriptor() const {
    return static_cast<const EFI_PEI_PPI_DESCRIPTOR *>(InFlash().Symbol("CapsulePpiDescriptor"));
  }
  static uint8_t ShadowedFlag(const host::ModuleImage &Image) {
    // Volatile, because the module sets this byte from code the compiler cannot see here.
    return *static_cast<const volatile uint8_t *>(Image.Symbol("ImageShadowed"));
  }
  const EFI_PEI_PPI_DESCRIPTOR *Published() const {
    const EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
    Platform.Ppis().Find(host::kCapsulePpiGuid, 0, &Descriptor);
    return Descriptor;
  }
  // The copy the file loader made last.
  std::unique_ptr<host::ModuleImage> LastCopy() const {
    // Null means that nothing was loaded or that no image could be made from the address, so tests
    // check the result before using it. Only the newest load is described.
    if (Loader.LoadedImages().empty()) {
      return nullptr;
    }
    const host::LoadedImage &Loaded = Loader.LoadedImages().back();
    std::string Error;
    auto Copy = host::ModuleImage::AtAddress(Loaded.Base, Loaded.Size, &Error);
    EXPECT_NE(Copy, nullptr) << Error;
    return Copy;
  }
  void EnterAndShadow() {
    // A failed ASSERT here leaves just this helper, and the test carries on, which is another
    // reason for callers to check LastCopy for null.
    ASSERT_EQ(Flash->Enter(), EFI_SUCCESS);
    ASSERT_EQ(Loader.Install(), EFI_SUCCESS);
    ASSERT_EQ(Loader.LoadedImages().size(), 1u) << Loader.LastLoadError();
  }
  // Every slot of the table lies inside Image and is the export of that name.
  static void ExpectServicesOf(const host::ModuleImage &Image, const void *Table) {
    // The order is that of the table, with CapsuleCoalesce in slot 0. Pointers have 4 bytes here,
    // so slot 1 lies 4 bytes in, where a later test picks up CheckCapsuleUpdate.
    const char *const Slots[] = {"CapsuleCoalesce", "CheckCapsuleUpdate", "CapsuleCreateState", "CapsuleAuthenticate"};
    void *Entries[4];
    std::memcpy(Entries, Table, sizeof(Entries));
    for (int I = 0; I < 4; I++) {
      EXPECT_EQ(Entries[I], Image.Symbol(Slots[I])) << "slot " << I;
      EXPECT_TRUE(Image.Contains(Entries[I])) << "slot " << I;
    }
  }

  // Declared first and so destroyed last: Loader and Flash are both made from Platform and must
  // not outlive it.
  host::Platform Platform;
  host::EmulatedFileLoaderPpi Loader{Platform};
  std::unique_ptr<host::FlashModule> Flash;
};

TEST_F(ShadowTest, EntryPublishesCapsulePpiFromFlash) {
  ASSERT_EQ(Flash->Enter(), EFI_SUCCESS);
  const EFI_PEI_PPI_DESCRIPTOR *Descriptor = Published();
  ASSERT_NE(Descriptor, nullptr);
  EXPECT_EQ(Descriptor, FlashDescriptor());
  EXPECT_TRUE(Platform.InFlash(Descriptor, sizeof(*Descriptor)));
  EXPECT_EQ(Descriptor->Flags, kPpiLast);
  EXPECT_EQ(host::GuidToString(*Descriptor->Guid), "DD66725F-5EF0-44F6-913F-EB032DAC6859");
  EXPECT_TRUE(InFlash().Contains(Descriptor->Guid, sizeof(EFI_GUID)));
  ExpectServicesOf(InFlash(), Descriptor->Ppi);
  EXPECT_EQ(ShadowedFlag(InFlash()), 0);
}

TEST_F(ShadowTest, EntryRegistersTheShadowNotificationInAPoolRecord) {
  ASSERT_EQ(Flash->Enter(), EFI_SUCCESS);
  const auto Notifies = Platform.Ppis().NotifyDescriptors();
  ASSERT_EQ(Notifies.size(), 1u);
  const EFI_PEI_NOTIFY_DESCRIPTOR *Notify = Notifies[0];
  EXPECT_EQ(Notify->Flags, kNotifyLast);
  EXPECT_EQ(host::GuidToString(*Notify->Guid), "7E1F0D85-04FF-4BB2-866A-31A2996A48A8");
  EXPECT_EQ(reinterpret_cast<void *>(Notify->Notify), InFlash().Symbol("CapsuleShadowNotify"));
  // The record around the descriptor: "capp", the file header, then the descriptor.
  const uint8_t *Record = reinterpret_cast<const uint8_t *>(Notify) - 8;
  // The single pool block must begin at Record itself: 4 bytes of signature, 4 of file header
  // address and a 12-byte descriptor make the 20. The callback is given the descriptor and has to
  // step back 8 bytes to find the rest.
  ASSERT_EQ(Platform.MemoryServices().PoolBlocks().size(), 1u);
  EXPECT_EQ(Platform.MemoryServices().PoolBlocks()[0].Address, reinterpret_cast<uintptr_t>(Record));
  EXPECT_EQ(Platform.MemoryServices().PoolBlocks()[0].Size, 20u);
  uint32_t Signature, FileHeader;
  std::memcpy(&Signature, Record, 4);
  std::memcpy(&FileHeader, Record + 4, 4);
  EXPECT_EQ(Signature, kCappSignature);
  EXPECT_EQ(FileHeader, reinterpret_cast<uintptr_t>(Flash->FileHeader()));
  EXPECT_TRUE(Platform.Ppis().NotifyRuns().empty());  // no file loader yet
}

TEST_F(ShadowTest, FileLoaderShadowsIntoARelocatedCopy) {
  EnterAndShadow();
  ASSERT_EQ(Platform.Ppis().NotifyRuns().size(), 1u);
  EXPECT_EQ(Platform.Ppis().NotifyRuns()[0].Status, EFI_SUCCESS);
  EXPECT_EQ(Platform.Ppis().NotifyRuns()[0].Ppi, Loader.Ppi());
  const host::LoadedImage &Loaded = Loader.LoadedImages()[0];
  EXPECT_EQ(Loaded.FileHeader, reinterpret_cast<uintptr_t>(Flash->FileHeader()));
  std::unique_ptr<host::ModuleImage> Copy = LastCopy();
  ASSERT_NE(Copy, nullptr);
  EXPECT_FALSE(Platform.InFlash(PhysicalMemoryAt(Copy->Base())));

  EXPECT_EQ(ShadowedFlag(*Copy), 1);
  // The code that sets the flag is still running from read-only flash, so it has to write into the
  // copy; its own flag stays 0.
  EXPECT_EQ(ShadowedFlag(InFlash()), 0);
  // The flag set lies as far from the copy's entry as the running flag from the running entry.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Copy->Symbol("ImageShadowed")) - Copy->EntryPoint(),
            reinterpret_cast<uintptr_t>(InFlash().Symbol("ImageShadowed")) - InFlash().EntryPoint());

  const EFI_PEI_PPI_DESCRIPTOR *Descriptor = Published();
  ASSERT_NE(Descriptor, nullptr);
  // The descriptor, its GUID and its table must all have been relocated: a pointer still leading
  // into flash would fail one of the checks that follow.
  EXPECT_EQ(Descriptor, Copy->Symbol("CapsulePpiDescriptor"));
  EXPECT_EQ(Descriptor->Flags, kPpiLast);
  EXPECT_TRUE(Copy->Contains(Descriptor->Guid, sizeof(EFI_GUID)));
  ExpectServicesOf(*Copy, Descriptor->Ppi);
  // Re-installed in place of the flash one, not beside it.
  EXPECT_EQ(Platform.Ppis().Find(host::kCapsulePpiGuid, 1), nullptr);
}

TEST_F(ShadowTest, ServiceLocatedAfterShadowingRunsInsideTheCopy) {
  EnterAndShadow();
  std::unique_ptr<host::ModuleImage> Copy = LastCopy();
  ASSERT_NE(Copy, nullptr);
  void *Interface = nullptr;
  ASSERT_EQ((*Platform.Services())->LocatePpi(Platform.Services(), &host::kCapsulePpiGuid, 0, nullptr, &Interface),
            EFI_SUCCESS);
  using CheckFunction = EFI_STATUS(EFIAPI *)(EFI_PEI_SERVICES **);
  CheckFunction Check;
  std::memcpy(&Check, static_cast<uint8_t *>(Interface) + 4, sizeof(Check));  // slot 1, CheckCapsuleUpdate
  ASSERT_TRUE(Copy->Contains(reinterpret_cast<void *>(Check)));
  // With the flash unreadable, any instruction or constant fetched from the
  // flash image would fault: the service must run wholly from the copy.
  std::string Error;
  ASSERT_TRUE(Platform.Memory().Protect(host::kFlashBase, Platform.FlashBytes(), PROT_NONE, &Error)) << Error;
  // The status is kept until the flash can be read again, so that nothing in the test's own checks
  // runs while it is closed.
  const EFI_STATUS Status = Check(Platform.Services());
  ASSERT_TRUE(Platform.Memory().Protect(host::kFlashBase, Platform.FlashBytes(), PROT_READ | PROT_EXEC, &Error))
      << Error;
  // No variable service is installed, so no update can be pending.
  EXPECT_TRUE(EFI_ERROR(Status)) << host::StatusName(Status);
}

TEST_F(ShadowTest, AuthenticateAndCreateStateRunInsideTheCopyWithTheFlashUnreadable) {
  EnterAndShadow();
  std::unique_ptr<host::ModuleImage> Copy = LastCopy();
  ASSERT_NE(Copy, nullptr);
  const auto *Ppi = static_cast<const CAPSULE_PPI *>(Platform.Ppis().Find(host::kCapsulePpiGuid));
  ASSERT_NE(Ppi, nullptr);
  ASSERT_TRUE(Copy->Contains(reinterpret_cast<void *>(Ppi->CapsuleAuthenticate)));
  ASSERT_TRUE(Copy->Contains(reinterpret_cast<void *>(Ppi->CapsuleCreateState)));

  // A gathered capsule as coalescing leaves it; key 0 fails, key 1 signed it,
  // so the key search, the policy lookup and the verifier all run.
  const std::vector<uint8_t> Capsule =
      host::SignCapsule(capsule_test::SampleVolume(0x2000, 5), capsule_test::CachedKey(1));
  const std::vector<uint8_t> Record = capsule_test::WithRecordHeader(Capsule);
  constexpr uint32_t kRecord = 0x00800000;
  std::string Error;
  ASSERT_TRUE(Platform.Memory().MapUser(kRecord, Record.size(), &Error)) << Error;
  std::memcpy(host::PhysicalMemory::At(kRecord), Record.data(), Record.size());
  host::EmulatedKeyProviderPpi Keys(Platform);
  Keys.SetKey(0, capsule_test::CachedKey(0).ModulusLittleEndian());
  Keys.SetKey(1, capsule_test::CachedKey(1).ModulusLittleEndian());

  // With the flash unreadable, any instruction or constant fetched from the
  // flash image would fault.
  ASSERT_TRUE(Platform.Memory().Protect(host::kFlashBase, Platform.FlashBytes(), PROT_NONE, &Error)) << Error;
  // CapsuleCreateState is called whatever this status is, so a failure in either service shows up
  // on its own below.
  const EFI_STATUS Authenticated = Ppi->CapsuleAuthenticate(Platform.Services(), host::PhysicalMemory::At(kRecord),
                                                            static_cast<UINT32>(Record.size()));
  const EFI_STATUS Created = Ppi->CapsuleCreateState(Platform.Services(), host::PhysicalMemory::At(kRecord));
  ASSERT_TRUE(Platform.Memory().Protect(host::kFlashBase, Platform.FlashBytes(), PROT_READ | PROT_EXEC, &Error))
      << Error;
  EXPECT_EQ(host::StatusName(Authenticated), "EFI_SUCCESS");
  // The search starts at index 0 and ends at the first key that fits; no index after 1 is asked
  // for.
  EXPECT_EQ(Keys.IndexesAsked(), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(host::StatusName(Created), "EFI_SUCCESS");
  const auto Hobs = Platform.Hobs().OfType(EFI_HOB_TYPE_CV);
  ASSERT_EQ(Hobs.size(), 1u);
  const auto *Hob = reinterpret_cast<const EFI_HOB_UEFI_CAPSULE *>(Hobs[0]);
  // The HOB describes the capsule without the record header, so its length is Capsule.size() and
  // not Record.size(), the number handed to CapsuleAuthenticate.
  EXPECT_EQ(Hob->Length, Capsule.size());
  EXPECT_EQ(Platform.Memory().Read(Hob->BaseAddress, Capsule.size()), Capsule);
}

TEST_F(ShadowTest, S3ResumeStaysInFlash) {
  Platform.SetBootMode(BOOT_ON_S3_RESUME);
  ASSERT_EQ(Flash->Enter(), EFI_SUCCESS);
  ASSERT_EQ(Loader.Install(), EFI_SUCCESS);
  ASSERT_EQ(Platform.Ppis().NotifyRuns().size(), 1u);
  EXPECT_EQ(Platform.Ppis().NotifyRuns()[0].Status, EFI_SUCCESS);
  // The callback did run and returned success, but it left before FvLoadFile; with no copy to
  // publish from, ReInstallPpi is not called either.
  EXPECT_EQ(Platform.CallCount(host::Service::FvLoadFile), 0u);
  EXPECT_TRUE(Loader.LoadedImages().empty());
  EXPECT_EQ(Published(), FlashDescriptor());
  EXPECT_EQ(Platform.CallCount(host::Service::ReInstallPpi), 0u);
}

TEST_F(ShadowTest, EnteringTheCopyCallsNoService) {
  EnterAndShadow();
  const host::LoadedImage Loaded = Loader.LoadedImages()[0];
  const uint32_t CallsBefore = Platform.TotalCalls();
  const size_t PpisBefore = Platform.Ppis().InstalledCount();
  const size_t NotifiesBefore = Platform.Ppis().NotifyCount();
  const uint64_t PoolBefore = Platform.MemoryServices().PoolBytesUsed();
  // A table without a single service: any call through it would fault.
  EFI_PEI_SERVICES Empty;
  std::memset(&Empty, 0, sizeof(Empty));
  EFI_PEI_SERVICES *EmptyPointer = &Empty;
  auto Entry = reinterpret_cast<host::MODULE_ENTRY_POINT>(host::PhysicalMemory::At(Loaded.EntryPoint));
  // The copy's flag is already 1, so the entry point returns success without using the table. Were
  // the flag lost, this call would go through a null pointer at the first service it needs.
  EXPECT_EQ(Entry(Flash->FileHeader(), &EmptyPointer), EFI_SUCCESS);
  EXPECT_EQ(Entry(Flash->FileHeader(), Platform.Services()), EFI_SUCCESS);
  EXPECT_EQ(Platform.TotalCalls(), CallsBefore);
  EXPECT_EQ(Platform.Ppis().InstalledCount(), PpisBefore);
  EXPECT_EQ(Platform.Ppis().NotifyCount(), NotifiesBefore);
  EXPECT_EQ(Platform.MemoryServices().PoolBytesUsed(), PoolBefore);
}

TEST_F(ShadowTest, AllocatePoolFailureLeavesCapsulePpiInstalledAndNothingRegistered) {
  for (EFI_STATUS Failure : {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR}) {
    SCOPED_TRACE(host::StatusName(Failure));
    // The PPI is installed before the pool record is asked for, which is why it remains although
    // Enter fails. The second round enters the same image again with another error, and Enter
    // hands back that very status.
    Platform.InjectStatus(host::Service::AllocatePool, Failure);
    EXPECT_EQ(Flash->Enter(), Failure);
    EXPECT_EQ(Published(), FlashDescriptor());
    EXPECT_EQ(Platform.Ppis().NotifyCount(), 0u);
    EXPECT_EQ(Platform.CallCount(host::Service::NotifyPpi), 0u);
  }
}

TEST_F(ShadowTest, InstallPpiFailureAtEntryIsIgnored) {
  Platform.InjectStatus(host::Service::InstallPpi, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Flash->Enter(), EFI_SUCCESS);
  EXPECT_EQ(Published(), nullptr);
  // Entry carries on to register the notification even though nothing was published, so Enter's
  // success alone does not prove that the PPI exists.
  EXPECT_EQ(Platform.Ppis().NotifyCount(), 1u);
}

// A failing step of the callback: its status comes back, nothing is loaded
// (or at least nothing re-published) and the services stay in flash.
struct CallbackFailure {
  host::Service Which;
  EFI_STATUS Status;
  bool Loads;  // whether FvLoadFile has run by then
};

class ShadowCallbackFailure : public ShadowTest, public ::testing::WithParamInterface<CallbackFailure> {};

TEST_P(ShadowCallbackFailure, ReturnsTheStatusAndStaysInFlash) {
  const CallbackFailure &F = GetParam();
  ASSERT_EQ(Flash->Enter(), EFI_SUCCESS);
  // Injected after Enter, so that the entry point succeeds and the fault waits for the callback.
  Platform.InjectStatus(F.Which, F.Status);
  // Install itself still succeeds: a callback's failure is seen in NotifyRuns and not in the
  // status of the install.
  ASSERT_EQ(Loader.Install(), EFI_SUCCESS);
  ASSERT_EQ(Platform.Ppis().NotifyRuns().size(), 1u);
  EXPECT_EQ(Platform.Ppis().NotifyRuns()[0].Status, F.Status);
  EXPECT_EQ(Loader.LoadedImages().size(), F.Loads ? 1u : 0u);
  EXPECT_EQ(Published(), FlashDescriptor());
  EXPECT_EQ(ShadowedFlag(InFlash()), 0);
  EXPECT_EQ(Platform.CallCount(host::Service::ReInstallPpi), 0u);
}

// LocatePpi is the one step with Loads set, as it follows FvLoadFile: a copy exists by then but is
// never published.
INSTANTIATE_TEST_SUITE_P(Steps, ShadowCallbackFailure,
                         ::testing::Values(CallbackFailure{host::Service::GetBootMode, EFI_DEVICE_ERROR, false},
                                           CallbackFailure{host::Service::GetBootMode, EFI_NOT_FOUND, false},
                                           CallbackFailure{host::Service::FvLoadFile, EFI_OUT_OF_RESOURCES, false},
                                           CallbackFailure{host::Service::FvLoadFile, EFI_NOT_FOUND, false},
                                           CallbackFailure{host::Service::LocatePpi, EFI_NOT_FOUND, true}),
                         [](const ::testing::TestParamInfo<CallbackFailure> &Info) {
                           // Both parts are needed, since gtest wants unique names and GetBootMode
                           // and FvLoadFile each appear twice.
                           return std::string(host::ServiceName(Info.param.Which)) + "_" +
                                  host::StatusName(Info.param.Status);
                         });

TEST_F(ShadowTest, GetBootModeFailureLoadsNothing) {
  ASSERT_EQ(Flash->Enter(), EFI_SUCCESS);
  Platform.InjectStatus(host::Service::GetBootMode, EFI_DEVICE_ERROR);
  ASSERT_EQ(Loader.Install(), EFI_SUCCESS);
  // An unknown boot mode is not taken for a normal boot: neither the load nor the look-up that
  // follows it is tried.
  EXPECT_EQ(Platform.CallCount(host::Service::FvLoadFile), 0u);
  EXPECT_EQ(Platform.CallCount(host::Service::LocatePpi), 0u);
}

TEST_F(ShadowTest, LocatePpiFailureReportsTheAssertionAndTraps) {
  ASSERT_EQ(Flash->Enter(), EFI_SUCCESS);
  Platform.InjectStatus(host::Service::LocatePpi, EFI_NOT_FOUND);
  // The count is static and belongs to the process, so earlier tests may have raised it; only the
  // difference means something.
  const uint32_t TrapsBefore = host::Platform::BreakpointCount();
  ASSERT_EQ(Loader.Install(), EFI_SUCCESS);
  EXPECT_EQ(host::Platform::BreakpointCount(), TrapsBefore + 1);
  // The trap came from the module's code in flash, and the module went on.
  EXPECT_TRUE(InFlash().Contains(host::PhysicalMemory::At(host::Platform::LastBreakpointAddress())));
  EXPECT_EQ(*host::PhysicalMemory::At(host::Platform::LastBreakpointAddress()), 0xCC);  // INT 3
  ASSERT_EQ(Platform.StatusCodes().Records().size(), 1u);
  const host::StatusCodeRecord &R = Platform.StatusCodes().Records()[0];
  test_common::ExpectAssertStatusCode(R);

  // The path, the number 434 and the condition text are compared byte for byte with what the
  // module reports, so an edit to the module's source that changes one of them has to be repeated
  // here.
  const std::vector<uint8_t> Expected =
      test_common::ExpectedAssertRecord("./Platform/Generic/Pei/Capsule/Capsule", 434, "!(((INTN) (Status)) < 0)", 0);
  // Bytes 20-39 and 44-51 are not part of the layout; the module clears its
  // buffer, so they arrive as zeros.
  EXPECT_EQ(R.Data, Expected);

  // Resumed after the trap: no unset descriptor goes to ReInstallPpi.
  EXPECT_EQ(Platform.CallCount(host::Service::ReInstallPpi), 0u);
  // The error is still the callback's result, even though the assertion was reported and the trap
  // resumed.
  ASSERT_EQ(Platform.Ppis().NotifyRuns().size(), 1u);
  EXPECT_EQ(Platform.Ppis().NotifyRuns()[0].Status, EFI_NOT_FOUND);
  // The copy's flag is set before the look-up, so it stays set; its services stay unused.
  std::unique_ptr<host::ModuleImage> Copy = LastCopy();
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(ShadowedFlag(*Copy), 1);
  EXPECT_EQ(Published(), FlashDescriptor());
}

TEST_F(ShadowTest, BadRecordSignatureTrapsThenShadowsAnyway) {
  ASSERT_EQ(Flash->Enter(), EFI_SUCCESS);
  ASSERT_EQ(Platform.Ppis().NotifyDescriptors().size(), 1u);
  // The record is in pool memory, so it can be written despite the const descriptor. Going back 8
  // bytes, over the file header address and the signature, lands on its first byte.
  auto *Record =
      reinterpret_cast<uint8_t *>(const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(Platform.Ppis().NotifyDescriptors()[0])) - 8;
  const uint32_t Wrong = 0x70706164;  // "dapp"
  std::memcpy(Record, &Wrong, 4);
  const uint32_t TrapsBefore = host::Platform::BreakpointCount();
  ASSERT_EQ(Loader.Install(), EFI_SUCCESS);
  EXPECT_EQ(host::Platform::BreakpointCount(), TrapsBefore + 1);
  EXPECT_TRUE(InFlash().Contains(host::PhysicalMemory::At(host::Platform::LastBreakpointAddress())));
  // This trap comes without a status code record, unlike the assertion after a failed LocatePpi.
  // The callback then goes on to load, as the file header address in the record was left intact.
  EXPECT_TRUE(Platform.StatusCodes().Records().empty());
  ASSERT_EQ(Loader.LoadedImages().size(), 1u);
  std::unique_ptr<host::ModuleImage> Copy = LastCopy();
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Published(), Copy->Symbol("CapsulePpiDescriptor"));
}

TEST_F(ShadowTest, AFurtherFileLoaderMakesAFurtherCopy) {
  EnterAndShadow();
  std::unique_ptr<host::ModuleImage> First = LastCopy();
  // The notification is still registered after its first run, so a second install runs it again.
  // Nothing in flash records the first copy, so another is made and the PPI moves on to it.
  ASSERT_EQ(Loader.Install(), EFI_SUCCESS);
  ASSERT_EQ(Loader.LoadedImages().size(), 2u);
  std::unique_ptr<host::ModuleImage> Second = LastCopy();
  ASSERT_NE(First, nullptr);
  ASSERT_NE(Second, nullptr);
  EXPECT_NE(First->Base(), Second->Base());
  EXPECT_EQ(ShadowedFlag(*First), 1);
  EXPECT_EQ(ShadowedFlag(*Second), 1);
  EXPECT_EQ(ShadowedFlag(InFlash()), 0);
  EXPECT_EQ(Published(), Second->Symbol("CapsulePpiDescriptor"));
}

TEST_F(ShadowTest, WarningsPassAsSuccess) {
  for (host::Service Which : {host::Service::GetBootMode, host::Service::FvLoadFile, host::Service::LocatePpi}) {
    // Warnings lack the top bit that EFI_ERROR tests, so all three steps count as done and the
    // copy gets published.
    Platform.InjectStatus(Which, EFI_WARN_BUFFER_TOO_SMALL);
  }
  EnterAndShadow();
  std::unique_ptr<host::ModuleImage> Copy = LastCopy();
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Published(), Copy->Symbol("CapsulePpiDescriptor"));
  // The warnings are dropped on the way: the callback returns the status of its last step,
  // ReInstallPpi, which was left without a fault.
  EXPECT_EQ(Platform.Ppis().NotifyRuns().back().Status, EFI_SUCCESS);
  EXPECT_TRUE(Platform.StatusCodes().Records().empty());
}

TEST_F(ShadowTest, ReInstallPpiWarningIsTheCallbackResult) {
  ASSERT_EQ(Flash->Enter(), EFI_SUCCESS);
  Platform.InjectStatus(host::Service::ReInstallPpi, EFI_WARN_DELETE_FAILURE);
  ASSERT_EQ(Loader.Install(), EFI_SUCCESS);
  ASSERT_EQ(Platform.Ppis().NotifyRuns().size(), 1u);
  // Here the same rule lets the warning through: the re-install is the last step, and its status
  // is returned as it is. The PPI has been replaced all the same.
  EXPECT_EQ(Platform.Ppis().NotifyRuns()[0].Status, EFI_WARN_DELETE_FAILURE);
  std::unique_ptr<host::ModuleImage> Copy = LastCopy();
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Published(), Copy->Symbol("CapsulePpiDescriptor"));
}

}  // namespace
}  // namespace shadow_test
