/*
 * Prepares the processor for the board's code and turns any exception into a serial report and an
 * exit code. The gates, page tables and image list are static because the processor or the
 * exception handler goes on using them after the setup functions return. EnablePaging fills the
 * flash page table read-only, and SetFlashWritable later flips single entries in it, so it must
 * come after. BoardException looks the faulting address up among the images noted so far.
 */
#include "board/Processor.h"

#include "board/BoardMemoryMap.h"
#include "board/PortIo.h"
#include "board/Serial.h"
#include "platform-core/flash/FlashMap.h"

// Entry addresses of the handlers, indexed by vector.
extern "C" const UINT32 ExceptionStubs[32];

namespace {

constexpr UINT32 CR0_MP = 1u << 1;
constexpr UINT32 CR0_EM = 1u << 2;
constexpr UINT32 CR0_TS = 1u << 3;
// Without WP, ring 0 writes ignore a page's read-only bit and the flash mapping would protect
// nothing.
constexpr UINT32 CR0_WP = 1u << 16;
constexpr UINT32 CR0_PG = 1u << 31;
constexpr UINT32 CR4_PSE = 1u << 4;
constexpr UINT32 CR4_OSFXSR = 1u << 9;
constexpr UINT32 CR4_OSXMMEXCPT = 1u << 10;
constexpr UINT16 CODE_SELECTOR = 0x08;
constexpr UINT16 INTERRUPT_GATE_32 = 0x8E00;  // present, ring 0, 32-bit interrupt gate
constexpr UINT32 PDE_PRESENT = 0x01, PDE_WRITABLE = 0x02, PDE_LARGE = 0x80;
constexpr UINT32 PAGE_SIZE = 0x1000;
constexpr UINT32 MAXIMUM_IMAGES = 4;

struct IDT_GATE {
  UINT16 OffsetLow;
  UINT16 Selector;
  UINT16 Flags;
  UINT16 OffsetHigh;
};
static_assert(sizeof(IDT_GATE) == 8);

// LIDT expects the base right after the 2-byte limit; without packing, the compiler would pad it
// to offset 4.
struct __attribute__((packed)) DESCRIPTOR_POINTER {
  UINT16 Limit;
  UINT32 Base;
};
static_assert(sizeof(DESCRIPTOR_POINTER) == 6);

// The stack as ExceptionCommon leaves it: pushal's registers, the vector,
// the error code (0 where the processor pushes none), then what the
// processor pushed.
struct EXCEPTION_FRAME {
  // Lowest address first, so the reverse of pushal's push order. The processor pushes no ESP or SS
  // here, since the exception comes from ring 0 and the privilege level does not change.
  UINT32 Edi, Esi, Ebp, EspAtPushal, Ebx, Edx, Ecx, Eax;
  UINT32 Vector;
  UINT32 ErrorCode;
  UINT32 Eip, Cs, Eflags;
};
static_assert(OFFSET_OF(EXCEPTION_FRAME, Vector) == 32);
static_assert(OFFSET_OF(EXCEPTION_FRAME, Eip) == 40);

struct IMAGE_NOTE {
  const char *Name;
  UINT32 Base;
  UINT32 Size;
};

struct PROCESSOR_STATE {
  IDT_GATE Idt[32];
  IMAGE_NOTE Images[MAXIMUM_IMAGES];
  UINT32 ImageCount;
};

PROCESSOR_STATE State;
// Page tables must start on a 4 KiB boundary: the low 12 bits of CR3 and of a directory entry are
// not address bits.
alignas(4096) UINT32 PageDirectory[1024];
// The top 4 MiB (the flash, or the ROM at its top), in 4 KiB pages.
alignas(4096) UINT32 FlashPageTable[1024];

// The flash's pages from Offset for Size bytes writable or not.
VOID MarkFlashPages(UINT32 Offset, UINT32 Size, bool Writable) {
  // Offset counts from the start of the flash, so 0x3000 is entry 3. Only the table changes here;
  // the caller must flush the TLB afterwards.
  for (UINT32 At = Offset; At < Offset + Size; At += PAGE_SIZE) {
    UINT32 &Entry = FlashPageTable[At / PAGE_SIZE];
    Entry = Writable ? (Entry | PDE_WRITABLE) : (Entry & ~PDE_WRITABLE);
  }
}

UINT32 ReadCr0() {
  UINT32 V;
  __asm__ volatile("mov %%cr0, %0" : "=r"(V));
  return V;
}
void WriteCr0(UINT32 V) { __asm__ volatile("mov %0, %%cr0" : : "r"(V) : "memory"); }
UINT32 ReadCr4() {
  UINT32 V;
  __asm__ volatile("mov %%cr4, %0" : "=r"(V));
  return V;
}
void WriteCr4(UINT32 V) { __asm__ volatile("mov %0, %%cr4" : : "r"(V) : "memory"); }

const char *VectorName(UINT32 Vector) {
  static const char *const NAMES[] = {"#DE divide error",
                                      "#DB debug",
                                      "NMI",
                                      "#BP breakpoint",
                                      "#OF overflow",
                                      "#BR bound range",
                                      "#UD invalid opcode",
                                      "#NM device not available",
                                      "#DF double fault",
                                      "coprocessor segment overrun",
                                      "#TS invalid TSS",
                                      "#NP segment not present",
                                      "#SS stack fault",
                                      "#GP general protection",
                                      "#PF page fault",
                                      "reserved",
                                      "#MF x87 error",
                                      "#AC alignment check",
                                      "#MC machine check",
                                      "#XM SIMD exception",
                                      "#VE virtualization"};
  return Vector < sizeof(NAMES) / sizeof(NAMES[0]) ? NAMES[Vector] : "reserved";
}

}  // namespace

