#include "board/Timer.h"

#include "board/BoardRuntime.h"
#include "board/PortIo.h"

namespace {

constexpr UINT16 PIT_CHANNEL_2 = 0x42;
constexpr UINT16 PIT_COMMAND = 0x43;
constexpr UINT16 SYSTEM_CONTROL_B = 0x61;  // bit 0: channel 2 gate, bit 1: speaker, bit 5: channel 2 output
constexpr UINT32 CALIBRATION_MICROSECONDS = 10000;
constexpr UINT32 CALIBRATION_COUNT = 11932;  // 10 ms of 1.193182 MHz

UINT64 TicksPerMillisecond;

}  // namespace

void CalibrateTimer() {
  PortWrite8(SYSTEM_CONTROL_B, static_cast<UINT8>((PortRead8(SYSTEM_CONTROL_B) & ~0x02) | 0x01));
  PortWrite8(PIT_COMMAND, 0xB0);  // channel 2, low then high byte, mode 0 (output rises at terminal count)
  PortWrite8(PIT_CHANNEL_2, CALIBRATION_COUNT & 0xFF);
  PortWrite8(PIT_CHANNEL_2, CALIBRATION_COUNT >> 8);
  const UINT64 Start = ReadTimeStamp();
  while ((PortRead8(SYSTEM_CONTROL_B) & 0x20) == 0) {
  }
  const UINT64 Ticks = ReadTimeStamp() - Start;
  TicksPerMillisecond = BoardDivide(Ticks * 1000, CALIBRATION_MICROSECONDS);
  if (TicksPerMillisecond == 0) {
    TicksPerMillisecond = 1;
  }
}

UINT64 MicrosecondsBetween(UINT64 Start, UINT64 End) {
  return BoardDivide((End - Start) * 1000, TicksPerMillisecond == 0 ? 1 : TicksPerMillisecond);
}
