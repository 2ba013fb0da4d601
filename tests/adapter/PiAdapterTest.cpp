// The PI adapter, on the host library and on its real image: its entry point
// installs the module's file-loader and read-only variable PPIs over PI's, or
// answers what the look-up or the pool answered; and each call of the PPIs it
// installs reaches the PI PPI with the file header as the file handle and the
// PI PPI as This, every argument passed through, and answers what the PI call
// answered, for every status the PI PPIs can give.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Generic/Pei/PiAdapter/PiAdapter.h"
#include "common/ModuleBinding.h"
#include "host/platform/ModuleImage.h"

namespace {

using test_common::Module;

// PI PPIs that answer Answer and record what they were called with.
struct PiDoubles {
  EFI_PEI_LOAD_FILE_PPI LoadFile;
  EFI_PEI_READ_ONLY_VARIABLE2_PPI Variable2;
  EFI_PEI_PPI_DESCRIPTOR Descriptors[2];
  EFI_STATUS Answer = EFI_SUCCESS;
  UINTN NeededSize = 0;  // what a BUFFER_TOO_SMALL answer writes into *DataSize
  uint32_t Calls = 0;
  const void *This = nullptr;
  const void *FileHandle = nullptr;
  const void *Arguments[5] = {};
};

PiDoubles *gDoubles = nullptr;

EMULATOR_ENTRY EFI_STATUS EFIAPI LoadFileDouble(const EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                                EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                                EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  PiDoubles &D = *gDoubles;
  D.Calls++;
  D.This = This;
  D.FileHandle = FileHandle;
  D.Arguments[0] = ImageAddress;
  D.Arguments[1] = ImageSize;
  D.Arguments[2] = EntryPoint;
  D.Arguments[3] = AuthenticationState;
  if (!EFI_ERROR(D.Answer)) {
    *ImageAddress = 0x44000000;
    *ImageSize = 0x7980;
    *EntryPoint = 0x440046C4;
    *AuthenticationState = 0;
  }
  return D.Answer;
}

EMULATOR_ENTRY EFI_STATUS EFIAPI GetVariableDouble(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, const CHAR16 *Name,
                                                   const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                                   VOID *Data) {
  PiDoubles &D = *gDoubles;
  D.Calls++;
  D.This = This;
  D.Arguments[0] = Name;
  D.Arguments[1] = Guid;
  D.Arguments[2] = Attributes;
  D.Arguments[3] = DataSize;
  D.Arguments[4] = Data;
  if (D.Answer == EFI_BUFFER_TOO_SMALL) {
    *DataSize = D.NeededSize;
  }
  return D.Answer;
}

EMULATOR_ENTRY EFI_STATUS EFIAPI NextVariableNameDouble(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, UINTN *, CHAR16 *,
                                                        EFI_GUID *) {
  return EFI_UNSUPPORTED;
}

class PiAdapter : public ::testing::TestWithParam<Module> {
 protected:
  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(Binding.Bind(GetParam(), Platform, &Error, host::DefaultAdapterImagePath())) << Error;
    gDoubles = &Doubles;
    Doubles.LoadFile.LoadFile = LoadFileDouble;
    Doubles.Variable2.GetVariable = GetVariableDouble;
    Doubles.Variable2.NextVariableName = NextVariableNameDouble;
    Doubles.Descriptors[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI, &PEI_LOAD_FILE_PPI_GUID, &Doubles.LoadFile};
    Doubles.Descriptors[1] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                              &PEI_READ_ONLY_VARIABLE2_PPI_GUID, &Doubles.Variable2};
  }
  void TearDown() override { gDoubles = nullptr; }

  void InstallPiPpis(size_t Count = 2) {
    if (Count == 2) {
      ASSERT_EQ(Platform.Ppis().Install(Doubles.Descriptors), EFI_SUCCESS);
    } else {
      EFI_PEI_PPI_DESCRIPTOR One = Doubles.Descriptors[0];
      One.Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
      Alone = One;
      ASSERT_EQ(Platform.Ppis().Install(&Alone), EFI_SUCCESS);
    }
  }
  // Enters the adapter and gives its file loader, which must be installed.
  EFI_PEI_FV_FILE_LOADER_PPI *EnterAdapter() {
    EXPECT_EQ(MODULE_ROUTINE(PiAdapterEntryPoint)(nullptr, Platform.Services()), EFI_SUCCESS);
    return static_cast<EFI_PEI_FV_FILE_LOADER_PPI *>(Platform.Ppis().Find(FV_FILE_LOADER_PPI_GUID));
  }

  host::Platform Platform;
  test_common::ModuleBinding Binding;
  PiDoubles Doubles;
  EFI_PEI_PPI_DESCRIPTOR Alone;
};

