/* The pflash command driver placed in RAM, for the boot code's linker
   script: INCLUDE this file last inside SECTIONS (after every section of the
   ROM and the RAM), with PflashDriver.cpp.o left out of the ROM's .text and
   .rodata patterns (EXCLUDE_FILE(*PflashDriver.cpp.o) before each) and the
   ROM's .data empty. The driver's code and constants are linked at
   FlashDriverStart, 0x00080000, and stored in the ROM right after its
   .rodata, at FlashDriverLoad; FlashDriverCopyToRam (FlashDriverLoad.h)
   copies them up before the first flash command. Placed last, no section
   after it takes its load offset. 0x00080000-0x0009FFFF is free RAM on QEMU's
   pc machine: above the board's stack (which ends at 0x00080000), below the
   legacy video hole. */
.flashdriver 0x00080000 : AT(LOADADDR(.rodata) + SIZEOF(.rodata)) {
  FlashDriverStart = .;
  *PflashDriver.cpp.o(.text .text.* .rodata .rodata.* .data.rel.ro .data.rel.ro.*)
  FlashDriverEnd = .;
}
FlashDriverLoad = LOADADDR(.flashdriver);
ASSERT(FlashDriverEnd <= 0x000A0000, "the flash driver does not fit below the legacy video hole")
ASSERT(FlashDriverLoad + SIZEOF(.flashdriver) <= 0xFFFFFF00, "the flash driver's bytes in the ROM reach the 16-bit entry")
