#include "platform-core/PeimDispatch.h"

#include "platform-core/Pe32Image.h"
#include "platform-core/SameGuid.h"

namespace {

// The file's expression: its first PEI_DEPEX section's data, or none.
bool ExpressionOf(const UINT8 *File, UINT32 Size, const UINT8 **Expression, UINT32 *Length, bool *Refused) {
  FV_SECTION Section;
  const FV_FAULT Fault = FvFindSection(File, Size, FFS_SECTION_PEI_DEPEX, &Section, nullptr);
  *Refused = Fault != FV_FAULT::NONE && Fault != FV_FAULT::NO_SUCH_SECTION;
  if (Fault != FV_FAULT::NONE) {
    return false;
  }
  *Expression = File + Section.DataOffset;
  *Length = Section.DataSize;
  return true;
}

struct DISPATCH_RUN {
  const FV_VOLUME *Volume;
  DISPATCH_STATE *State;
  PEIM_ENTER Enter;
  VOID *Context;
  UINT32 Entered;
};

// Enters file Index with the files ordered around it: those BEFORE it first,
// those AFTER it last. Each is marked entered before its neighbours are
// looked at, so no file is entered twice; the depth is at most the number of
// files.
void EnterWithNeighbours(DISPATCH_RUN *Run, UINT32 Index) {
  PEIM_RECORD *Peims = Run->State->Peims;
  PEIM_RECORD &Peim = Peims[Index];
  Peim.State = PEIM_STATE::DISPATCHED;
  for (UINT32 I = 0; I < Run->State->Count; I++) {
    if (Peims[I].State == PEIM_STATE::PENDING && Peims[I].Form.Kind == DEPEX_KIND::BEFORE &&
        SameGuid(Peims[I].Form.Target, Peim.Name)) {
      EnterWithNeighbours(Run, I);
    }
  }
  Peim.Order = ++Run->State->Entered;
  Peim.EntryStatus = Run->Enter(Run->Volume->Data + Peim.Offset, Peim.Size, Run->Context);
  Run->Entered++;
  for (UINT32 I = 0; I < Run->State->Count; I++) {
    if (Peims[I].State == PEIM_STATE::PENDING && Peims[I].Form.Kind == DEPEX_KIND::AFTER &&
        SameGuid(Peims[I].Form.Target, Peim.Name)) {
      EnterWithNeighbours(Run, I);
    }
  }
}

}  // namespace

bool DispatchStart(const FV_VOLUME &Volume, DISPATCH_STATE *State) {
  State->Count = 0;
  State->Entered = 0;
  UINT32 Cursor = 0;
  FV_FILE File;
  while (FvNextFile(Volume, &Cursor, &File)) {
    if (File.Type != FV_FILE_TYPE_PEIM) {
      continue;
    }
    if (State->Count == DISPATCH_MAXIMUM_PEIMS) {
      return false;
    }
    PEIM_RECORD &Peim = State->Peims[State->Count++];
    Peim = PEIM_RECORD{};
    Peim.Offset = File.Offset;
    Peim.Size = File.Size;
    Peim.Name = File.Name;
    Peim.State = PEIM_STATE::PENDING;
    Peim.EntryStatus = EFI_NOT_READY;
    const UINT8 *Expression = nullptr;
    UINT32 Length = 0;
    bool Refused = false;
    if (ExpressionOf(Volume.Data + File.Offset, File.Size, &Expression, &Length, &Refused)) {
      if (DepexCheck(Expression, Length, &Peim.Form, &Peim.Fault) != DEPEX_FAULT::NONE) {
        Peim.State = PEIM_STATE::REFUSED;
      } else if (Peim.Form.ScheduleOnRequest) {
        Peim.State = PEIM_STATE::ON_REQUEST;
      }
    } else if (Refused) {
      Peim.State = PEIM_STATE::REFUSED;
    }
  }
  return true;
}

UINT32 DispatchPeims(const FV_VOLUME &Volume, DISPATCH_STATE *State, DEPEX_PPI_INSTALLED Installed, PEIM_ENTER Enter,
                     VOID *Context) {
  DISPATCH_RUN Run = {&Volume, State, Enter, Context, 0};
  // A pass that enters a file may have installed what another file waits
  // for, earlier in the volume or later: pass again until one enters none.
  for (bool Progress = true; Progress;) {
    Progress = false;
    for (UINT32 I = 0; I < State->Count; I++) {
      PEIM_RECORD &Peim = State->Peims[I];
      if (Peim.State != PEIM_STATE::PENDING || Peim.Form.Kind != DEPEX_KIND::EXPRESSION) {
        continue;
      }
      const UINT8 *File = Volume.Data + Peim.Offset;
      const UINT8 *Expression = nullptr;
      UINT32 Length = 0;
      bool Refused = false;
      bool Holds = true;  // a PEIM without an expression may run at once
      if (ExpressionOf(File, Peim.Size, &Expression, &Length, &Refused)) {
        DEPEX_FORM Form;
        (void)DepexEvaluate(Expression, Length, Installed, Context, &Holds, &Form, nullptr);
      }
      if (Holds) {
        EnterWithNeighbours(&Run, I);
        Progress = true;
      }
    }
  }
  return Run.Entered;
}

const PEIM_RECORD *DispatchFind(const DISPATCH_STATE &State, const EFI_GUID &Name) {
  for (UINT32 I = 0; I < State.Count; I++) {
    if (SameGuid(State.Peims[I].Name, Name)) {
      return &State.Peims[I];
    }
  }
  return nullptr;
}

PEIM_ENTRY_POINT PeimEntryInPlace(const UINT8 *File, UINT32 FileSize, UINT32 *ImageBase, UINT32 *ImageSize) {
  FV_SECTION Section;
  PE32_HEADERS Headers;
  if (FvFindSection(File, FileSize, FFS_SECTION_PE32, &Section, nullptr) != FV_FAULT::NONE) {
    return nullptr;
  }
  const UINT8 *Image = File + Section.DataOffset;
  // In place, the image's file layout is its memory layout and it must have
  // been rebased for where it lies.
  if (Pe32Parse(Image, Section.DataSize, &Headers, nullptr) != PE32_FAULT::NONE ||
      !Pe32FileLayoutIsMemoryLayout(Image, Headers) || Headers.ImageBase != reinterpret_cast<UINTN>(Image) ||
      Headers.AddressOfEntryPoint >= Headers.SizeOfImage) {
    return nullptr;
  }
  if (ImageBase != nullptr) {
    *ImageBase = reinterpret_cast<UINTN>(Image);
  }
  if (ImageSize != nullptr) {
    *ImageSize = Headers.SizeOfImage;
  }
  return reinterpret_cast<PEIM_ENTRY_POINT>(reinterpret_cast<UINTN>(Image) + Headers.AddressOfEntryPoint);
}