TEST_P(PiAdapter, EntryInstallsTheModulesPpisFromPool) {
  InstallPiPpis();
  const size_t Before = Platform.Ppis().InstalledCount();
  EFI_PEI_FV_FILE_LOADER_PPI *Loader = EnterAdapter();
  const EFI_PEI_PPI_DESCRIPTOR *VariableDescriptor = nullptr;
  const void *Variable = Platform.Ppis().Find(READ_ONLY_VARIABLE_PPI_GUID, 0, &VariableDescriptor);
  ASSERT_NE(Loader, nullptr);
  ASSERT_NE(Variable, nullptr);
  EXPECT_EQ(Platform.Ppis().InstalledCount(), Before + 2);
  // What it installed lies in the pool it asked for, none of it in its image.
  ASSERT_EQ(Platform.MemoryServices().PoolBlocks().size(), 1u);
  const uint32_t Pool = Platform.MemoryServices().PoolBlocks()[0].Address;
  for (const void *Address :
       {static_cast<const void *>(Loader), Variable, static_cast<const void *>(VariableDescriptor)}) {
    const uint32_t At = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Address));
    EXPECT_GE(At, Pool);
    EXPECT_LT(At, Pool + sizeof(PI_ADAPTER_PPIS));
  }
  EXPECT_EQ(Doubles.Calls, 0u) << "the entry point called a PI PPI";
}

