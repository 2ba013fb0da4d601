// The PEI dispatcher both Foundations run over a firmware volume: each PEIM
// file is entered once its dependency expression (its PEI_DEPEX section,
// evaluated by DependencyExpression.h; a PEIM without one may run at once)
// holds against the PPIs installed, in the volume's order, pass after pass
// while a pass enters any; a BEFORE or AFTER file just before or after the
// file it names, a file whose expression starts with SOR never (no PEI service
// schedules on request). A Foundation calls DispatchPeims again once it has
// installed PPIs of its own, as a PI Foundation does once permanent memory is
// installed. Freestanding: no library, no allocation.
#pragma once

#include "platform-core/DependencyExpression.h"
#include "platform-core/FirmwareFileSystem.h"
#include "support/PeiServices.h"

constexpr UINT8 FFS_SECTION_PEI_DEPEX = 0x1B;

// The most PEIM files a volume may hold for the dispatcher.
constexpr UINT32 DISPATCH_MAXIMUM_PEIMS = 32;

enum class PEIM_STATE : UINT8 {
  PENDING,     // its expression has not held yet
  DISPATCHED,  // entered; EntryStatus is what its entry point returned
  ON_REQUEST,  // its expression starts with SOR: it waits for a request
  REFUSED,     // its expression or its sections are malformed: never entered
};

struct PEIM_RECORD {
  UINT32 Offset;  // the file's, from the start of the volume
  UINT32 Size;
  EFI_GUID Name;
  PEIM_STATE State;
  DEPEX_FORM Form;
  DEPEX_REPORT Fault;  // for a REFUSED file whose expression is malformed
  EFI_STATUS EntryStatus;
  UINT32 Order;  // 1 for the first file entered, 2 for the next...; 0 until entered
};

struct DISPATCH_STATE {
  UINT32 Count;
  UINT32 Entered;
  PEIM_RECORD Peims[DISPATCH_MAXIMUM_PEIMS];
};

// Enters the PEIM in File[0, FileSize) of the volume; Context is the caller's.
typedef EFI_STATUS (*PEIM_ENTER)(const UINT8 *File, UINT32 FileSize, VOID *Context);

// Lists the PEIM files of a parsed volume into *State, in order, each
// PENDING, ON_REQUEST, or REFUSED for a malformed expression or sections.
// False when the volume holds more than DISPATCH_MAXIMUM_PEIMS of them.
bool DispatchStart(const FV_VOLUME &Volume, DISPATCH_STATE *State);

// Enters every PENDING file whose expression now holds, by Enter, asking
// Installed (with Context) which PPIs are there, as the header says; a
// BEFORE or AFTER file is entered only around its target's entry, however
// its target came to be entered. Returns how many files it entered.
UINT32 DispatchPeims(const FV_VOLUME &Volume, DISPATCH_STATE *State, DEPEX_PPI_INSTALLED Installed, PEIM_ENTER Enter,
                     VOID *Context);

// The record of the file named Name; null when the volume has no such PEIM.
const PEIM_RECORD *DispatchFind(const DISPATCH_STATE &State, const EFI_GUID &Name);

typedef EFI_STATUS(EFIAPI *PEIM_ENTRY_POINT)(VOID *FileHeader, EFI_PEI_SERVICES **PeiServices);

// The entry point of the PE32 image in the file's PE32 section, executing in
// place where the file lies (the volume rebased for its address); null when
// the file holds no PE32 image the loader accepts. *ImageBase and *ImageSize
// (when not null) give where the image lies.
PEIM_ENTRY_POINT PeimEntryInPlace(const UINT8 *File, UINT32 FileSize, UINT32 *ImageBase, UINT32 *ImageSize);
