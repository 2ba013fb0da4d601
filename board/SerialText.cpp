// The board's log text: strings and numbers written a character at a time
// through SerialWriteChar, the one routine that drives the port (Serial.cpp).
#include "board/BoardRuntime.h"
#include "board/Serial.h"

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
