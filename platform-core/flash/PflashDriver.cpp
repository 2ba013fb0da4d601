// The pflash command driver. Nothing here calls or reads anything outside
// this file while a command is in progress (see PflashDriver.h): the
// routines it needs are its own, and the bus's accessors are indirect calls
// to routines of this file on the board.
#include "platform-core/flash/PflashDriver.h"

#include "platform-core/flash/FlashMap.h"

namespace {

// The Intel command set's cycles, as QEMU's pc-machine pflash takes them (one
// byte each at any offset inside the block concerned).
constexpr UINT8 COMMAND_READ_ARRAY = 0xFF;
constexpr UINT8 COMMAND_CLEAR_STATUS = 0x50;
constexpr UINT8 COMMAND_ERASE_SETUP = 0x20;
constexpr UINT8 COMMAND_CONFIRM = 0xD0;
constexpr UINT8 COMMAND_WRITE_TO_BUFFER = 0xE8;
constexpr UINT8 COMMAND_CFI_QUERY = 0x98;
constexpr UINT32 CFI_QUERY_OFFSET = 0x55;

// The status register: bit 7 ready; the error bits: erase (5), program (4),
// programming voltage (3) and block locked (1).
constexpr UINT8 STATUS_READY = 0x80;
constexpr UINT8 STATUS_ERRORS = 0x3A;

// A command's status is polled at most this often. QEMU completes every
// command at once; a real part takes up to a few seconds for an erase, far
// more than 2^24 reads of a slow bus, and a device that never answers ready
// then ends in EFI_DEVICE_ERROR rather than a hang.
constexpr UINT32 MAXIMUM_POLLS = 1u << 24;

// CFI query offsets (x8): "QRY", the primary command set, the device size,
// the write-buffer size, the erase-block regions and the first's geometry.
constexpr UINT32 CFI_SIGNATURE = 0x10;
constexpr UINT32 CFI_COMMAND_SET = 0x13;
constexpr UINT32 CFI_DEVICE_SIZE = 0x27;
constexpr UINT32 CFI_WRITE_BUFFER = 0x2A;
constexpr UINT32 CFI_REGION_COUNT = 0x2C;
constexpr UINT32 CFI_REGION_GEOMETRY = 0x2D;
constexpr UINT16 CFI_INTEL_COMMAND_SET = 0x0001;

VOID Write(PFLASH_DRIVER *Driver, UINT32 Offset, UINT8 Value) {
  Driver->Bus.Write8(Driver->Bus.Context, Offset, Value);
}
UINT8 Read(PFLASH_DRIVER *Driver, UINT32 Offset) { return Driver->Bus.Read8(Driver->Bus.Context, Offset); }

// Reads the status at Offset until the device is ready; the last status read.
UINT8 WaitReady(PFLASH_DRIVER *Driver, UINT32 Offset) {
  UINT8 Status = 0;
  for (UINT32 Poll = 0; Poll < MAXIMUM_POLLS; Poll++) {
    Status = Read(Driver, Offset);
    if ((Status & STATUS_READY) != 0) {
      break;
    }
  }
  return Status;
}

// Back to read-array mode after a command whose last status was Status,
// clearing the error bits first when any is set. EFI_DEVICE_ERROR for a
// status that is not ready or reports an error.
EFI_STATUS Finish(PFLASH_DRIVER *Driver, UINT32 Offset, UINT8 Status) {
  const bool Failed = (Status & STATUS_READY) == 0 || (Status & STATUS_ERRORS) != 0;
  if (Failed) {
    Write(Driver, Offset, COMMAND_CLEAR_STATUS);
  }
  Write(Driver, Offset, COMMAND_READ_ARRAY);
  return Failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Whether the operation Next may be carried out: false once the power is cut,
// which happens here (the hook called with Next) when the budget is spent.
bool Admit(PFLASH_DRIVER *Driver, const FLASH_OPERATION &Next) {
  if (!Driver->PoweredOff && Driver->Budget != 0 && Driver->Operations >= Driver->Budget) {
    Driver->PoweredOff = true;
    Driver->Cut(Driver->CutContext, &Next);
  }
  return !Driver->PoweredOff;
}

UINT32 CfiByte(PFLASH_DRIVER *Driver, UINT32 Offset) { return Read(Driver, Offset); }
UINT32 CfiWord(PFLASH_DRIVER *Driver, UINT32 Offset) {
  return CfiByte(Driver, Offset) | (CfiByte(Driver, Offset + 1) << 8);
}

// One buffered program of Length bytes (inside one window) at Offset, from
// Chunk, which lies in RAM.
EFI_STATUS ProgramWindow(PFLASH_DRIVER *Driver, UINT32 Offset, const UINT8 *Chunk, UINT32 Length) {
  const FLASH_OPERATION Next = {FLASH_OPERATION_PROGRAM, Offset, Length, Chunk};
  if (!Admit(Driver, Next)) {
    return EFI_ABORTED;
  }
  Write(Driver, Offset, COMMAND_WRITE_TO_BUFFER);
  UINT8 Status = WaitReady(Driver, Offset);  // the buffer is free
  if ((Status & STATUS_READY) == 0) {
    return Finish(Driver, Offset, Status);
  }
  Write(Driver, Offset, static_cast<UINT8>(Length - 1));
  for (UINT32 I = 0; I < Length; I++) {
    Write(Driver, Offset + I, Chunk[I]);
  }
  Write(Driver, Offset, COMMAND_CONFIRM);
  Status = WaitReady(Driver, Offset);
  Driver->Operations++;
  const EFI_STATUS Finished = Finish(Driver, Offset, Status);
  if (EFI_ERROR(Finished)) {
    return Finished;
  }
  for (UINT32 I = 0; I < Length; I++) {
    if (Read(Driver, Offset + I) != Chunk[I]) {
      return EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS DeviceRead(VOID *Context, UINT32 Offset, VOID *Buffer, UINT32 Length) {
  return PflashRead(static_cast<PFLASH_DRIVER *>(Context), Offset, Buffer, Length);
}
EFI_STATUS DeviceErase(VOID *Context, UINT32 Offset) {
  return PflashEraseBlock(static_cast<PFLASH_DRIVER *>(Context), Offset);
}
EFI_STATUS DeviceProgram(VOID *Context, UINT32 Offset, const VOID *Data, UINT32 Length) {
  return PflashProgram(static_cast<PFLASH_DRIVER *>(Context), Offset, Data, Length);
}

VOID MmioWrite8(VOID *Base, UINT32 Offset, UINT8 Value) { static_cast<volatile UINT8 *>(Base)[Offset] = Value; }
UINT8 MmioRead8(VOID *Base, UINT32 Offset) { return static_cast<volatile UINT8 *>(Base)[Offset]; }

}  // namespace

extern "C" {

EFI_STATUS PflashStart(PFLASH_DRIVER *Driver, const PFLASH_BUS *Bus, UINT32 Budget, PFLASH_CUT_HOOK Cut,
                       VOID *CutContext) {
  if (Budget != 0 && Cut == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Driver->Bus = *Bus;
  Driver->Operations = 0;
  Driver->Budget = Budget;
  Driver->Cut = Cut;
  Driver->CutContext = CutContext;
  Driver->PoweredOff = false;

  Write(Driver, CFI_QUERY_OFFSET, COMMAND_CFI_QUERY);
  const bool Query = CfiByte(Driver, CFI_SIGNATURE) == 'Q' && CfiByte(Driver, CFI_SIGNATURE + 1) == 'R' &&
                     CfiByte(Driver, CFI_SIGNATURE + 2) == 'Y';
  const UINT32 CommandSet = CfiWord(Driver, CFI_COMMAND_SET);
  const UINT32 SizeLog2 = CfiByte(Driver, CFI_DEVICE_SIZE);
  const UINT32 BufferLog2 = CfiWord(Driver, CFI_WRITE_BUFFER);
  const UINT32 Regions = CfiByte(Driver, CFI_REGION_COUNT);
  // A region's geometry: blocks - 1 (16 bits), then the block size / 256 (16 bits).
  const UINT32 Blocks = CfiWord(Driver, CFI_REGION_GEOMETRY) + 1;
  const UINT32 BlockSize = CfiWord(Driver, CFI_REGION_GEOMETRY + 2) * 256;
  Write(Driver, 0, COMMAND_READ_ARRAY);
  if (!Query || CommandSet != CFI_INTEL_COMMAND_SET || Regions != 1 || SizeLog2 < 12 || SizeLog2 > 31 ||
      BufferLog2 > 31 || BlockSize == 0 || (BlockSize & (BlockSize - 1)) != 0 ||
      static_cast<UINT64>(Blocks) * BlockSize != (1ull << SizeLog2)) {
    return EFI_UNSUPPORTED;
  }
  Driver->Size = 1u << SizeLog2;
  Driver->BlockSize = BlockSize;
  const UINT32 Buffer = 1u << BufferLog2;
  Driver->WindowSize = Buffer < FLASH_PROGRAM_WINDOW ? Buffer : FLASH_PROGRAM_WINDOW;
  Driver->Device = {Driver,     Driver->Size, Driver->BlockSize, Driver->WindowSize,
                    DeviceRead, DeviceErase,  DeviceProgram};
  return EFI_SUCCESS;
}

VOID PflashCarryOn(PFLASH_DRIVER *Driver, UINT32 Done) { Driver->Operations = Done; }

EFI_STATUS PflashEraseBlock(PFLASH_DRIVER *Driver, UINT32 Offset) {
  if (Offset >= Driver->Size) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Block = Offset & ~(Driver->BlockSize - 1);
  const FLASH_OPERATION Next = {FLASH_OPERATION_ERASE, Block, Driver->BlockSize, nullptr};
  if (!Admit(Driver, Next)) {
    return EFI_ABORTED;
  }
  Write(Driver, Block, COMMAND_ERASE_SETUP);
  Write(Driver, Block, COMMAND_CONFIRM);
  const UINT8 Status = WaitReady(Driver, Block);
  Driver->Operations++;
  const EFI_STATUS Finished = Finish(Driver, Block, Status);
  if (EFI_ERROR(Finished)) {
    return Finished;
  }
  for (UINT32 I = 0; I < Driver->BlockSize; I++) {
    if (Read(Driver, Block + I) != 0xFF) {
      return EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS PflashProgram(PFLASH_DRIVER *Driver, UINT32 Offset, const VOID *Data, UINT32 Length) {
  if (Offset > Driver->Size || Length > Driver->Size - Offset || (Data == nullptr && Length != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *From = static_cast<const UINT8 *>(Data);
  UINT8 Chunk[FLASH_PROGRAM_WINDOW];
  while (Length != 0) {
    // The piece up to the end of Offset's window.
    const UINT32 Room = Driver->WindowSize - (Offset & (Driver->WindowSize - 1));
    const UINT32 Piece = Length < Room ? Length : Room;
    for (UINT32 I = 0; I < Piece; I++) {
      Chunk[I] = From[I];
    }
    const EFI_STATUS Status = ProgramWindow(Driver, Offset, Chunk, Piece);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Offset += Piece;
    From += Piece;
    Length -= Piece;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PflashRead(PFLASH_DRIVER *Driver, UINT32 Offset, VOID *Buffer, UINT32 Length) {
  if (Offset > Driver->Size || Length > Driver->Size - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *To = static_cast<UINT8 *>(Buffer);
  for (UINT32 I = 0; I < Length; I++) {
    To[I] = Read(Driver, Offset + I);
  }
  return EFI_SUCCESS;
}

PFLASH_BUS PflashMmioBus(UINT32 Base) {
  return {reinterpret_cast<VOID *>(static_cast<UINTN>(Base)), MmioWrite8, MmioRead8};
}

}  // extern "C"
