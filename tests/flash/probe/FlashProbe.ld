/* The probe ROM's layout: the board's (board/Board.ld), with the pflash
   driver taken out of the ROM's code and placed in RAM by FlashDriver.ld. */
ENTRY(ResetVector)

SECTIONS
{
  . = 0xFFFF0000;
  .text : { *(EXCLUDE_FILE(*PflashDriver.cpp.o) .text EXCLUDE_FILE(*PflashDriver.cpp.o) .text.*) }
  .rodata : {
    *(EXCLUDE_FILE(*PflashDriver.cpp.o) .rodata EXCLUDE_FILE(*PflashDriver.cpp.o) .rodata.*
      .data.rel.ro .data.rel.ro.*)
  }
  .data : { *(.data .data.*) }
  ASSERT(SIZEOF(.data) == 0, "the probe has writable initialised data, which the ROM cannot hold")

  . = 0xFFFFFF00;
  .reset16 : { *(.reset16) }
  . = 0xFFFFFFF0;
  .resetvector : { *(.resetvector) }

  GdtPointerOffset = GdtPointer - 0xFFFF0000;

  .bss 0x00010000 (NOLOAD) : {
    BoardBssStart = .;
    *(.bss .bss.* COMMON)
    BoardBssEnd = .;
  }
  BoardStackTop = 0x00080000;
  ASSERT(BoardBssEnd <= 0x00070000, "the probe's data leaves less than 64 KiB of stack")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }

  INCLUDE FlashDriver.ld
}
