#include "host/platform/FaultGuard.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/ucontext.h>

#include <cstdio>
#include <cstdlib>

namespace host {

namespace {

// i386 page faults: trap 14, with the error code's bit 1 set for a write.
constexpr int kPageFaultTrap = 14;
constexpr greg_t kWriteBit = 2;

struct Guard {
  const PhysicalMemory *Memory;
  sigjmp_buf Return;
  MemoryFault Fault;
  struct sigaction Previous;
};

Guard *gGuard = nullptr;

// The handler's own stack, so that a fault that exhausted the stack is still
// handled; large enough for a sanitizer's handler that a fault is passed on to.
alignas(16) uint8_t gSignalStack[256 * 1024];

void OnFault(int, siginfo_t *Info, void *Context) {
  Guard *G = gGuard;
  const auto *Machine = static_cast<const ucontext_t *>(Context);
  const auto Address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Info->si_addr));
  const auto Eip = static_cast<uint32_t>(Machine->uc_mcontext.gregs[REG_EIP]);
  if (G != nullptr && Machine->uc_mcontext.gregs[REG_TRAPNO] == kPageFaultTrap) {
    const bool Held = G->Memory->IsMapped(Address, 1);
    // Host code never executes from the emulated map; the module always does.
    const bool ModuleCode = G->Memory->IsMapped(Eip, 1);
    if ((!Held && (Address < kUserMemoryEnd || ModuleCode)) || (Held && ModuleCode)) {
      G->Fault.Access = Address == Eip                                           ? FaultAccess::Execute
                        : (Machine->uc_mcontext.gregs[REG_ERR] & kWriteBit) != 0 ? FaultAccess::Write
                                                                                 : FaultAccess::Read;
      G->Fault.Address = Address;
      G->Fault.Mapped = Held;
      siglongjmp(G->Return, 1);
    }
  }
  // Not the module's: the instruction faults again under the action that was
  // in place before the guard (the default, or a sanitizer's report).
  if (G != nullptr) {
    sigaction(SIGSEGV, &G->Previous, nullptr);
  } else {
    signal(SIGSEGV, SIG_DFL);
  }
}

// Installs the handler and its stack for the guard's lifetime.
class Installed {
 public:
  explicit Installed(Guard *G) : G_(G) {
    stack_t Stack = {};
    Stack.ss_sp = gSignalStack;
    Stack.ss_size = sizeof(gSignalStack);
    sigaltstack(&Stack, &PreviousStack_);
    struct sigaction Action = {};
    Action.sa_sigaction = OnFault;
    Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&Action.sa_mask);
    sigaction(SIGSEGV, &Action, &G->Previous);
    gGuard = G;
  }
  ~Installed() {
    gGuard = nullptr;
    sigaction(SIGSEGV, &G_->Previous, nullptr);
    sigaltstack(&PreviousStack_, nullptr);
  }
  Installed(const Installed &) = delete;
  Installed &operator=(const Installed &) = delete;

 private:
  Guard *G_;
  stack_t PreviousStack_ = {};
};

}  // namespace

const char *FaultAccessName(FaultAccess Access) {
  switch (Access) {
    case FaultAccess::Read:
      return "read";
    case FaultAccess::Write:
      return "write";
    case FaultAccess::Execute:
      return "execute";
  }
  return "access";
}

std::string DescribeFault(const MemoryFault &Fault, const std::string &Mapper) {
  char Address[16];
  std::snprintf(Address, sizeof(Address), "0x%08X", Fault.Address);
  const std::string Access = Fault.Access == FaultAccess::Execute ? std::string("an instruction fetch")
                                                                  : std::string("a ") + FaultAccessName(Fault.Access);
  if (Fault.Mapped) {
    return Access + " at " + Address + ", in memory mapped " +
           (Fault.Access == FaultAccess::Write ? "read-only" : "without that access");
  }
  return Access + " at " + Address + ", an address " + Mapper + " does not map";
}

bool RunGuarded(const PhysicalMemory &Memory, const std::function<void()> &Call, MemoryFault *Fault) {
  if (gGuard != nullptr) {
    std::fprintf(stderr, "emulator: guarded calls do not nest\n");
    std::abort();
  }
  // Static, not on this frame: what the handler writes must be read back
  // after the jump, which leaves this frame's registers indeterminate.
  static Guard G;
  G.Memory = &Memory;
  Installed Scope(&G);
  // The signal mask is saved, so the jump back unblocks SIGSEGV again.
  if (sigsetjmp(G.Return, 1) != 0) {
    *Fault = G.Fault;
    return false;
  }
  Call();
  return true;
}

}  // namespace host
