// Elapsed time from the time-stamp counter, calibrated once against the PIT
// (channel 2, whose 1.193182 MHz clock QEMU keeps in step with real time).
#pragma once

#include "support/Base.h"

// Measures the counter's rate over 10 ms of the PIT.
void CalibrateTimer();
// Microseconds between two time-stamp counter readings.
UINT64 MicrosecondsBetween(UINT64 Start, UINT64 End);