PROCESSOR_FEATURES ReadProcessorFeatures() {
  PROCESSOR_FEATURES F = {};
  const CPUID_RESULT Zero = Cpuid(0);
  // CPUID returns the vendor string in the order EBX, EDX, ECX, low byte first: character 5 is
  // byte 1 of EDX.
  const UINT32 VendorWords[3] = {Zero.Ebx, Zero.Edx, Zero.Ecx};
  for (UINT32 I = 0; I < 12; I++) {
    F.Vendor[I] = static_cast<char>(VendorWords[I / 4] >> (8 * (I % 4)));
  }
  F.Vendor[12] = '\0';
  // A leaf above the highest supported one returns unrelated data, so it is not asked for and its
  // features stay false.
  if (Zero.Eax >= 1) {
    const CPUID_RESULT One = Cpuid(1);
    F.Fxsr = (One.Edx >> 24) & 1;
    F.Sse2 = (One.Edx >> 26) & 1;
    F.Sse41 = (One.Ecx >> 19) & 1;
  }
  if (Zero.Eax >= 7) {
    F.ShaExtensions = (Cpuid(7, 0).Ebx >> 29) & 1;
  }
  return F;
}

void EnableSse(const PROCESSOR_FEATURES &Features) {
  // Must come before fninit, which raises #NM while EM or TS is set.
  WriteCr0((ReadCr0() & ~(CR0_EM | CR0_TS)) | CR0_MP);
  __asm__ volatile("fninit");
  if (Features.Fxsr) {
    WriteCr4(ReadCr4() | CR4_OSFXSR | CR4_OSXMMEXCPT);
  }
}

void InstallExceptionHandlers() {
  for (UINT32 V = 0; V < 32; V++) {
    // A gate holds its handler's address in two halves: 0x00123456 is stored as 0x3456 and 0x0012.
    State.Idt[V] = IDT_GATE{static_cast<UINT16>(ExceptionStubs[V]), CODE_SELECTOR, INTERRUPT_GATE_32,
                            static_cast<UINT16>(ExceptionStubs[V] >> 16)};
  }
  // The limit is the offset of the last valid byte, 32 * 8 - 1 = 255. The processor copies limit
  // and base, so the pointer itself may be local.
  const DESCRIPTOR_POINTER Pointer = {sizeof(State.Idt) - 1, reinterpret_cast<UINT32>(State.Idt)};
  __asm__ volatile("lidt %0" : : "m"(Pointer));
}

