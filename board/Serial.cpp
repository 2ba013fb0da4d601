#include "board/Serial.h"

#include "board/BoardRuntime.h"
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

void SerialWrite(const char *Text) {
  for (; *Text != '\0'; Text++) {
    SerialWriteChar(*Text);
  }
}

void SerialWriteHex(UINT64 Value, UINT32 Digits) {
  char Text[16];
  UINT32 Count = 0;
  do {
    Text[Count++] = "0123456789ABCDEF"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0 && Count < 16);
  while (Count < Digits && Count < 16) {
    Text[Count++] = '0';
  }
  SerialWrite("0x");
  while (Count > 0) {
    SerialWriteChar(Text[--Count]);
  }
}

void SerialWriteDecimal(UINT64 Value) {
  char Text[20];
  UINT32 Count = 0;
  do {
    UINT64 Remainder;
    const UINT64 Quotient = BoardDivide(Value, 10, &Remainder);
    Text[Count++] = static_cast<char>('0' + Remainder);
    Value = Quotient;
  } while (Value != 0);
  while (Count > 0) {
    SerialWriteChar(Text[--Count]);
  }
}

bool SerialTryRead(UINT8 *Byte) {
  if ((PortRead8(LINE_STATUS) & LINE_STATUS_DATA_READY) == 0) {
    return false;
  }
  *Byte = PortRead8(COM1);
  return true;
}
