#include "host/StatusCodeLog.h"

#include <cstring>

#include "host/Guid.h"

namespace host {

namespace {

// The data type of the assertion record, whose file name and description run
// past the extent that its Size field declares.
constexpr EFI_GUID kAssertDataType = {0xDA571595, 0x4D99, 0x487C, {0x82, 0x7C, 0x26, 0x22, 0x67, 0x7D, 0x33, 0x07}};
constexpr size_t kAssertFileOffset = 52;
constexpr size_t kAssertRecordLimit = 1600;  // the reporter's buffer

// Bytes of the data record a listener reads: HeaderSize + Size, or for an
// assertion record everything through the description's zero (never more
// than the reporter's buffer).
size_t AssertRecordExtent(const EFI_STATUS_CODE_DATA *Data) {
  const size_t Declared = static_cast<size_t>(Data->HeaderSize) + Data->Size;
  if (!SameGuid(Data->Type, kAssertDataType) || Data->HeaderSize != 20) {
    return Declared;
  }
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Data);
  size_t At = kAssertFileOffset;
  for (int Strings = 0; Strings < 2; Strings++) {
    const void *Zero = std::memchr(Bytes + At, 0, kAssertRecordLimit - At);
    if (Zero == nullptr) {
      return Declared;
    }
    At = static_cast<size_t>(static_cast<const uint8_t *>(Zero) - Bytes) + 1;
    if (At >= kAssertRecordLimit) {
      return Declared;
    }
  }
  return At > Declared ? At : Declared;
}

}  // namespace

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
    Record.Data.assign(Bytes, Bytes + AssertRecordExtent(Data));
  }
  Records_.push_back(std::move(Record));
}

}  // namespace host
