#include "host/platform/StatusCodeLog.h"

#include <cstddef>

#include "platform-core/AssertRecord.h"

namespace host {

void StatusCodeLog::Report(UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID *CallerId,
                           const EFI_STATUS_CODE_DATA *Data) {
  StatusCodeRecord Record{};
  Record.Type = Type;
  Record.Value = Value;
  Record.Instance = Instance;
  if (CallerId != nullptr) {
    Record.CallerId = *CallerId;
  }
  Record.HasData = Data != nullptr;
  if (Data != nullptr) {
    const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(Data);
    // An assertion record's strings run past the extent its Size field
    // declares: it is kept through its description's zero.
    size_t Extent = static_cast<size_t>(Data->HeaderSize) + Data->Size;
    ASSERT_RECORD_VIEW Assertion;
    if (ReadAssertRecord(Data, &Assertion) && Assertion.Extent > Extent) {
      Extent = Assertion.Extent;
    }
    Record.Data.assign(Bytes, Bytes + Extent);
  }
  Records_.push_back(std::move(Record));
}

}  // namespace host