TEST_P(PiAdapter, EntryAnswersWhatTheLookUpOrThePoolAnswered) {
  // Neither PI PPI, then only the load-file PPI: LocatePpi's EFI_NOT_FOUND.
  EXPECT_EQ(MODULE_ROUTINE(PiAdapterEntryPoint)(nullptr, Platform.Services()), EFI_NOT_FOUND);
  InstallPiPpis(1);
  EXPECT_EQ(MODULE_ROUTINE(PiAdapterEntryPoint)(nullptr, Platform.Services()), EFI_NOT_FOUND);
  InstallPiPpis();
  Platform.InjectStatus(host::Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(MODULE_ROUTINE(PiAdapterEntryPoint)(nullptr, Platform.Services()), EFI_OUT_OF_RESOURCES);
  Platform.ClearFaults();
  Platform.InjectStatus(host::Service::InstallPpi, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(MODULE_ROUTINE(PiAdapterEntryPoint)(nullptr, Platform.Services()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Platform.Ppis().Find(FV_FILE_LOADER_PPI_GUID), nullptr);
  EXPECT_EQ(Platform.Ppis().Find(READ_ONLY_VARIABLE_PPI_GUID), nullptr);
}

// Every answer of PI's LoadFile, warnings and errors alike, comes back as it
// was given; the outputs are the caller's own, written by the PI call alone.
TEST_P(PiAdapter, FvLoadFileAnswersWhatLoadFileAnswers) {
  InstallPiPpis();
  EFI_PEI_FV_FILE_LOADER_PPI *Loader = EnterAdapter();
  ASSERT_NE(Loader, nullptr);
  uint8_t FileHeader[24] = {};
  for (EFI_STATUS Answer : {EFI_SUCCESS, EFI_WARN_BUFFER_TOO_SMALL, EFI_OUT_OF_RESOURCES, EFI_LOAD_ERROR,
                            EFI_INVALID_PARAMETER, EFI_UNSUPPORTED, EFI_NOT_FOUND}) {
    SCOPED_TRACE(host::StatusName(Answer));
    Doubles.Answer = Answer;
    Doubles.Calls = 0;
    EFI_PHYSICAL_ADDRESS Address = 1, Entry = 3;
    UINT64 Size = 2;
    EXPECT_EQ(Loader->FvLoadFile(Loader, FileHeader, &Address, &Size, &Entry), Answer);
    EXPECT_EQ(Doubles.Calls, 1u);
    EXPECT_EQ(Doubles.This, &Doubles.LoadFile) << "This is not PI's PPI";
    EXPECT_EQ(Doubles.FileHandle, FileHeader) << "the file header is not the file handle";
    EXPECT_EQ(Doubles.Arguments[0], &Address);
    EXPECT_EQ(Doubles.Arguments[1], &Size);
    EXPECT_EQ(Doubles.Arguments[2], &Entry);
    EXPECT_NE(Doubles.Arguments[3], nullptr) << "no room for the authentication state";
    if (EFI_ERROR(Answer)) {
      EXPECT_EQ(Address, 1u);
      EXPECT_EQ(Size, 2u);
      EXPECT_EQ(Entry, 3u);
    } else {
      EXPECT_EQ(Address, 0x44000000u);
      EXPECT_EQ(Size, 0x7980u);
      EXPECT_EQ(Entry, 0x440046C4u);
    }
  }
  // A This that is not the adapter's loader reaches no PI PPI.
  Doubles.Calls = 0;
  EFI_PHYSICAL_ADDRESS Address = 0, Entry = 0;
  UINT64 Size = 0;
  EXPECT_EQ(MODULE_ROUTINE(PiAdapterFvLoadFile)(nullptr, FileHeader, &Address, &Size, &Entry), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Doubles.Calls, 0u);
}

TEST_P(PiAdapter, GetVariableAnswersWhatPisGetVariableAnswers) {
  InstallPiPpis();
  ASSERT_NE(EnterAdapter(), nullptr);
  const auto *Variables =
      static_cast<EFI_PEI_READ_ONLY_VARIABLE_PPI *>(Platform.Ppis().Find(READ_ONLY_VARIABLE_PPI_GUID));
  ASSERT_NE(Variables, nullptr);
  const CHAR16 Name[] = u"CapsuleUpdateData";
  const EFI_GUID Vendor = {0x711C703F, 0xC285, 0x4B10, {0xA3, 0xB0, 0x36, 0xEC, 0xBD, 0x3C, 0x8B, 0xE2}};
  for (EFI_STATUS Answer :
       {EFI_SUCCESS, EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR}) {
    SCOPED_TRACE(host::StatusName(Answer));
    Doubles.Answer = Answer;
    Doubles.NeededSize = 8;
    Doubles.Calls = 0;
    UINT32 Attributes = 0;
    UINTN DataSize = 4;
    uint8_t Data[8];
    EXPECT_EQ(Variables->GetVariable(Platform.Services(), Name, &Vendor, &Attributes, &DataSize, Data), Answer);
    EXPECT_EQ(Doubles.Calls, 1u);
    EXPECT_EQ(Doubles.This, &Doubles.Variable2) << "This is not PI's PPI";
    const void *Given[] = {Name, &Vendor, &Attributes, &DataSize, Data};
    for (int I = 0; I < 5; I++) {
      EXPECT_EQ(Doubles.Arguments[I], Given[I]) << "argument " << I;
    }
    EXPECT_EQ(DataSize, Answer == EFI_BUFFER_TOO_SMALL ? 8u : 4u);
  }
  // Without PI's PPI to be found, the look-up's answer.
  Doubles.Calls = 0;
  Platform.InjectStatus(host::Service::LocatePpi, EFI_DEVICE_ERROR);
  UINTN DataSize = 8;
  uint8_t Data[8];
  EXPECT_EQ(Variables->GetVariable(Platform.Services(), Name, &Vendor, nullptr, &DataSize, Data), EFI_DEVICE_ERROR);
  EXPECT_EQ(Doubles.Calls, 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, PiAdapter, test_common::BothModules(), test_common::ModuleTestName);

}  // namespace
