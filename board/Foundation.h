// The board's PEI Foundation: the EFI_PEI_SERVICES table and the services
// behind it (PPI database with notifications, boot mode, HOB list, pool and
// pages in RAM, CopyMem, status codes to the serial port). One Foundation per
// boot; its state lives in the board's RAM.
#pragma once

#include "platform-core/PeimDispatch.h"
#include "support/PeiServices.h"

// Sets the table up: boot mode, a HOB list holding the hand-off HOB and the
// end HOB, empty pool, pages and PPI database, in the Foundation's memory
// (platform-core/MemoryMap.h), which must be RAM.
void FoundationStart(EFI_BOOT_MODE BootMode);
// The services pointer handed to the module and to every service.
EFI_PEI_SERVICES **FoundationServices();

// The interface of the first PPI of Guid and its descriptor; null when none.
VOID *FoundationFindPpi(const EFI_GUID *Guid, const EFI_PEI_PPI_DESCRIPTOR **Descriptor = nullptr);
// Installs List as the module's InstallPpi does (notifications run).
EFI_STATUS FoundationInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List);
// A GUID-extension HOB named Name carrying Length bytes of Data; false when the list is full.
bool FoundationAddGuidHob(const EFI_GUID *Name, const VOID *Data, UINT16 Length);
// The HOB list's first HOB.
VOID *FoundationHobList();
// Zeroed pages for the board's own use (the file loader's copy of the
// module), from the page region that AllocatePages serves; 0 when it is
// exhausted.
UINT32 FoundationAllocateBoardPages(UINT32 Pages);
// Makes LocatePpi of Guid fail with EFI_NOT_FOUND from now on: the fault the
// driver asks for to show how the board reports a module that traps.
void FoundationFailLocate(const EFI_GUID *Guid);
// Dispatches the PEIMs of Volume (platform-core/PeimDispatch.h) against the
// PPI database: *State from DispatchStart, Enter null to enter each image in
// place with FoundationServices(). How many it entered.
UINT32 FoundationDispatch(const FV_VOLUME &Volume, DISPATCH_STATE *State, PEIM_ENTER Enter = nullptr,
                          VOID *Context = nullptr);
