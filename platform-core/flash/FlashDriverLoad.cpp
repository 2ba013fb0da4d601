#include "platform-core/flash/FlashDriverLoad.h"

// FlashDriver.ld defines these.
extern "C" UINT8 FlashDriverStart[], FlashDriverEnd[];
extern "C" const UINT8 FlashDriverLoad[];

extern "C" {

VOID FlashDriverCopyToRam() {
  volatile UINT8 *To = FlashDriverStart;  // volatile: a plain loop the compiler keeps, not a memcpy call
  for (UINT32 I = 0; FlashDriverStart + I < FlashDriverEnd; I++) {
    To[I] = FlashDriverLoad[I];
  }
}

}  // extern "C"
