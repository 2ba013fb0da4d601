/*
 * Plays the operating system's part in a capsule update: it takes an offer from fw_cfg, scatters
 * it over RAM pages and describes them in a linked list of descriptor arrays. An offer whose mark
 * equals the stored one is left alone, so each boot can call this again. The new mark is stored
 * first, then the data and the arrays are written, and last the variable that points to the list.
 * Pages ties the steps together: data pages come first in capsule order, then one page for each
 * array.
 */
#include "board/CapsuleOffer.h"

#include "board/BoardMemoryMap.h"
#include "board/BoardPpis.h"
#include "board/BoardRuntime.h"
#include "board/FwCfg.h"
#include "board/Serial.h"

namespace {

constexpr UINT32 PAGE = MEMORY_PAGE_SIZE;
constexpr UINT32 ENTRY_BYTES = 24;                         // Length, Address, Checksum: 64 bits each
constexpr UINT32 ENTRIES_PER_PAGE = PAGE / ENTRY_BYTES;    // 170
constexpr UINT32 BLOCKS_PER_ARRAY = ENTRIES_PER_PAGE - 1;  // the last entry links on or ends the list
constexpr UINT32 MAXIMUM_DATA_PAGES = BOARD_CAPSULE_MAX_BYTES / PAGE;
// The second term rounds up: 169 data pages need one array, 170 need two.
constexpr UINT32 MAXIMUM_PAGES = MAXIMUM_DATA_PAGES + (MAXIMUM_DATA_PAGES + BLOCKS_PER_ARRAY - 1) / BLOCKS_PER_ARRAY;
constexpr UINT32 CAPSULE_VARIABLE_ATTRIBUTES = 0x7;  // non-volatile, boot-service and runtime access
static_assert(ENTRIES_PER_PAGE == 170);

// The pages taken, data pages first, then the arrays'.
UINT32 Pages[MAXIMUM_PAGES];

// xorshift32: the places follow from the offer's mark, so one offer is laid
// out the same way every time.
UINT32 Next(UINT32 *Seed) {
  UINT32 X = *Seed;
  X ^= X << 13;
  X ^= X >> 17;
  X ^= X << 5;
  return *Seed = X;
}

// Count distinct random pages from First to Last (page numbers), none in the
// Foundation's memory, into Pages.
VOID ChoosePages(UINT32 Count, UINT32 First, UINT32 Last, UINT32 *Seed) {
  const UINT32 FoundationFirst = static_cast<UINT32>(FOUNDATION_MEMORY_BASE / PAGE);
  const UINT32 FoundationEnd = static_cast<UINT32>(FOUNDATION_MEMORY_END / PAGE);
  for (UINT32 I = 0; I < Count;) {
    // Last itself is excluded and must be above First. A page that is taken is drawn again without
    // advancing I, so the loop ends only if the range has at least Count pages outside the
    // Foundation's memory.
    const UINT32 Page = First + Next(Seed) % (Last - First);
    bool Taken = Page >= FoundationFirst && Page < FoundationEnd;
    for (UINT32 J = 0; J < I && !Taken; J++) {
      Taken = Pages[J] == Page;
    }
    if (!Taken) {
      Pages[I++] = Page;
    }
  }
}

VOID WriteEntry(UINT8 *At, UINT64 Length, UINT64 Address) {
  // The checksum makes the six 32-bit words of the entry add up to 0.
  const UINT32 Sum = static_cast<UINT32>(Length) + static_cast<UINT32>(Length >> 32) + static_cast<UINT32>(Address) +
                     static_cast<UINT32>(Address >> 32);
  // The upper word of the checksum stays 0, so the lower one alone balances the sum. Length 0x1000
  // and address 0x02000000 add up to 0x02001000, which gives 0xFDFFF000.
  const UINT64 Checksum = static_cast<UINT32>(0u - Sum);
  BoardCopy(At, &Length, 8);
  BoardCopy(At + 8, &Address, 8);
  BoardCopy(At + 16, &Checksum, 8);
}

UINT8 *PageAt(UINT32 Page) { return reinterpret_cast<UINT8 *>(static_cast<UINTN>(Page) * PAGE); }

}  // namespace

