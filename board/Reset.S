// The processor's first instructions. At reset it runs 16-bit code with CS
// based at 0xFFFF0000 and IP 0xFFF0, the last 16 bytes of the ROM; from there
// the board loads its GDT, enters flat 32-bit protected mode, clears its data,
// takes its stack in RAM and calls BoardMain. RAM needs no set-up in QEMU, so
// the stack is in memory from the first instruction on.

#define CODE_SELECTOR 0x08
#define DATA_SELECTOR 0x10

        .section .reset16, "ax"
        .code16
ResetEntry16:
        cli
        cld
        // Offsets in the reset segment: the symbols are the GDT pointer's
        // address less the segment's base (see Board.ld).
        lgdtl   %cs:GdtPointerOffset
        movl    %cr0, %eax
        orl     $0x00000001, %eax       // PE
        movl    %eax, %cr0
        ljmpl   $CODE_SELECTOR, $ProtectedEntry32

        .code32
ProtectedEntry32:
        movw    $DATA_SELECTOR, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movw    %ax, %fs
        movw    %ax, %gs
        movl    $BoardStackTop, %esp
        // Zero the board's data (it lives in RAM, which the ROM cannot initialise).
        movl    $BoardBssStart, %edi
        movl    $BoardBssEnd, %ecx
        subl    %edi, %ecx
        xorl    %eax, %eax
        rep stosb
        call    BoardMain
1:      cli
        hlt
        jmp     1b

        // Flat segments: code and data, base 0, limit 4 GiB, ring 0.
        .section .rodata.gdt, "a"
        .balign 8
Gdt:
        .quad   0
        .quad   0x00CF9A000000FFFF      // CODE_SELECTOR: 32-bit, execute/read
        .quad   0x00CF92000000FFFF      // DATA_SELECTOR: read/write
GdtEnd:
        .balign 4
        .globl  GdtPointer
GdtPointer:
        .word   GdtEnd - Gdt - 1
        .long   Gdt

        // The reset vector: the processor's first fetch, 16 bytes below 4 GiB.
        // Eight bytes: an ELF32 section may not end at 4 GiB itself; the ROM's
        // last bytes stay erased.
        .section .resetvector, "ax"
        .code16
        .globl  ResetVector
ResetVector:
        jmp     ResetEntry16
        .balign 8, 0xF4
