// The two PEI Foundations behind one interface for the conformance table: the
// emulator's (host::Platform) and the board's (board/Foundation.cpp, over the
// Foundation's memory mapped where the board has it), each started afresh,
// with what a status-code listener saw read back in one form.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform-core/PeimDispatch.h"
#include "support/PeiServices.h"

namespace foundation_test {

enum class Backend { Emulator, Board };
const char *BackendName(Backend Which);
inline void PrintTo(Backend Which, std::ostream *Out) { *Out << BackendName(Which); }

// A status code as a listener read it; File, Line and Description only for a
// code whose data it read as an assertion record.
struct ReportedCode {
  uint32_t Type = 0;
  uint32_t Value = 0;
  uint32_t Instance = 0;
  bool Assertion = false;
  std::string File;
  uint32_t Line = 0;
  std::string Description;
  bool operator==(const ReportedCode &) const = default;
};

class FoundationUnderTest {
 public:
  virtual ~FoundationUnderTest() = default;
  // The pointer to the pointer to the services table, as a module receives it.
  virtual EFI_PEI_SERVICES **Services() = 0;
  // Every status code reported so far, in order.
  virtual std::vector<ReportedCode> ReportedCodes() const = 0;
  // The Foundation's dispatch of Volume's PEIMs, each entered by Enter.
  virtual UINT32 Dispatch(const FV_VOLUME &Volume, DISPATCH_STATE *State, PEIM_ENTER Enter, VOID *Context) = 0;
};

// A Foundation started with boot mode BOOT_WITH_FULL_CONFIGURATION. One at a
// time per process: both use the Foundation's fixed addresses.
std::unique_ptr<FoundationUnderTest> StartFoundation(Backend Which);

}  // namespace foundation_test