// An offer that is absent, of a bad size or already taken up gives EFI_SUCCESS with *TakenUp
// false; errors come only from writing the store. A caller therefore has to look at both.
EFI_STATUS TakeUpCapsuleOffer(VARIABLE_STORE *Store, SLOT_STATE *State, UINT64 RamEnd, bool *TakenUp) {
  *TakenUp = false;
  FW_CFG_FILE File;
  if (!FwCfgFind("opt/capsule/offer", &File)) {
    return EFI_SUCCESS;
  }
  UINT8 Mark[SLOT_OFFER_MARK_BYTES];
  FwCfgRead(File.Select, Mark, sizeof(Mark));
  if (File.Size <= sizeof(Mark) || File.Size - sizeof(Mark) > BOARD_CAPSULE_MAX_BYTES) {
    SerialWrite("board: the capsule offered is empty or larger than the board takes; left\n");
    return EFI_SUCCESS;
  }
  if (BoardSameBytes(Mark, State->OfferMark, sizeof(Mark))) {
    SerialWrite("board: the capsule offered was taken up before\n");
    return EFI_SUCCESS;
  }
  // Storing the mark before any page is written means that a boot stopped after this point does
  // not take up the same offer again.
  BoardCopy(State->OfferMark, Mark, sizeof(Mark));
  EFI_STATUS Status = SlotStateWrite(Store, State);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  const UINT32 Bytes = File.Size - sizeof(Mark);
  const UINT32 DataPages = (Bytes + PAGE - 1) / PAGE;
  const UINT32 Arrays = (DataPages + BLOCKS_PER_ARRAY - 1) / BLOCKS_PER_ARRAY;
  UINT32 Seed = 0x9E3779B9u;
  for (UINT32 I = 0; I < sizeof(Mark); I++) {
    // Each byte of the mark is mixed in by xor and multiply, so its position counts as well as its
    // value.
    Seed = (Seed ^ Mark[I]) * 0x01000193u;
  }
  Seed |= 1;  // xorshift never leaves 0
  ChoosePages(DataPages + Arrays, static_cast<UINT32>(BOARD_CAPSULE_RAM_BASE / PAGE),
              static_cast<UINT32>(RamEnd / PAGE), &Seed);
  // Selecting the file again starts it from its first byte; reading the mark once more moves past
  // it, so FwCfgReadNext begins at the capsule.
  FwCfgRead(File.Select, Mark, sizeof(Mark));
  for (UINT32 I = 0; I < DataPages; I++) {
    // The last page takes what is left: 5000 bytes fill one page of 4096 and 904 bytes of a
    // second.
    FwCfgReadNext(PageAt(Pages[I]), I + 1 < DataPages ? PAGE : Bytes - I * PAGE);
  }
  for (UINT32 A = 0; A < Arrays; A++) {
    UINT8 *Array = PageAt(Pages[DataPages + A]);
    const UINT32 First = A * BLOCKS_PER_ARRAY;
    // With 200 data pages the first array describes 169 and the second 31; the entry after them is
    // the link or the end.
    const UINT32 Count = DataPages - First < BLOCKS_PER_ARRAY ? DataPages - First : BLOCKS_PER_ARRAY;
    for (UINT32 I = 0; I < Count; I++) {
      const UINT32 Block = First + I;
      WriteEntry(Array + I * ENTRY_BYTES, Block + 1 < DataPages ? PAGE : Bytes - Block * PAGE,
                 static_cast<UINT64>(Pages[Block]) * PAGE);
    }
    // An entry of length 0 carries the address of the next array, or 0 to end the list.
    const UINT64 Link = A + 1 < Arrays ? static_cast<UINT64>(Pages[DataPages + A + 1]) * PAGE : 0;
    WriteEntry(Array + Count * ENTRY_BYTES, 0, Link);
  }
  // There is at least one array, because an empty capsule was turned away above. The variable is
  // set only now, when the list it points to is complete.
  const UINT64 List = static_cast<UINT64>(Pages[DataPages]) * PAGE;
  Status = StoreSet(Store, BOARD_CAPSULE_UPDATE_DATA, &BOARD_CAPSULE_VENDOR_GUID, CAPSULE_VARIABLE_ATTRIBUTES, &List,
                    sizeof(List));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SerialWrite("board: the operating system's capsule call: ");
  SerialWriteDecimal(Bytes);
  SerialWrite(" bytes in ");
  SerialWriteDecimal(DataPages);
  SerialWrite(" pages and ");
  SerialWriteDecimal(Arrays);
  SerialWrite(" descriptor pages; \"CapsuleUpdateData\" ");
  SerialWriteHex(List);
  SerialWrite("\n");
  *TakenUp = true;
  return EFI_SUCCESS;
}
