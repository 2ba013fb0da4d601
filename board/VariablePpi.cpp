// The read-only variable PPI, served with the PI status conventions (as the
// host emulator's store serves it): from fw_cfg, one variable,
// "CapsuleUpdateData"; in the update cycle, every variable of the board's
// store on its flash.
#include "board/BoardPpis.h"
#include "board/BoardRuntime.h"
#include "board/Foundation.h"
#include "platform-core/flash/VariableStore.h"
#include "support/ReadOnlyVariable2Ppi.h"
#include "support/ReadOnlyVariablePpi.h"

namespace {

// Holds the PPI tables, their descriptor and the data behind them in one static object, so the
// pointers handed to the Foundation stay valid after the install routine returns.
struct VARIABLE_PPI_STATE {
  EFI_PEI_READ_ONLY_VARIABLE_PPI Ppi;
  EFI_PEI_READ_ONLY_VARIABLE2_PPI PiPpi;
  EFI_PEI_PPI_DESCRIPTOR Descriptor;
  bool HasValue;
  UINT8 Value[8];
  const VARIABLE_STORE *Store;  // when set, the variables are the store's
};

VARIABLE_PPI_STATE Variable;

// Compares up to and including the terminator, so a name that is only a prefix, or that runs on
// longer, does not match.
bool IsCapsuleUpdateData(const CHAR16 *Name) {
  for (UINT32 I = 0;; I++) {
    if (Name[I] != BOARD_CAPSULE_UPDATE_DATA[I]) {
      return false;
    }
    if (Name[I] == 0) {
      return true;
    }
  }
}

// The lookup behind both PPI forms. A set Store answers alone; otherwise the single 8-byte value
// does.
EFI_STATUS Get(const CHAR16 *Name, const EFI_GUID *Vendor, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  if (Name == nullptr || Vendor == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Variable.Store != nullptr) {
    // StoreGet takes a 32-bit size. Where UINTN is wider, a plain cast would turn 0x100000010 into
    // 0x10, so larger sizes are capped instead.
    UINT32 Bytes = *DataSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UINT32>(*DataSize);
    const EFI_STATUS Status = StoreGet(Variable.Store, Name, Vendor, Attributes, &Bytes, Data);
    if (Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL) {
      *DataSize = Bytes;
    }
    return Status;
  }
  if (!Variable.HasValue || !BoardSameGuid(Vendor, &BOARD_CAPSULE_VENDOR_GUID) || !IsCapsuleUpdateData(Name)) {
    return EFI_NOT_FOUND;
  }
  // Checked before Data, so a caller may pass a null Data with size 0 to learn that 8 bytes are
  // needed.
  if (*DataSize < sizeof(Variable.Value)) {
    *DataSize = sizeof(Variable.Value);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BoardCopy(Data, Variable.Value, sizeof(Variable.Value));
  *DataSize = sizeof(Variable.Value);
  if (Attributes != nullptr) {
    *Attributes = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVariable(EFI_PEI_SERVICES **, const CHAR16 *Name, const EFI_GUID *Vendor, UINT32 *Attributes,
                              UINTN *DataSize, VOID *Data) {
  return Get(Name, Vendor, Attributes, DataSize, Data);
}

// Differs from GetVariable only in its first parameter, which neither uses: the state is the
// static Variable.
EFI_STATUS EFIAPI GetVariable2(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, const CHAR16 *Name, const EFI_GUID *Vendor,
                               UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  return Get(Name, Vendor, Attributes, DataSize, Data);
}

// The store holds one variable at most: it comes after an empty name, and
// nothing comes after it.
EFI_STATUS EFIAPI NextVariableName2(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, UINTN *NameSize, CHAR16 *Name,
                                    EFI_GUID *Vendor) {
  if (NameSize == nullptr || Name == nullptr || Vendor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A non-empty name must be the one variable held, which ends the listing; any other name is an
  // invalid starting point.
  if (Name[0] != 0) {
    return Variable.HasValue && BoardSameGuid(Vendor, &BOARD_CAPSULE_VENDOR_GUID) && IsCapsuleUpdateData(Name)
               ? EFI_NOT_FOUND
               : EFI_INVALID_PARAMETER;
  }
  if (!Variable.HasValue) {
    return EFI_NOT_FOUND;
  }
  // NameSize counts bytes, not characters, and on failure returns the size needed.
  if (*NameSize < sizeof(BOARD_CAPSULE_UPDATE_DATA)) {
    *NameSize = sizeof(BOARD_CAPSULE_UPDATE_DATA);
    return EFI_BUFFER_TOO_SMALL;
  }
  BoardCopy(Name, BOARD_CAPSULE_UPDATE_DATA, sizeof(BOARD_CAPSULE_UPDATE_DATA));
  *NameSize = sizeof(BOARD_CAPSULE_UPDATE_DATA);
  *Vendor = BOARD_CAPSULE_VENDOR_GUID;
  return EFI_SUCCESS;
}

}  // namespace

// Fills both PPI tables but publishes one: Pi selects the GUID and the table together, and they
// must match.
void InstallVariablePpi(bool HasValue, UINT64 Value, bool Pi) {
  Variable.HasValue = HasValue;
  BoardCopy(Variable.Value, &Value, sizeof(Variable.Value));
  Variable.Ppi.GetVariable = GetVariable;
  Variable.PiPpi.GetVariable = GetVariable2;
  Variable.PiPpi.NextVariableName = NextVariableName2;
  Variable.Descriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Variable.Descriptor.Guid = Pi ? &PEI_READ_ONLY_VARIABLE2_PPI_GUID : &READ_ONLY_VARIABLE_PPI_GUID;
  Variable.Descriptor.Ppi = Pi ? static_cast<VOID *>(&Variable.PiPpi) : &Variable.Ppi;
  (void)FoundationInstallPpi(&Variable.Descriptor);
}

// Store is set first, so that lookups go to it from the moment the PPI is published. HasValue is
// then false and the value unused. Pi is false as well: NextVariableName2 looks at HasValue and
// not at Store, so it would list nothing here.
void InstallStoreVariablePpi(const VARIABLE_STORE *Store) {
  Variable.Store = Store;
  InstallVariablePpi(false, 0, false);
}
