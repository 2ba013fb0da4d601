/*
 * Drives COM1 by polling its line status register: a write spins until the transmitter is empty,
 * while a read gives up at once when no byte waits.
 */
#include "board/Serial.h"

#include "board/PortIo.h"

namespace {

constexpr UINT16 COM1 = 0x3F8;
constexpr UINT16 LINE_STATUS = COM1 + 5;
constexpr UINT8 LINE_STATUS_DATA_READY = 0x01;
constexpr UINT8 LINE_STATUS_TRANSMIT_EMPTY = 0x20;

}  // namespace

void SerialWriteChar(char C) {
  while ((PortRead8(LINE_STATUS) & LINE_STATUS_TRANSMIT_EMPTY) == 0) {
  }
  PortWrite8(COM1, static_cast<UINT8>(C));
}

bool SerialTryRead(UINT8 *Byte) {
  if ((PortRead8(LINE_STATUS) & LINE_STATUS_DATA_READY) == 0) {
    return false;
  }
  *Byte = PortRead8(COM1);
  return true;
}