void EnablePaging() {
  static_assert(FLASH_BASE_ADDRESS == 1023u << 22, "the flash is the last page directory entry's 4 MiB");
  for (UINT32 I = 0; I < 1023; I++) {
    PageDirectory[I] = (I << 22) | PDE_PRESENT | PDE_LARGE | PDE_WRITABLE;
  }
  for (UINT32 I = 0; I < 1024; I++) {
    FlashPageTable[I] = (FLASH_BASE_ADDRESS + I * PAGE_SIZE) | PDE_PRESENT;
  }
  // Writable here because a write needs the right at both levels; the page table's entries then
  // decide page by page.
  PageDirectory[1023] = reinterpret_cast<UINT32>(FlashPageTable) | PDE_PRESENT | PDE_WRITABLE;
  // PSE must be on before paging, or the large-page bit is ignored and the entries are taken for
  // page table addresses.
  WriteCr4(ReadCr4() | CR4_PSE);
  __asm__ volatile("mov %0, %%cr3" : : "r"(PageDirectory) : "memory");
  // The identity mapping keeps the next instruction at the same address once PG is set.
  WriteCr0(ReadCr0() | CR0_PG | CR0_WP);
}

void SetFlashWritable(bool Writable) {
  MarkFlashPages(FLASH_SLOT_A_OFFSET, FLASH_SLOT_COUNT * FLASH_SLOT_SIZE, Writable);
  MarkFlashPages(FLASH_STORE_OFFSET, FLASH_STORE_SIZE, Writable);
  __asm__ volatile("mov %%cr3, %%eax; mov %%eax, %%cr3" : : : "eax", "memory");  // the TLB forgets the old rights
}

void NoteModuleImage(const char *Name, UINT32 Base, UINT32 Size) {
  // Images beyond the fourth are silently left out of reports. The name is kept as a pointer, so
  // its string must outlive this call.
  if (State.ImageCount < MAXIMUM_IMAGES) {
    State.Images[State.ImageCount++] = IMAGE_NOTE{Name, Base, Size};
  }
}

extern "C" [[noreturn]] void BoardException(const EXCEPTION_FRAME *Frame) {
  // Read before anything else, as another page fault would overwrite it.
  UINT32 Cr2;
  __asm__ volatile("mov %%cr2, %0" : "=r"(Cr2));
  SerialWrite("\nboard: exception vector ");
  SerialWriteDecimal(Frame->Vector);
  SerialWrite(" (");
  SerialWrite(VectorName(Frame->Vector));
  SerialWrite(") at EIP ");
  SerialWriteHex(Frame->Eip);
  SerialWrite(", error code ");
  SerialWriteHex(Frame->ErrorCode);
  if (Frame->Vector == 14) {
    SerialWrite(", CR2 ");
    SerialWriteHex(Cr2);
  }
  for (UINT32 I = 0; I < State.ImageCount; I++) {
    const IMAGE_NOTE &Image = State.Images[I];
    // Unsigned subtraction tests both ends at once: with Base 0x00800000 and Size 0x5000, EIP
    // 0x00801234 gives 0x1234 and matches, while 0x007FFFFF wraps to 0xFFFFFFFF and does not.
    if (Frame->Eip - Image.Base < Image.Size) {
      SerialWrite(", in the ");
      SerialWrite(Image.Name);
      SerialWrite(" at offset ");
      SerialWriteHex(Frame->Eip - Image.Base, 4);
    }
  }
  SerialWrite("\nboard: exit ");
  SerialWriteDecimal(BOARD_EXIT_EXCEPTION);
  SerialWrite("\n");
  // The report is written first, since this write may end the run; if it does not, the halt keeps
  // the processor from returning to the faulting code.
  PortWrite8(BOARD_DEBUG_EXIT_PORT, BOARD_EXIT_EXCEPTION);
  HaltForever();
}
