// The processor as the board sets it up in ring 0: SSE enabled as a
// platform's early code does, an IDT whose handlers report any exception with
// its vector and EIP and stop the board, and paging with the ROM mapped
// read-only (CR0.WP), so that any write into the ROM faults instead of being
// dropped unseen.
#pragma once

#include "support/Base.h"

struct PROCESSOR_FEATURES {
  bool Sse2;           // CPUID.1:EDX bit 26
  bool Fxsr;           // CPUID.1:EDX bit 24
  bool Sse41;          // CPUID.1:ECX bit 19
  bool ShaExtensions;  // CPUID.(7,0):EBX bit 29
  char Vendor[13];
};

PROCESSOR_FEATURES ReadProcessorFeatures();

// CR0.EM clear, MP set, TS clear, the x87 unit initialised; with FXSR,
// CR4.OSFXSR and OSXMMEXCPT set. A processor without FXSR keeps SSE off,
// so SSE code faults with #UD.
void EnableSse(const PROCESSOR_FEATURES &Features);

// Loads the IDT of the board's exception handlers.
void InstallExceptionHandlers();

// Identity-maps 4 GiB, RAM with 4 MiB pages and the top 4 MiB (the flash,
// the ROM at its top) with 4 KiB pages, all of the flash read-only, and
// turns paging on with CR0.WP set.
void EnablePaging();

// Makes the flash's slots and store writable (so the pflash driver can issue
// its commands there) or read-only again. The boot block and the reserved
// room stay read-only: a command cycle there, or any stray write, faults.
void SetFlashWritable(bool Writable);

// Where the module's images lie, so a report can say whose code faulted.
void NoteModuleImage(const char *Name, UINT32 Base, UINT32 Size);
