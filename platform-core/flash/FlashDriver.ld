/* The pflash command driver placed in RAM: INCLUDE this file inside the boot
   code's SECTIONS, after the ROM's .text and .rodata (whose patterns must
   leave the driver's object out: EXCLUDE_FILE(*PflashDriver.cpp.o)). Its
   code and constants are linked at FlashDriverStart in RAM and stored in the
   ROM at FlashDriverLoad, right after what precedes them there;
   FlashDriverCopyToRam (FlashDriverLoad.h) copies them up before the first
   flash command. 0x00080000-0x0009FFFF is free RAM on QEMU's pc machine: above
   the board's stack (which ends at 0x00080000), below the legacy video hole. */
FlashDriverLoad = .;
.flashdriver 0x00080000 : AT(FlashDriverLoad) {
  FlashDriverStart = .;
  *PflashDriver.cpp.o(.text .text.* .rodata .rodata.* .data.rel.ro .data.rel.ro.*)
  FlashDriverEnd = .;
}
. = FlashDriverLoad + SIZEOF(.flashdriver);
ASSERT(FlashDriverEnd <= 0x000A0000, "the flash driver does not fit below the legacy video hole")
