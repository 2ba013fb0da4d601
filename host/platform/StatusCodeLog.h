// The Foundation's ReportStatusCode: every status code reported, in order,
// with its data record as a listener would read it.
#pragma once

#include <cstdint>
#include <vector>

#include "support/PeiServices.h"

namespace host {

struct StatusCodeRecord {
  uint32_t Type;
  uint32_t Value;
  uint32_t Instance;
  EFI_GUID CallerId;
  bool HasData;
  // HeaderSize + Size bytes of the data record; for an assertion record (data
  // type DA571595-4D99-487C-827C-2622677D3307) the whole record through the
  // description's terminating zero, as a listener that knows its layout reads it.
  std::vector<uint8_t> Data;
};

class StatusCodeLog {
 public:
  StatusCodeLog() = default;
  StatusCodeLog(const StatusCodeLog &) = delete;
  StatusCodeLog &operator=(const StatusCodeLog &) = delete;

  // ReportStatusCode's work: records the code. CallerId and Data may be null.
  void Report(UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data);
  const std::vector<StatusCodeRecord> &Records() const { return Records_; }

 private:
  std::vector<StatusCodeRecord> Records_;
};

}  // namespace host
