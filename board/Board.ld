/* The boot code's layout: code and constants in the ROM's last 64 KiB (the
   reset segment), the 16-bit entry and the reset vector at its end; data and
   stack in RAM. The ROM is read-only, so the boot code has no initialised
   writable data: .data must be empty. The pflash driver's code and constants
   are left out of the ROM's sections: FlashDriver.ld, included last, links
   them into RAM above the stack and stores them after .rodata. */
ENTRY(ResetVector)

SECTIONS
{
  . = 0xFFFF0000;
  .text : { *(EXCLUDE_FILE(*PflashDriver.cpp.o) .text EXCLUDE_FILE(*PflashDriver.cpp.o) .text.*) }
  .rodata : {
    *(EXCLUDE_FILE(*PflashDriver.cpp.o) .rodata EXCLUDE_FILE(*PflashDriver.cpp.o) .rodata.*
      EXCLUDE_FILE(*PflashDriver.cpp.o) .data.rel.ro EXCLUDE_FILE(*PflashDriver.cpp.o) .data.rel.ro.*)
  }
  .data : { *(.data .data.*) }
  ASSERT(SIZEOF(.data) == 0, "the boot code has writable initialised data, which the ROM cannot hold")

  . = 0xFFFFFF00;
  .reset16 : { *(.reset16) }
  . = 0xFFFFFFF0;
  .resetvector : { *(.resetvector) }
  ASSERT(SIZEOF(.resetvector) == 8, "the reset vector takes the ROM's bytes from 0xFFFFFFF0 to 0xFFFFFFF7")

  GdtPointerOffset = GdtPointer - 0xFFFF0000;

  /* RAM from 64 KiB: the board's data, then its stack up to 512 KiB. */
  .bss 0x00010000 (NOLOAD) : {
    BoardBssStart = .;
    *(.bss .bss.* COMMON)
    BoardBssEnd = .;
  }
  BoardStackTop = 0x00080000;
  ASSERT(BoardBssEnd <= 0x00070000, "the board's data leaves less than 64 KiB of stack")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }

  INCLUDE FlashDriver.ld
}
