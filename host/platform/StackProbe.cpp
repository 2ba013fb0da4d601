#include "host/platform/StackProbe.h"

#include <cstdlib>

namespace {

constexpr uint32_t kPaint = 0x5AC3E1F7;  // unlikely as a return address, a saved register or data
// Bytes left untouched above the arguments: the trampoline's own words.
constexpr uint32_t kTopReserve = 64;

}  // namespace

// uint32_t HostStackProbeCall(void *StackTop, const void *Routine,
//                             const uint32_t *Arguments, uint32_t Count)
// Switches ESP to StackTop (16-byte aligned below it), copies the Count
// argument words there, calls Routine and switches back. EBX, ESI, EDI and
// EBP are saved on the caller's stack, ESP in EBX across the call (callee-saved
// in cdecl, so the routine returns it intact).
asm(R"(
  .text
  .p2align 4
  .type HostStackProbeCall, @function
HostStackProbeCall:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 8(%ebp), %eax
  movl 16(%ebp), %esi
  movl 20(%ebp), %ecx
  movl 12(%ebp), %edx
  movl %esp, %ebx
  leal 0(,%ecx,4), %edi
  subl %edi, %eax
  andl $-16, %eax
  movl %eax, %esp
  xorl %edi, %edi
1:
  cmpl %ecx, %edi
  jae 2f
  movl (%esi,%edi,4), %eax
  movl %eax, (%esp,%edi,4)
  incl %edi
  jmp 1b
2:
  call *%edx
  movl %ebx, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
  .size HostStackProbeCall, .-HostStackProbeCall
)");

extern "C" uint32_t HostStackProbeCall(void *StackTop, const void *Routine, const uint32_t *Arguments, uint32_t Count)
    __attribute__((visibility("hidden")));

namespace host {

StackProbe::StackProbe(uint32_t Bytes) : Stack_(Bytes < 256 ? 64 : Bytes / 4) {}

uint32_t StackProbe::Call(const void *Routine, std::initializer_list<uint32_t> Arguments) {
  for (uint32_t &Word : Stack_) {
    Word = kPaint;
  }
  const std::vector<uint32_t> Words(Arguments);
  uint8_t *Top = reinterpret_cast<uint8_t *>(Stack_.data() + Stack_.size()) - kTopReserve;
  const uint32_t Result = HostStackProbeCall(Top, Routine, Words.data(), static_cast<uint32_t>(Words.size()));
  size_t Untouched = 0;
  while (Untouched < Stack_.size() && Stack_[Untouched] == kPaint) {
    Untouched++;
  }
  // Measured from where the arguments begin: the caller's part of the frame
  // (the arguments themselves) counts, the reserve above them does not.
  const uint8_t *Deepest = reinterpret_cast<const uint8_t *>(Stack_.data() + Untouched);
  Deepest_ = Untouched == 0 ? Size() : static_cast<uint32_t>(Top - Deepest);
  return Result;
}

}  // namespace host
