// The command driver of QEMU's pc-machine pflash: a CFI flash with the Intel
// command set, 8 bits wide, 4 KiB erase blocks, buffered programming of up to
// 256 bytes within one 256-byte-aligned window. Erases, programs, reads the
// status and returns the device to read-array mode after every command; reads
// back what each command wrote and compares it. It counts operations (one
// erase command or one buffered program command is one) and, given a budget,
// cuts the power once that many were carried out: the cut hook is called in
// place of the next one, and nothing more is done.
//
// Running from RAM: while the device carries out a command it answers every
// read, anywhere in its 4 MiB, with its status, so no code or constant of the
// driver may lie in the flash. PflashDriver.cpp is built to be placed in RAM
// whole: it calls nothing outside itself (the build checks that its object
// has no undefined symbols), its constants go with its code (link its
// .text and .rodata into one RAM section, see FlashDriver.ld), and the data a
// program command writes is first copied onto the stack. The cut hook, the
// bus's Context and whatever calls the driver may lie anywhere: the device is
// in read-array mode whenever control leaves the driver.
#pragma once

#include "platform-core/flash/FlashDevice.h"

// How the driver reaches the device: single-byte writes and reads at offsets
// from its first byte. PflashMmioBus gives the board's (memory-mapped) bus;
// the tests give one over the host model of the device.
struct PFLASH_BUS {
  VOID *Context;
  VOID (*Write8)(VOID *Context, UINT32 Offset, UINT8 Value);
  UINT8 (*Read8)(VOID *Context, UINT32 Offset);
};

constexpr UINT32 FLASH_OPERATION_ERASE = 1;
constexpr UINT32 FLASH_OPERATION_PROGRAM = 2;

// One operation: an erase of the block at Offset (Length the block size, Data
// null) or a buffered program of Length bytes (1 to the window size, inside
// one window) from Data at Offset.
struct FLASH_OPERATION {
  UINT32 Kind;
  UINT32 Offset;
  UINT32 Length;
  const UINT8 *Data;
};

// Called with the operation the cut prevented, the device in read-array mode.
// On the board it stops the machine (and may report Next, so that the host
// can leave that operation half done in the flash file); where it returns,
// the driver refuses everything after it with EFI_ABORTED.
typedef VOID (*PFLASH_CUT_HOOK)(VOID *Context, const FLASH_OPERATION *Next);

struct PFLASH_DRIVER {
  PFLASH_BUS Bus;
  UINT32 Size;        // bytes, from the CFI query
  UINT32 BlockSize;   // bytes of an erase block
  UINT32 WindowSize;  // bytes of the write buffer, at most FLASH_PROGRAM_WINDOW
  UINT32 Operations;  // carried out since PflashStart (and PflashCarryOn's count before it)
  UINT32 Budget;      // operations allowed before the cut; 0 for no cut
  PFLASH_CUT_HOOK Cut;
  VOID *CutContext;
  BOOLEAN PoweredOff;   // the budget is spent: nothing more is done
  FLASH_DEVICE Device;  // this driver behind the store's interface
};

extern "C" {

// Identifies the device on Bus by its CFI query and makes Driver ready, with
// Driver->Device filled in. Budget 0 sets no limit; Cut may be null only then.
// EFI_UNSUPPORTED (the device back in read-array mode) for a device that does
// not answer the query, another command set, more than one erase-block
// region or a write buffer under 1 byte; EFI_INVALID_PARAMETER for a budget
// without a hook.
[[nodiscard]] EFI_STATUS PflashStart(PFLASH_DRIVER *Driver, const PFLASH_BUS *Bus, UINT32 Budget, PFLASH_CUT_HOOK Cut,
                                     VOID *CutContext);

// Counts Done operations as carried out already in this power cycle (by the
// boots before a warm reset): the budget PflashStart was given spans them
// too, so a budget Done has reached cuts the power before the next operation.
// Call right after PflashStart.
VOID PflashCarryOn(PFLASH_DRIVER *Driver, UINT32 Done);

// Erases the block that holds Offset: one operation, then every byte of the
// block read back as 0xFF. EFI_INVALID_PARAMETER for an offset outside the
// device; EFI_DEVICE_ERROR for an error in the status or a byte not erased;
// EFI_ABORTED when the power is cut before it.
[[nodiscard]] EFI_STATUS PflashEraseBlock(PFLASH_DRIVER *Driver, UINT32 Offset);

// Programs Length bytes from Data at Offset: one operation per window the
// range touches, in ascending order, each read back and compared before the
// next. Data may lie anywhere, in the flash too (each piece is copied to the
// stack first). Errors as PflashEraseBlock; a cut can fall between two
// windows, leaving the first ones programmed.
[[nodiscard]] EFI_STATUS PflashProgram(PFLASH_DRIVER *Driver, UINT32 Offset, const VOID *Data, UINT32 Length);

// Copies Length bytes at Offset (read-array mode) into Buffer.
// EFI_INVALID_PARAMETER when the range leaves the device.
[[nodiscard]] EFI_STATUS PflashRead(PFLASH_DRIVER *Driver, UINT32 Offset, VOID *Buffer, UINT32 Length);

// The board's bus: the device mapped at Base (FLASH_BASE_ADDRESS on QEMU's pc
// machine), reached with volatile byte accesses. The routines it points at
// are in PflashDriver.cpp, so they run from wherever the driver does.
PFLASH_BUS PflashMmioBus(UINT32 Base);

}  // extern "C"
