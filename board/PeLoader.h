// A freestanding PE32 (i386) loader for the board's file loader: the module's
// image copied from its firmware file into RAM and relocated to run there.
// Everything read from the image is checked against the file and the image's
// size before it is used.
#pragma once

#include "support/Base.h"

struct PE32_IMAGE {
  UINT32 SizeOfImage;          // bytes the loaded image takes
  UINT32 AddressOfEntryPoint;  // RVA
};

// Checks the headers of the image in File[0, FileSize): "MZ", e_lfanew, "PE\0\0",
// machine i386, PE32 magic, SizeOfImage and SizeOfHeaders, each section's raw
// bytes within the file and its virtual range within the image.
// EFI_LOAD_ERROR when any of it does not hold.
EFI_STATUS Pe32ReadHeaders(const UINT8 *File, UINT32 FileSize, PE32_IMAGE *Image);

// Loads the image in File[0, FileSize) at Destination (DestinationSize bytes,
// at least SizeOfImage): headers and sections copied, the rest zeroed, and
// every HIGHLOW base relocation moved by the distance from the image's
// ImageBase to Destination. EFI_LOAD_ERROR for a malformed image, one with
// imports, or a relocation outside the image; EFI_BUFFER_TOO_SMALL when the
// destination cannot hold it.
EFI_STATUS Pe32Load(const UINT8 *File, UINT32 FileSize, UINT8 *Destination, UINT32 DestinationSize, PE32_IMAGE *Image);
