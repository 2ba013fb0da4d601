// The board's log: text written to the first serial port (COM1, 0x3F8), which
// QEMU connects to the driver. Every routine waits for the transmitter. The
// port is driven by SerialWriteChar and SerialTryRead alone (Serial.cpp); the
// text routines (SerialText.cpp) write through SerialWriteChar, so a host
// build of the board's code can take its characters instead.
#pragma once

#include "support/Base.h"

void SerialWrite(const char *Text);
void SerialWriteChar(char C);
// Value in hexadecimal with a 0x prefix, at least Digits digits.
void SerialWriteHex(UINT64 Value, UINT32 Digits = 8);
void SerialWriteDecimal(UINT64 Value);
// True and *Byte once a byte arrived on the serial port; false at once when none waits.
bool SerialTryRead(UINT8 *Byte);
